import { describe, expect, it } from 'vitest';
import mermaid from 'mermaid';
import { diagramRendererConfig, localCssOnly, neutraliseSvg, svgElementFrom } from './diagram-render';

describe('diagram directives from a note', () => {
	const PAGE = { themeVariables: { primaryColor: '#123456', fontFamily: 'PageMono' } };
	it.each([
		['init directive', '%%{init: {"themeCSS": ".node rect { fill: url(http://evil.example/x) }", "fontFamily": "Evil", "altFontFamily": "Evil", "themeVariables": {"primaryColor": "#ff0000"}}}%%\ngraph TD\nA-->B'],
		['front matter', '---\nconfig:\n  themeCSS: "svg { background: url(//evil.example/y) }"\n  fontFamily: Evil\n  themeVariables:\n    primaryColor: "#ff0000"\n---\ngraph TD\nA-->B']
	])('cannot bring theme CSS, theme variables or fonts (%s)', async (_name, source) => {
		mermaid.initialize(diagramRendererConfig(PAGE));
		await mermaid.parse(source);
		const config = mermaid.mermaidAPI.getConfig();
		expect(config.themeCSS ?? '').not.toContain('evil');
		expect(config.fontFamily).not.toBe('Evil');
		expect(config.altFontFamily).not.toBe('Evil');
		expect(config.themeVariables?.primaryColor).toBe('#123456');
		expect(config.securityLevel).toBe('strict');
	});
});

describe('rendered diagram styles', () => {
	it.each([
		['remote url', '.a{fill:url(http://evil.example/x)}', '.a{fill:none}'],
		['quoted protocol-relative url', ".a{background:url('//evil.example/y')}", '.a{background:none}'],
		['data url', '.a{background:url("data:image/svg+xml,<svg/>")}', '.a{background:none}'],
		['spaced url', '.a{fill: url( https://e.example/z ) }', '.a{fill: none }'],
		['fragment', '.a{marker-end:url(#arrow)}', '.a{marker-end:url(#arrow)}'],
		['import', '@import url(https://evil.example/s.css); .a{}', ' .a{}']
	])('keep only references inside the diagram (%s)', (_name, css, expected) => {
		expect(localCssOnly(css)).toBe(expected);
	});

	it('applies to style sheets and presentation attributes of the SVG', () => {
		const svg = svgElementFrom(
			'<svg xmlns="http://www.w3.org/2000/svg"><g><path marker-end="url(#end)" fill="url(https://evil.example/b)" style="stroke:url(//evil.example/c)"></path></g></svg>'
		);
		const style = document.createElementNS('http://www.w3.org/2000/svg', 'style');
		style.textContent = '#d .n{fill:url(https://evil.example/a)}';
		svg.append(style);
		neutraliseSvg(svg);
		expect(svg.outerHTML).toContain('marker-end="url(#end)"');
		expect(svg.outerHTML).not.toContain('evil.example');
	});
});
