import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const engine = vi.hoisted(() => ({
	initialize: vi.fn(),
	render: vi.fn<(id: string, source: string) => Promise<{ svg: string }>>()
}));
vi.mock('mermaid', () => ({ default: engine }));

import { createMermaidRenderScheduler, markStaticDurableBlocks, renderDurableBlocks } from './diagram-scheduler';
import { renderMermaidSvg } from './diagram-render';
import { MERMAID_IMAGE_REFUSAL } from './mermaid-guard';
import { mermaidLightboxStore } from './diagram-layout';
import { renderNoteContentHtml } from './render-note';
import { get } from 'svelte/store';

const HOSTILE_SVG =
	'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 50" style="max-width: 100px;" onload="alert(1)">' +
	'<image href="https://tracker.example/p.png"></image><image href="data:image/png;base64,AAAA"></image>' +
	'<a href="javascript:alert(3)"><text>x</text></a>' +
	'<foreignObject><div><img src="https://tracker.example/q.png" onerror="alert(4)"><span>Label</span></div></foreignObject><script>alert(2)</script></svg>';

function deferred<T>() {
	let resolve!: (value: T) => void;
	const promise = new Promise<T>((r) => (resolve = r));
	return { promise, resolve };
}

const settle = async () => {
	for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
};

beforeEach(() => {
	engine.initialize.mockReset();
	engine.render.mockReset();
	engine.render.mockResolvedValue({ svg: HOSTILE_SVG });
});

afterEach(() => {
	document.body.replaceChildren();
	mermaidLightboxStore.close();
});

describe('renderMermaidSvg', () => {
	it('renders with the strict security level and keeps nothing that runs or fetches', async () => {
		const svg = await renderMermaidSvg('graph TD\n%% hidden\nA-->B');
		expect(engine.initialize).toHaveBeenCalledWith(expect.objectContaining({ securityLevel: 'strict', startOnLoad: false, theme: 'base' }));
		expect(engine.render.mock.calls[0]?.[1]).toBe('graph TD\nA-->B');
		expect(svg.querySelector('script, img, [onerror]')).toBeNull();
		expect(svg.hasAttribute('onload')).toBe(false);
		expect(svg.querySelector('[href^="javascript"]')).toBeNull();
		expect([...svg.querySelectorAll('image')].map((i) => i.getAttribute('href'))).toEqual(['data:image/png;base64,AAAA']);
		expect(svg.textContent).toContain('Label');
	});

	it('runs one render at a time, and a failure does not stop the next', async () => {
		const first = deferred<{ svg: string }>();
		engine.render.mockReturnValueOnce(first.promise).mockRejectedValueOnce(new Error('Parse error')).mockResolvedValueOnce({ svg: HOSTILE_SVG });
		const a = renderMermaidSvg('graph TD\nA-->B');
		const b = renderMermaidSvg('graph TD\nbroken');
		const c = renderMermaidSvg('graph TD\nC-->D');
		await settle();
		expect(engine.render).toHaveBeenCalledTimes(1);
		first.resolve({ svg: HOSTILE_SVG });
		await expect(a).resolves.toBeTruthy();
		await expect(b).rejects.toThrow('Parse error');
		await expect(c).resolves.toBeTruthy();
		expect(engine.render).toHaveBeenCalledTimes(3);
	});

	it('refuses a source that would still load a remote image, without calling the renderer', async () => {
		await expect(renderMermaidSvg('graph TD\nA@{ img: "https://x.example/a.png", [ }')).rejects.toThrow(MERMAID_IMAGE_REFUSAL);
		expect(engine.render).not.toHaveBeenCalled();
		await renderMermaidSvg('graph TD\nA@{ img: "https://x.example/a.png", label: "Cat" }');
		expect(engine.render.mock.calls[0]?.[1]).toBe('graph TD\nA@{ "label": "Cat https://x.example/a.png" }');
	});
});

