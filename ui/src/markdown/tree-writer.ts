/**
 * Writes a tidied editor tree as Markdown through the converter's rules. It
 * reads a tree as turndown does — the same white space collapsed, the same
 * elements counted blank, the same spaces kept beside inline elements, the same
 * newlines between pieces — so the rules see what they were written against.
 * It does that work once per node: turndown sets every text node's data again,
 * reads the whole text below every element to tell whether it is blank, and
 * searches every text node's edges for white space it never uses, which for a
 * note of a megabyte costs more than all the rules together.
 */

/** How an element is written: from its children's Markdown and the element itself. */
export type Replacement = (content: string, node: HTMLElement) => string;

export interface TreeRules {
	/** The rule for an element that is not blank, or null for the default (the content, apart when a block). */
	find(node: HTMLElement): Replacement | null;
	/** How a blank element is written (no text but white space, no void or always-meaningful element in it). */
	blank: Replacement;
	/** Text outside code, as Markdown. */
	escape(text: string): string;
}

const BLOCKS = new Set([
	'ADDRESS', 'ARTICLE', 'ASIDE', 'AUDIO', 'BLOCKQUOTE', 'BODY', 'CANVAS', 'CENTER', 'DD', 'DIR', 'DIV', 'DL', 'DT', 'FIELDSET',
	'FIGCAPTION', 'FIGURE', 'FOOTER', 'FORM', 'FRAMESET', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'HEADER', 'HGROUP', 'HR', 'HTML',
	'ISINDEX', 'LI', 'MAIN', 'MENU', 'NAV', 'NOFRAMES', 'NOSCRIPT', 'OL', 'OUTPUT', 'P', 'PRE', 'SECTION', 'TABLE', 'TBODY', 'TD',
	'TFOOT', 'TH', 'THEAD', 'TR', 'UL'
]);
const VOIDS = new Set(['AREA', 'BASE', 'BR', 'COL', 'COMMAND', 'EMBED', 'HR', 'IMG', 'INPUT', 'KEYGEN', 'LINK', 'META', 'PARAM', 'SOURCE', 'TRACK', 'WBR']);
/** Elements written even when they hold no text. */
const MEANINGFUL = new Set(['A', 'TABLE', 'THEAD', 'TBODY', 'TFOOT', 'TH', 'TD', 'IFRAME', 'SCRIPT', 'AUDIO', 'VIDEO']);

const NEWLINES = ['', '\n', '\n\n'];
const NOT_BLANK = /\S/;
// What collapsing changes: a tab or line break, or two blanks in a row.
const COLLAPSIBLE = /[\r\n\t]| {2}/;

function isPreOrCode(node: Node): boolean {
	return node.nodeName === 'PRE' || node.nodeName === 'CODE';
}

// --- white space ------------------------------------------------------------------------

interface Collapse {
	/** The last text node kept, while no block, break, void element or code came after it. */
	previous: Text | null;
	/** Set after a void element or code: the space starting the next text stays. */
	keepLeading: boolean;
}

/** What an element does to the collapsing, met on the way down and again on the way back up. */
function collapseAt(element: Element, s: Collapse): void {
	const name = element.nodeName;
	if (BLOCKS.has(name) || name === 'BR') {
		const previous = s.previous;
		if (previous && previous.data.endsWith(' ')) previous.data = previous.data.slice(0, -1);
		s.previous = null;
		s.keepLeading = false;
	} else if (VOIDS.has(name) || isPreOrCode(element)) {
		s.previous = null;
		s.keepLeading = true;
	} else if (s.previous) {
		s.keepLeading = false;
	}
}

function collapseChildren(parent: Node, s: Collapse): void {
	let child = parent.firstChild;
	while (child) {
		const next: ChildNode | null = child.nextSibling;
		const type = child.nodeType;
		if (type === 3 || type === 4) {
			const node = child as Text;
			const data = node.data;
			let text = COLLAPSIBLE.test(data) ? data.replace(/[ \r\n\t]+/g, ' ') : data;
			if (text.charCodeAt(0) === 32 && !s.keepLeading && (!s.previous || s.previous.data.endsWith(' '))) text = text.slice(1);
			if (!text) {
				parent.removeChild(node);
			} else {
				// Only a changed text is written back: most are already collapsed.
				if (text !== data) node.data = text;
				s.previous = node;
			}
		} else if (type === 1) {
			const element = child as Element;
			const descend = !isPreOrCode(element) && element.firstChild !== null;
			collapseAt(element, s);
			if (descend) {
				collapseChildren(element, s);
				collapseAt(element, s);
			}
		} else {
			parent.removeChild(child);
		}
		child = next;
	}
}

