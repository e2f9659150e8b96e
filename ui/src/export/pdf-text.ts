/**
 * Text as the PDF fonts can show it: the embedded fonts have no emoji, box
 * drawing or terminal colour codes, so those become readable ASCII stand-ins
 * instead of empty boxes.
 */

const ESCAPES = /\\([.!#()*+\-[\\\]_`{}])/g;
const TERMINAL = /\u001b\[[0-9;?]*[A-Za-z]|\u001b\][^\u0007]*\u0007/g;

const REPLACEMENTS: [RegExp, string][] = [
	[/[╔╗╚╝┌┐└┘╠╣╟╢├┤┣┫╦╩╤╧┬┴┯┷╬╪┼]/g, '+'],
	[/[═─┄┈]/g, '-'],
	[/[║│┃┆┊]/g, '|'],
	[/(?:✅|☑|✔)\uFE0F?|✓/g, '(/)'],
	[/(?:❌|✗|✘)\uFE0F?/g, '(x)'],
	[/⊘/g, '[skip]'],
	[/🔍/gu, '[search]'],
	[/📊/gu, '[chart]'],
	[/🚨/gu, '[alert]'],
	[/📁|📂/gu, '[folder]'],
	[/📄|📃/gu, '[file]'],
	[/⚠\uFE0F?/g, '[warn]'],
	[/ℹ\uFE0F?/g, '[info]'],
	[/🤖/gu, '[bot]'],
	[/🎉|🎊/gu, '[party]'],
	[/💡/gu, '[idea]'],
	[/🔧|🔨/gu, '[tool]'],
	[/📝/gu, '[note]'],
	[/[→➜➔]/g, '->'],
	[/←/g, '<-']
];

const REMOVED = /[\u{1F300}-\u{1F9FF}\u2600-\u26FF\u2700-\u27BF\u2500-\u257F]\uFE0F?|[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F]/gu;

/** Text for the PDF fonts; `code` keeps Markdown backslash escapes as written. */
export function sanitizePdfText(text: string, code = false): string {
	let out = code ? text : text.replace(ESCAPES, '$1');
	out = out.replace(TERMINAL, '');
	for (const [re, to] of REPLACEMENTS) out = out.replace(re, to);
	return out.replace(REMOVED, '');
}
