/**
 * Tag-name sets the pipeline decides by, and the small HTML escapes it shares.
 * Everything written as a tag whose name is not a known element is shown as text.
 */

const HTML_NAMES =
	'a abbr acronym address applet area article aside audio b base basefont bdi bdo bgsound big blink ' +
	'blockquote body br button canvas caption center cite code col colgroup data datalist dd del details ' +
	'dfn dialog dir div dl dt em embed fieldset figcaption figure font footer form frame frameset h1 h2 ' +
	'h3 h4 h5 h6 head header hgroup hr html i iframe img input ins kbd label keygen legend li link listing ' +
	'main map mark marquee menu menuitem meta meter multicol nav nextid nobr noembed noframes noscript ' +
	'object ol optgroup option output p param picture plaintext pre progress q rb rp rt rtc ruby s samp ' +
	'script search section select selectedcontent slot small source spacer span strike strong style sub ' +
	'summary sup table tbody td template textarea tfoot th thead time title tr track tt u ul var video ' +
	'wbr xmp isindex';
const SVG_NAMES =
	'svg altglyph altglyphdef altglyphitem animate animatecolor animatemotion animatetransform circle ' +
	'clippath cursor defs desc discard ellipse feblend fecolormatrix fecomponenttransfer fecomposite ' +
	'feconvolvematrix fediffuselighting fedisplacementmap fedistantlight fedropshadow feflood fefunca ' +
	'fefuncb fefuncg fefuncr fegaussianblur feimage femerge femergenode femorphology feoffset ' +
	'fepointlight fespecularlighting fespotlight fetile feturbulence filter foreignobject g glyph ' +
	'glyphref hkern image line lineargradient marker mask metadata mpath path pattern polygon polyline ' +
	'radialgradient rect set stop switch symbol text textpath tref tspan use view vkern';
const MATHML_NAMES =
	'math annotation maction maligngroup malignmark merror mfenced mfrac mglyph mi mlabeledtr mlongdiv ' +
	'mmultiscripts mn mo menclose mover mpadded mphantom mprescripts mroot mrow ms mscarries mscarry ' +
	'msgroup msline mspace mstack msqrt msrow mstyle msub msubsup msup mtable mtd mtext mtr munder ' +
	'munderover none semantics annotation-xml';
const OTHER_NAMES =
	'color-profile font-face font-face-format font-face-name font-face-src font-face-uri missing-glyph';

/** Names that count as real elements. */
export const KNOWN_HTML_TAGS: ReadonlySet<string> = new Set(
	[HTML_NAMES, SVG_NAMES, MATHML_NAMES, OTHER_NAMES].join(' ').split(' ')
);

/** Block tags the editor can represent; HTML blocks of other block tags are preserved. */
export const EDITOR_BLOCK_TAGS: ReadonlySet<string> = new Set(
	'blockquote h1 h2 h3 h4 h5 h6 hr li ol p caption col colgroup table tbody td tfoot th thead tr ul'.split(' ')
);

const COMMONMARK_BLOCK_TAGS =
	'address article aside base basefont blockquote body caption center col colgroup dd details dialog ' +
	'dir div dl dt fieldset figcaption figure footer form frame frameset h1 h2 h3 h4 h5 h6 head header hr ' +
	'html iframe legend li link main menu menuitem meta nav noframes ol optgroup option p param search ' +
	'section summary table tbody td tfoot th thead title tr track ul';

/** CommonMark's HTML-block tags minus the ones the editor represents. */
export const PRESERVED_HTML_BLOCK_TAGS: ReadonlySet<string> = new Set(
	COMMONMARK_BLOCK_TAGS.split(' ').filter((name) => !EDITOR_BLOCK_TAGS.has(name))
);

/** Elements whose content the HTML parser reads as raw text. */
export const RAW_TEXT_TAGS: ReadonlySet<string> = new Set(
	'style xmp iframe noembed noframes noscript script plaintext textarea title'.split(' ')
);

const TAG_NAME = /^<\/?([A-Za-z][\w:-]*)/;

/** The lower-cased name of the tag a raw HTML text starts with, or "" when it is no tag. */
export function tagNameOf(raw: string): string {
	return TAG_NAME.exec(raw)?.[1]?.toLowerCase() ?? '';
}

/** True when a raw HTML text starts with a tag of a known element. */
export function isKnownElementTag(raw: string): boolean {
	const name = tagNameOf(raw);
	return name !== '' && KNOWN_HTML_TAGS.has(name);
}

const PRESERVED_BLOCK_LINE = new RegExp(
	`^ {0,3}</?(?:${[...PRESERVED_HTML_BLOCK_TAGS].join('|')})(?:[\\s/>]|$)`,
	'im'
);

/** True when some line starts with a preserved HTML-block tag (the cheap test of that pass). */
export function hasPreservedBlockTagLine(text: string): boolean {
	return PRESERVED_BLOCK_LINE.test(text);
}

const ESCAPABLE = /[&<>"]/;

/** Escapes `&`, `<`, `>` and `"`: safe for text and for double-quoted attribute values. */
export function escapeHtml(text: string): string {
	if (!ESCAPABLE.test(text)) return text;
	// A replace calling back per character costs this engine far more than four plain ones.
	let out = text;
	if (out.includes('&')) out = out.replace(/&/g, '&amp;');
	if (out.includes('<')) out = out.replace(/</g, '&lt;');
	if (out.includes('>')) out = out.replace(/>/g, '&gt;');
	if (out.includes('"')) out = out.replace(/"/g, '&quot;');
	return out;
}