/** Collapses runs of white space outside code and drops text that is white space only beside blocks. */
function collapseWhitespace(root: Element): void {
	if (!root.firstChild || isPreOrCode(root)) return;
	const s: Collapse = { previous: null, keepLeading: false };
	collapseChildren(root, s);
	const last = s.previous;
	if (last) {
		if (last.data.endsWith(' ')) last.data = last.data.slice(0, -1);
		if (!last.data) last.remove();
	}
}

// --- flanking white space -------------------------------------------------------------

function isAsciiSpace(code: number): boolean {
	return code === 32 || code === 9 || code === 10 || code === 13;
}

/** What `\s` matches. */
function isSpace(code: number): boolean {
	if (code <= 32) return code === 32 || (code >= 9 && code <= 13);
	if (code < 160) return false;
	return (
		code === 160 || code === 5760 || (code >= 8192 && code <= 8202) || code === 8232 || code === 8233 || code === 8239 || code === 8287 ||
		code === 12288 || code === 65279
	);
}

function flankedBy(sibling: ChildNode | null, atEnd: boolean): boolean {
	if (!sibling) return false;
	let text: string;
	if (sibling.nodeType === 3) text = (sibling as Text).data;
	else if (sibling.nodeName === 'CODE') return false;
	else if (sibling.nodeType === 1 && !BLOCKS.has(sibling.nodeName)) text = sibling.textContent ?? '';
	else return false;
	return atEnd ? text.endsWith(' ') : text.startsWith(' ');
}

let leading = '';
let trailing = '';

/**
 * The white space an inline element's text starts and ends with, moved outside
 * its Markdown; ASCII white space is dropped on a side where the neighbour
 * already has a space. Sets `leading` and `trailing`.
 */
function flankingWhitespace(node: HTMLElement): void {
	leading = '';
	trailing = '';
	const text = node.textContent ?? '';
	const length = text.length;
	// Most inline elements start and end with a letter.
	if (length === 0 || (!isSpace(text.charCodeAt(0)) && !isSpace(text.charCodeAt(length - 1)))) return;
	let ascii = 0;
	while (ascii < length && isAsciiSpace(text.charCodeAt(ascii))) ascii++;
	let start = ascii;
	while (start < length && isSpace(text.charCodeAt(start))) start++;
	leading = ascii > 0 && flankedBy(node.previousSibling, true) ? text.slice(ascii, start) : text.slice(0, start);
	if (start === length) return;
	let end = length;
	while (end > start && isAsciiSpace(text.charCodeAt(end - 1))) end--;
	let last = end;
	while (last > start && isSpace(text.charCodeAt(last - 1))) last--;
	trailing = end < length && flankedBy(node.nextSibling, false) ? text.slice(last, end) : text.slice(last);
}

// --- delimiters between punctuation and a word --------------------------------------------

const FORMATTING = new Set(['EM', 'I', 'STRONG', 'B', 'S', 'DEL', 'STRIKE']);
const PUNCTUATION = /[\p{P}\p{S}]/u;

function isDelimiter(code: number): boolean {
	return code === 42 || code === 95 || code === 126;
}

/** Whether a character is a letter, digit or the like: no white space, no punctuation or symbol. */
function isWordCharacter(character: string): boolean {
	return character !== '' && !isSpace(character.codePointAt(0)!) && !PUNCTUATION.test(character);
}

/** The character (code point) ending `text[0, end)`. */
function characterBefore(text: string, end: number): string {
	const low = end > 1 && /[\uDC00-\uDFFF]/.test(text[end - 1]!) && /[\uD800-\uDBFF]/.test(text[end - 2]!);
	return text.slice(end - (low ? 2 : 1), end);
}

/** Whether the delimiters closing a formatting element's Markdown follow punctuation: such a closer cannot close before a word. */
function closesAfterPunctuation(piece: string): boolean {
	let end = piece.length;
	while (end > 0 && isDelimiter(piece.charCodeAt(end - 1))) end--;
	if (end === piece.length || end === 0) return false;
	return PUNCTUATION.test(characterBefore(piece, end));
}

/** Whether the delimiters opening a formatting element's Markdown come before punctuation: such an opener cannot open after a word. */
function opensBeforePunctuation(piece: string): boolean {
	let start = 0;
	while (start < piece.length && isDelimiter(piece.charCodeAt(start))) start++;
	if (start === 0 || start === piece.length) return false;
	return PUNCTUATION.test(String.fromCodePoint(piece.codePointAt(start)!));
}

