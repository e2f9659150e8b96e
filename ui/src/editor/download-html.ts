/**
 * The self-contained HTML file a user downloads. Diagrams are drawn ahead in
 * both themes, so the file shows them without any script and follows the
 * reader's theme; everything is put together with DOM calls on a parsed,
 * inert copy of the document.
 */
import { renderMermaidSvg, withAlpha, type DiagramThemeOptions } from './diagram-render';
import { sanitizeFilenameStem } from './download-names';

interface FixedTheme {
	primary: string;
	text: string;
	muted: string;
	background: string;
}

const THEMES: Record<'light' | 'dark', FixedTheme> = {
	light: { primary: '#26a6a6', text: '#282728', muted: '#5a585a', background: '#faf9f5' },
	dark: { primary: '#4cbaba', text: '#ede0ce', muted: '#b8a896', background: '#000000' }
};

export function fixedThemeOptions(theme: 'light' | 'dark'): DiagramThemeOptions {
	const t = THEMES[theme];
	return {
		darkMode: theme === 'dark',
		themeVariables: {
			fontSize: '14px',
			primaryColor: withAlpha(t.primary, 0.1),
			primaryBorderColor: withAlpha(t.primary, 0.55),
			secondaryColor: withAlpha(t.primary, 0.06),
			tertiaryColor: withAlpha(t.primary, 0.04),
			primaryTextColor: t.text,
			textColor: t.text,
			lineColor: t.muted,
			edgeLabelBackground: t.background
		}
	};
}

const THEME_STYLE =
	'.pl-mermaid-svg[data-pl-theme="dark"]{display:none}' +
	'[data-theme="dark"] .pl-mermaid-svg[data-pl-theme="light"]{display:none}' +
	'[data-theme="dark"] .pl-mermaid-svg[data-pl-theme="dark"]{display:block}' +
	'.pl-mermaid-svg .nodeLabel,.pl-mermaid-svg .edgeLabel{font-weight:600}';
const OVERFLOW_STYLE = 'html,body{overflow:auto!important}';

export type DiagramRenderer = (source: string, options: DiagramThemeOptions) => Promise<SVGSVGElement>;

/** The document with its diagrams drawn in both themes; a diagram that fails stays empty. */
export async function buildDownloadHtml(html: string, render: DiagramRenderer = renderMermaidSvg): Promise<string> {
	const doc = new DOMParser().parseFromString(html, 'text/html');
	let drawn = 0;
	for (const holder of [...doc.querySelectorAll('div.mermaid-diagram[data-mermaid-src]')]) {
		const source = holder.getAttribute('data-mermaid-src') ?? '';
		if (!source.trim() || holder.childNodes.length) continue;
		try {
			const svgs: Element[] = [];
			for (const theme of ['light', 'dark'] as const) {
				const svg = await render(source, fixedThemeOptions(theme));
				const wrap = doc.createElement('div');
				wrap.className = 'pl-mermaid-svg';
				wrap.setAttribute('data-pl-theme', theme);
				wrap.append(doc.importNode(svg, true));
				svgs.push(wrap);
			}
			holder.append(...svgs);
			drawn++;
		} catch {
			// Shown empty; the rest of the document is still worth having.
		}
	}
	const head = doc.head;
	if (drawn) {
		const style = doc.createElement('style');
		style.textContent = THEME_STYLE;
		head.append(style);
	}
	const overflow = doc.createElement('style');
	overflow.textContent = OVERFLOW_STYLE;
	head.append(overflow);
	const icon = doc.createElement('link');
	icon.rel = 'icon';
	icon.href = 'data:,';
	head.append(icon);
	return `<!DOCTYPE html>\n${doc.documentElement.outerHTML}`;
}

/** Builds the file and hands it to the browser as `<stem>.html`. */
export async function downloadHtmlDocument(html: string, title: unknown): Promise<void> {
	const text = await buildDownloadHtml(html);
	const url = URL.createObjectURL(new Blob([text], { type: 'text/html;charset=utf-8' }));
	try {
		const link = document.createElement('a');
		link.href = url;
		link.download = `${sanitizeFilenameStem(title)}.html`;
		document.body.append(link);
		link.click();
		link.remove();
	} finally {
		setTimeout(() => URL.revokeObjectURL(url), 0);
	}
}
