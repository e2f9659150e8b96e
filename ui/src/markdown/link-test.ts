/**
 * A quicker yes/no for the linkifier's `test`, with the same answers.
 *
 * The linkify rule asks `test` of every inline content and of every text token
 * in a content that holds a link. Most texts hold no schema and no `@`, which a
 * search for three characters tells; and where a text does hold `https://`, the
 * linkifier proves the host after it with one very large pattern that this
 * engine runs slowly (tens of microseconds each, over a thousand times in a long
 * note). `test` only wants to know whether some host fits, not how far the link
 * runs, so a plain host of ASCII labels followed by a character that ends a host
 * is accepted here without the pattern. Anything else still goes to it. The
 * search for a schema, which every `test` and `match` of such a text runs, is
 * given a look ahead that lets the engine skip most places at once.
 */
import type { MarkdownIt as MarkdownItInstance } from 'markdown-it';

type Linkify = MarkdownItInstance['linkify'];

interface PatternBuilder {
	cache?: Record<string, RegExp | undefined>;
	get_schema_search?(): RegExp;
	get_schema_at_start?(): RegExp;
	get_schema_names?(): RegExp;
}

interface LinkifyInternals {
	re?: PatternBuilder;
	test(text: string): boolean;
	testSchemaAt(text: string, schema: string, pos: number): number;
	__opts__: { maxLength?: number; urlAuth?: boolean; '---'?: boolean; fuzzyLink?: boolean };
	__schemas__: Record<string, { validate?: unknown } | undefined>;
}

const LINK_SIGN = /[:@]|\/\//;

/**
 * What a schema, fuzzy link or e-mail needs: every schema name holds `:` or `//`, an e-mail `@`.
 * One pattern search, which costs this engine about half of three searches for a string.
 */
export function mayHoldLink(text: string): boolean {
	return LINK_SIGN.test(text);
}

/** The characters that end a host and may follow it at once: blanks, breaks and punctuation other than `-_.:`. */
const HOST_END = new Uint8Array(128);
for (const c of ' \t\n/?#)(][,;!"\'<>*') HOST_END[c.charCodeAt(0)] = 1;

function isAsciiAlnum(c: number): boolean {
	return (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
}

/**
 * True when `//` and a host of 1 to 11 dot-separated labels of ASCII letters, digits and inner
 * hyphens (each at most 63 long) stand at `pos`, followed by the end of `limit` or a character
 * that ends a host: the web schemas' host pattern then fits there (with no port and no path,
 * which are optional). False says nothing.
 */
export function plainHostAt(text: string, pos: number, limit: number): boolean {
	if (text.charCodeAt(pos) !== 47 || text.charCodeAt(pos + 1) !== 47) return false;
	let at = pos + 2;
	for (let labels = 1; labels <= 11; labels++) {
		const start = at;
		while (at < limit && at - start <= 63) {
			const c = text.charCodeAt(at);
			if (!isAsciiAlnum(c) && c !== 45) break;
			at++;
		}
		const length = at - start;
		if (length === 0 || length > 63 || !isAsciiAlnum(text.charCodeAt(start)) || !isAsciiAlnum(text.charCodeAt(at - 1))) return false;
		if (at >= limit) return true;
		const c = text.charCodeAt(at);
		if (c < 128 && HOST_END[c] === 1) return true;
		if (c !== 46) return false;
		at++;
	}
	return false;
}

/**
 * The schema search with a look ahead for a schema name within the two code units its left edge
 * may take (none at the start, one character, or a surrogate pair): a condition every match of
 * the search already meets, so it finds the same matches with the same groups, but this engine
 * tries its large class of edge characters only where a schema name follows.
 */
function quickenSchemaSearch(re: PatternBuilder | undefined): void {
	if (!re?.cache || !re.get_schema_search || !re.get_schema_at_start || !re.get_schema_names) return;
	// The search anchored at the start is built from the search's own pattern: built first, it keeps the library's.
	re.get_schema_at_start();
	const search = re.get_schema_search();
	re.cache.schema_search = new RegExp(`(?=[^]{0,2}(?:${re.get_schema_names().source}))${search.source}`, search.flags);
}

/** Has `md.linkify.test` answer quicker, and its schema search run quicker for `match` too. */
export function quickenLinkTest(linkify: Linkify): void {
	const self = linkify as unknown as LinkifyInternals;
	quickenSchemaSearch(self.re);
	const options = self.__opts__;
	const schemas = self.__schemas__;
	const web = schemas?.['http:']?.validate;
	// The host shortcut knows the default web validator only: no user part before the host, no
	// special handling of `---`.
	const shortcut = typeof web === 'function' && typeof self.testSchemaAt === 'function' && !options?.urlAuth && !options?.['---'];
	const test = self.test.bind(self);
	if (!shortcut) {
		if (!options?.fuzzyLink) self.test = (text) => mayHoldLink(text) && test(text);
		return;
	}
	const testSchemaAt = self.testSchemaAt.bind(self);
	const maxLength = options.maxLength ?? 10000;
	let testing = false;
	// Inside `test` only the truth of the length counts; `match` and `matchAtStart` get the real length.
	self.testSchemaAt = (text, schema, pos) => {
		if (testing && schemas[schema.toLowerCase()]?.validate === web && plainHostAt(text, pos, Math.min(text.length, pos + maxLength))) return 1;
		return testSchemaAt(text, schema, pos);
	};
	self.test = (text) => {
		if (!options.fuzzyLink && !mayHoldLink(text)) return false;
		testing = true;
		try {
			return test(text);
		} finally {
			testing = false;
		}
	};
}