/** The first (or last) character of a text as a character reference, which Markdown reads as that character but as punctuation beside a delimiter. */
function referenceAtStart(text: string): string {
	const code = text.codePointAt(0)!;
	return `&#${code};${text.slice(code > 0xffff ? 2 : 1)}`;
}

function referenceAtEnd(text: string): string {
	const last = characterBefore(text, text.length);
	return `${text.slice(0, text.length - last.length)}&#${last.codePointAt(0)!};`;
}

// --- writing ------------------------------------------------------------------------------

/** Set by `writeChildren` for the children it wrote: some text not white space, and some void or always-meaningful element. */
let sawText = false;
let sawMarked = false;

/**
 * The children's Markdown joined: the newlines where two pieces meet are the
 * larger run of the two, at most two (a piece of newlines alone counts too).
 */
function writeChildren(parent: Node, inCode: boolean, rules: TreeRules): string {
	let out = '';
	// Newlines at the end of the output so far, held back until the next piece says how many stay.
	let pending = 0;
	let text = false;
	let marked = false;
	// The last piece when it was formatting; whether it was text.
	let formatted: string | null = null;
	let afterText = false;
	for (let child = parent.firstChild; child; child = child.nextSibling) {
		const type = child.nodeType;
		let piece = '';
		if (type === 3) {
			const data = (child as Text).data;
			if (!text && NOT_BLANK.test(data)) text = true;
			piece = inCode ? data : rules.escape(data);
			// `**POSIX.**Compared` would not read as bold: a closer after punctuation cannot close before a word.
			if (formatted !== null && piece !== '' && isWordCharacter(String.fromCodePoint(piece.codePointAt(0)!)) && closesAfterPunctuation(formatted)) piece = referenceAtStart(piece);
			formatted = null;
			afterText = piece !== '';
		} else if (type === 1) {
			piece = writeElement(child as HTMLElement, inCode, rules);
			text ||= sawText;
			marked ||= sawMarked;
			const formatting = !inCode && FORMATTING.has(child.nodeName);
			// Nor would `word*.x*` read as italic: an opener before punctuation cannot open after a word.
			if (formatting && afterText && pending === 0 && opensBeforePunctuation(piece) && isWordCharacter(characterBefore(out, out.length))) out = referenceAtEnd(out);
			formatted = formatting ? piece : null;
			afterText = false;
		} else if (type === 4 && !text && NOT_BLANK.test((child as Text).data)) {
			text = true;
		}
		const length = piece.length;
		let lead = 0;
		while (lead < length && piece.charCodeAt(lead) === 10) lead++;
		if (lead === length) {
			pending = Math.min(2, Math.max(pending, lead));
			continue;
		}
		let end = length;
		while (piece.charCodeAt(end - 1) === 10) end--;
		out += NEWLINES[Math.min(2, Math.max(pending, lead))] + (lead > 0 || end < length ? piece.slice(lead, end) : piece);
		pending = length - end;
	}
	sawText = text;
	sawMarked = marked;
	return pending ? out + '\n'.repeat(pending) : out;
}

function writeElement(node: HTMLElement, inCode: boolean, rules: TreeRules): string {
	const name = node.nodeName;
	const code = inCode || name === 'CODE';
	const content = writeChildren(node, code, rules);
	const text = sawText;
	const self = VOIDS.has(name) || MEANINGFUL.has(name);
	const marked = sawMarked || self;
	const block = BLOCKS.has(name);
	if (block || code) {
		leading = '';
		trailing = '';
	} else {
		flankingWhitespace(node);
	}
	const before = leading;
	const after = trailing;
	const blank = !self && !text && !sawMarked;
	const rule = blank ? rules.blank : rules.find(node);
	const inner = before || after ? content.trim() : content;
	const written = rule ? rule(inner, node) : block ? `\n\n${inner}\n\n` : inner;
	sawText = text;
	sawMarked = marked;
	return before + written + after;
}

/** The Markdown of `root`'s children; collapses the white space of the tree first. */
export function writeTree(root: HTMLElement, rules: TreeRules): string {
	collapseWhitespace(root);
	const markdown = writeChildren(root, false, rules);
	let start = 0;
	while (start < markdown.length && (markdown.charCodeAt(start) === 10 || markdown.charCodeAt(start) === 13 || markdown.charCodeAt(start) === 9)) start++;
	return (start ? markdown.slice(start) : markdown).trimEnd();
}
