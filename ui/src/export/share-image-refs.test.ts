import { describe, expect, it } from 'vitest';
import { listHtmlImageRefs, listMarkdownImageRefs } from './share-image-refs';

const DATA = 'data:image/png;base64,iVBORw0KGgo=';

describe('share image references of a note', () => {
	it('does not list a data image inside a fence', () => {
		const refs = listMarkdownImageRefs(`\`\`\`\n![x](${DATA})\n\`\`\`\n`);
		expect(refs.refs).toEqual([]);
		expect(refs.imageTotal).toBe(0);
	});

	it('gives two references for one data URI used twice, with their exact ranges', () => {
		const text = `![a](${DATA}) and ![b](${DATA})\n`;
		const refs = listMarkdownImageRefs(text);
		expect(refs.refs.map((r) => text.slice(r.start, r.end))).toEqual([DATA, DATA]);
		expect(refs.missedData).toBe(0);
		expect(refs.imageTotal).toBe(2);
	});

	it('finds a character-referenced data URI in an HTML block with its attribute range', () => {
		const text = '<div>\n<img src="data&#58;image/png;base64,AAAA">\n</div>\n';
		const refs = listMarkdownImageRefs(text);
		expect(refs.refs).toHaveLength(1);
		const [ref] = refs.refs;
		expect(text.slice(ref!.start, ref!.end)).toBe('data&#58;image/png;base64,AAAA');
		expect(text.slice(ref!.attribute!.start, ref!.attribute!.end)).toBe('src="data&#58;image/png;base64,AAAA"');
	});

	it('proves a backslash image destination, but not the same text in a link', () => {
		const refs = listMarkdownImageRefs('![a](img\\photo.png)\n\n[a](img\\x)\n');
		expect(refs.backslashDestinations).toHaveLength(1);
		expect(refs.backslashDestinations[0]).toMatchObject({ raw: 'img\\photo.png', occurrences: 1 });
		expect(refs.neighbours).toContain(refs.backslashDestinations[0]!.href);
		expect(refs.images).toEqual([{ ref: refs.backslashDestinations[0]!.href, index: 0, alt: 'a' }]);
	});
});

describe('share image references of an HTML page', () => {
	it('lists img sources with positions and only the data candidates of srcset', () => {
		const html = `<p><img src=" a.png " alt="A"><img srcset="${DATA} 2x, b.png 1x"><img src='c.png'></p>`;
		const refs = listHtmlImageRefs(html);
		const plain = refs.filter((r) => !r.syntax);
		expect(plain.map((r) => [r.ref, r.position, r.total])).toEqual([
			['a.png', 1, 2],
			['c.png', 2, 2]
		]);
		expect(html.slice(plain[0]!.start, plain[0]!.end)).toBe('" a.png "');
		const url = refs.filter((r) => r.syntax === 'url');
		expect(url.map((r) => r.ref)).toEqual([DATA]);
		expect(html.slice(url[0]!.start, url[0]!.end)).toBe(DATA);
	});

	it('finds data URLs in style attributes and style elements, not in comments', () => {
		const html = `<style>/* url(${DATA}) */ .x { background: url("${DATA}") }</style><div style="background:url(${DATA})"></div>`;
		const refs = listHtmlImageRefs(html);
		expect(refs).toHaveLength(2);
		for (const r of refs) expect(html.slice(r.start, r.end)).toBe(DATA);
	});
});