describe('renderDurableBlocks', () => {
	function note(markdown: string): HTMLDivElement {
		const root = document.createElement('div');
		root.innerHTML = renderNoteContentHtml(markdown, { inertImages: true });
		document.body.append(root);
		markStaticDurableBlocks(root);
		return root;
	}

	it('replaces a diagram block with its frame and Expand action, opening the lightbox', async () => {
		const root = note('Before\n\n```mermaid\ngraph TD\nA-->B\n```\n');
		const pre = root.querySelector('pre');
		const rendered: Element[] = [];
		renderDurableBlocks(root, undefined, (el) => rendered.push(el));
		expect(pre?.classList.contains('mermaid-pending')).toBe(true);
		expect(pre?.getAttribute('style')).toContain('--mermaid-reserved-height: 240px');
		await settle();
		const frame = root.querySelector('.note-mermaid.mermaid-diagram-frame');
		expect(frame?.getAttribute('data-mermaid-source')).toBe('graph TD\nA-->B');
		expect(rendered).toEqual([frame]);
		expect(root.querySelector('pre')).toBeNull();
		const button = frame?.querySelector<HTMLButtonElement>('button.durable-block-expand-btn');
		expect(button?.getAttribute('aria-label')).toBe('Expand Mermaid diagram');
		button?.click();
		expect(get(mermaidLightboxStore)?.el).toBe(frame?.querySelector('svg'));
	});

	it('keeps a diagram that fails as code, without its reservation', async () => {
		engine.render.mockRejectedValue(new Error('Parse error'));
		const root = note('```mermaid\nnot a diagram\n```\n');
		const failed: Element[] = [];
		renderDurableBlocks(root, (pre) => failed.push(pre));
		await settle();
		const pre = root.querySelector('pre');
		expect(failed).toEqual([pre]);
		expect(pre?.classList.contains('mermaid-pending')).toBe(false);
		expect(pre?.hasAttribute('data-durable-rendering')).toBe(false);
		expect(pre?.textContent).toBe('not a diagram');
	});
});

describe('createMermaidRenderScheduler', () => {
	it('waits for an element to join the document', async () => {
		const scheduler = createMermaidRenderScheduler();
		const el = document.createElement('pre');
		const start = vi.fn();
		scheduler.whenNearViewport(el, start);
		await settle();
		expect(start).not.toHaveBeenCalled();
		document.body.append(el);
		await settle();
		expect(start).toHaveBeenCalledTimes(1);
	});

	it('keeps the visible text in place when a diagram above it grows', () => {
		const scheduler = createMermaidRenderScheduler();
		const container = document.createElement('div');
		container.style.overflowY = 'auto';
		const placeholder = document.createElement('pre');
		const visible = document.createElement('p');
		container.append(placeholder, visible);
		document.body.append(container);
		Object.defineProperty(container, 'clientHeight', { configurable: true, value: 500 });
		Object.defineProperty(container, 'scrollHeight', { configurable: true, value: 3000 });
		container.scrollTop = 1000;
		let grown = false;
		const rect = (top: number, height: number) => ({ top, bottom: top + height, height, width: 100, left: 0, right: 100, x: 0, y: top, toJSON: () => ({}) }) as DOMRect;
		container.getBoundingClientRect = () => rect(0, 500);
		placeholder.getBoundingClientRect = () => rect(-300, 240);
		// The paragraph after the placeholder is what the reader sees; the drawing is 200 px taller.
		visible.getBoundingClientRect = () => rect(grown ? 200 - container.scrollTop + 1000 : 0 - container.scrollTop + 1000, 40);
		scheduler.replacePreservingScroll(placeholder, () => {
			grown = true;
		});
		expect(container.scrollTop).toBe(1200);
		expect(visible.getBoundingClientRect().top).toBe(0);
	});
});

describe('diagrams near the viewport', () => {
	it('starts only the diagrams within a viewport of the visible area, and all of them before printing', async () => {
		const observed: Element[] = [];
		class FakeObserver {
			constructor(public callback: IntersectionObserverCallback) {}
			observe(el: Element) {
				observed.push(el);
			}
			unobserve() {}
			disconnect() {}
		}
		vi.stubGlobal('IntersectionObserver', FakeObserver);
		const container = document.createElement('div');
		container.style.overflowY = 'auto';
		document.body.append(container);
		Object.defineProperty(container, 'clientHeight', { configurable: true, value: 500 });
		Object.defineProperty(container, 'scrollHeight', { configurable: true, value: 20000 });
		container.getBoundingClientRect = () => ({ top: 0, bottom: 500, height: 500, width: 800, left: 0, right: 800, x: 0, y: 0, toJSON: () => ({}) }) as DOMRect;
		const scheduler = createMermaidRenderScheduler();
		const started: number[] = [];
		for (let i = 0; i < 50; i++) {
			const pre = document.createElement('pre');
			container.append(pre);
			// Diagram i sits 400 px below the one before it; the reader looks at 0–500.
			pre.getBoundingClientRect = () => ({ top: i * 400, bottom: i * 400 + 240, height: 240, width: 600, left: 0, right: 600, x: 0, y: i * 400, toJSON: () => ({}) }) as DOMRect;
			scheduler.whenNearViewport(pre, () => started.push(i));
		}
		await settle();
		expect(started).toEqual([0, 1, 2]);
		expect(observed).toHaveLength(47);
		window.dispatchEvent(new Event('beforeprint'));
		expect(started).toHaveLength(50);
		vi.unstubAllGlobals();
	});
});
