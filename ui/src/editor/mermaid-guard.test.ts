import { describe, expect, it } from 'vitest';
import { MERMAID_IMAGE_REFUSAL, guardMermaidSource, stripRemoteImages } from './mermaid-guard';

describe('guardMermaidSource', () => {
	it.each([
		['comment lines go, directives stay', '%%{init: {"theme": "dark"}}%%\n%% note\ngraph TD\n  %% inner\n  A-->B', '%%{init: {"theme": "dark"}}%%\ngraph TD\n  A-->B'],
		['leading blanks go once a line was removed', '%% first\n\n  graph TD\nA-->B', 'graph TD\nA-->B'],
		['front matter keeps its lines', '---\ntitle: x\n%% kept\n---\ngraph TD', '---\ntitle: x\n%% kept\n---\ngraph TD'],
		['line endings become LF', 'graph TD\r\nA-->B\rB-->C', 'graph TD\nA-->B\nB-->C'],
		['a remote node image becomes label text', 'graph TD\nA@{ img: "https://evil.example/p.png", label: "Cat", w: 40 }', 'graph TD\nA@{ "label": "Cat https://evil.example/p.png", "w": 40 }'],
		['a data image without label', 'graph TD\nB@{ img: "data:image/png;base64,AAAA" }', 'graph TD\nB@{ "label": "data:image/png;base64,AAAA" }']
	])('%s', (_name, input, expected) => {
		expect(guardMermaidSource(input)).toBe(expected);
	});

	it('refuses a source whose image metadata cannot be read', () => {
		expect(() => guardMermaidSource('graph TD\nA@{ img: "https://x.example/a.png", [ }')).toThrow(MERMAID_IMAGE_REFUSAL);
	});
});

describe('stripRemoteImages', () => {
	it('keeps only inline data images in a rendered diagram', () => {
		const holder = document.createElement('div');
		holder.innerHTML =
			'<svg><image href="https://evil.example/a.png"></image><image href="data:image/png;base64,AA"></image>' +
			'<foreignObject><div><img src="https://evil.example/b.png"><img src="data:image/gif;base64,R0"></div></foreignObject></svg>';
		stripRemoteImages(holder.querySelector('svg') as Element);
		const left = [...holder.querySelectorAll('img, image')].map((el) => el.getAttribute('src') ?? el.getAttribute('href'));
		expect(left).toEqual(['data:image/png;base64,AA', 'data:image/gif;base64,R0']);
	});
});
