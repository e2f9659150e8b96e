/**
 * A note's own HTML must not speak for the program. The program marks its
 * nodes (tasks, chips, math, wikilinks, data blocks, preserved blocks) with
 * `data-` attributes, so in rendered output the `data-` attributes that a
 * note wrote in raw HTML are renamed to `data-note-…`, which the reading
 * sanitiser never keeps and no program code reads.
 *
 * Tags are read the way the browser's tokenizer reads them (a `/` separates
 * attributes, quotes hide `>`), so a name the browser would see as an
 * attribute is never missed. Text outside tags and comments is left alone.
 */

const NAME_END = /[\s/>=]/;

function isSpace(ch: string): boolean {
	return ch === ' ' || ch === '\t' || ch === '\n' || ch === '\r' || ch === '\f';
}

/** Rewrites the attributes of the tag whose `<` is at `start`; returns the rewritten text and the index after it. */
function rewriteTag(html: string, start: number): { text: string; end: number } {
	let i = start + 1;
	while (i < html.length && !NAME_END.test(html[i] ?? '')) i++;
	let out = html.slice(start, i);
	while (i < html.length) {
		const ch = html[i] ?? '';
		if (ch === '>') return { text: out + '>', end: i + 1 };
		if (isSpace(ch) || ch === '/') {
			out += ch;
			i++;
			continue;
		}
		// An attribute name: a leading '=' belongs to it, as in the browser.
		let nameEnd = i + 1;
		while (nameEnd < html.length && !NAME_END.test(html[nameEnd] ?? '')) nameEnd++;
		const name = html.slice(i, nameEnd);
		out += /^data-/i.test(name) ? `data-note-${name.slice(5)}` : name;
		i = nameEnd;
		let j = i;
		while (j < html.length && isSpace(html[j] ?? '')) j++;
		if (html[j] !== '=') continue;
		j++;
		while (j < html.length && isSpace(html[j] ?? '')) j++;
		const quote = html[j];
		let valueEnd: number;
		if (quote === '"' || quote === "'") {
			const close = html.indexOf(quote, j + 1);
			valueEnd = close < 0 ? html.length : close + 1;
		} else {
			valueEnd = j;
			while (valueEnd < html.length && !isSpace(html[valueEnd] ?? '') && html[valueEnd] !== '>') valueEnd++;
		}
		out += html.slice(i, valueEnd);
		i = valueEnd;
	}
	return { text: out, end: html.length };
}

/** `html` (raw HTML from a note) with every `data-` attribute renamed to `data-note-…`. */
export function neutraliseRawHtml(html: string): string {
	if (!/data-/i.test(html)) return html;
	let out = '';
	let i = 0;
	while (i < html.length) {
		const lt = html.indexOf('<', i);
		if (lt < 0) break;
		out += html.slice(i, lt);
		if (html.startsWith('<!--', lt)) {
			const close = html.indexOf('-->', lt + 4);
			const end = close < 0 ? html.length : close + 3;
			out += html.slice(lt, end);
			i = end;
			continue;
		}
		if (!/[A-Za-z]/.test(html[lt + 1] ?? '')) {
			out += '<';
			i = lt + 1;
			continue;
		}
		const tag = rewriteTag(html, lt);
		out += tag.text;
		i = tag.end;
	}
	return out + html.slice(i);
}
