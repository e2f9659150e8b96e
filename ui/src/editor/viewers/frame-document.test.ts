import { describe, expect, it } from 'vitest';
import { buildDashboardFrameDocument, createDashboardHeightTracker, heightReporter, withSrcdocBase } from './frame-document';

describe('the inline frame base', () => {
	it.each([
		['<p>x</p>', '<base href="about:srcdoc"><p>x</p>'],
		['\uFEFF<p>x</p>', '\uFEFF<base href="about:srcdoc"><p>x</p>'],
		['\uFEFF <!-- c --><!DOCTYPE html><html>', '\uFEFF <!-- c --><!DOCTYPE html><base href="about:srcdoc"><html>'],
		['<html><head><base target="_blank" href="https://x/"></head>', '<html><head><base target="_blank" href="https://x/"></head>']
	])('%j → %j', (html, expected) => {
		expect(withSrcdocBase(html)).toBe(expected);
	});
});

describe('the inline frame wrapper', () => {
	const at = (doc: string, marker: string) => doc.indexOf(marker);

	it('puts the theme after the head start tag and the scripts before its end', () => {
		const doc = buildDashboardFrameDocument('<html><head><title>t</title></head><body>x</body></html>', 'dark', 16);
		expect(at(doc, '<head>')).toBeLessThan(at(doc, "setAttribute('data-theme','dark')"));
		expect(at(doc, "data-theme")).toBeLessThan(at(doc, '<title>'));
		expect(at(doc, "pl-boot")).toBeLessThan(at(doc, '</head>'));
		expect(doc).toContain('var(--pl-bg,#000)');
		// No font size without the document saying it handles one.
		expect(doc).not.toContain("style.fontSize='16px'");
	});

	it.each([
		['<p>x</p>'],
		['<head><p>x</p>'],
		['<p>x</p></head>']
	])('%j keeps its own markup whole', (html) => {
		const doc = buildDashboardFrameDocument(html, 'light', null, 0, false);
		expect(doc.replace(/<script>[\s\S]*?<\/script>|<style>[\s\S]*?<\/style>/g, '')).toBe(html);
	});

	it('takes a font size only from a document that declares it handles one', () => {
		expect(buildDashboardFrameDocument('<p class="x">"pl-fontsize"</p>', null, 18)).toContain("style.fontSize='18px'");
		expect(buildDashboardFrameDocument('<p>pl-fontsize</p>', null, 18)).not.toContain("style.fontSize='18px'");
	});

	it('a reporter of generation 5 ignores a viewport-mode message of generation 4', () => {
		const posted: unknown[] = [];
		const listeners: Record<string, Array<(e: unknown) => void>> = {};
		const frames: Array<() => void> = [];
		const root = { scrollHeight: 500, clientHeight: 500, style: {} as Record<string, string> };
		const body = { style: {} as Record<string, string> };
		const script = heightReporter(5, null).replace(/^<script>|<\/script>$/g, '');
		new Function('parent', 'addEventListener', 'requestAnimationFrame', 'document', 'innerHeight', 'ResizeObserver', 'MutationObserver', script)(
			{ postMessage: (m: unknown) => posted.push(m) },
			(type: string, fn: (e: unknown) => void) => (listeners[type] ??= []).push(fn),
			(fn: () => void) => frames.push(fn),
			{ documentElement: root, body },
			800,
			undefined,
			undefined
		);
		const flush = () => frames.splice(0).forEach((fn) => fn());
		const message = (data: unknown) => listeners.message?.forEach((fn) => fn({ data }));
		flush();
		expect(posted).toEqual([{ type: 'pl-boot', gen: 5 }, { type: 'pl-dash-resize', height: 500, viewportDelta: null, gen: 5 }]);
		message({ type: 'pl-viewport-mode', gen: 4 });
		expect(root.style.overflow).toBeUndefined();
		message({ type: 'pl-viewport-mode', gen: 5 });
		expect(root.style.overflow).toBe('auto');
		root.scrollHeight = 900;
		message({ type: 'pl-request-measure', gen: 5 });
		flush();
		expect(posted).toHaveLength(2);
	});
});

describe('the parent height tracker', () => {
	it('switches a full-viewport document to viewport mode after two suspicious reports in a row', () => {
		const tracker = createDashboardHeightTracker();
		expect(tracker.next({ height: 800, viewportDelta: 40 })).toEqual({ height: 800, viewportMode: false });
		expect(tracker.next({ height: 840, viewportDelta: 40 })).toEqual({ height: 840, viewportMode: false });
		expect(tracker.next({ height: 880, viewportDelta: 40 })).toEqual({ height: null, viewportMode: true });
		expect(tracker.next({ height: 10, viewportDelta: null })).toEqual({ height: null, viewportMode: true });
		tracker.reset();
		expect(tracker.next({ height: 10, viewportDelta: 40 }).viewportMode).toBe(false);
	});

	it('a small change between two large ones clears the suspicion', () => {
		const tracker = createDashboardHeightTracker();
		tracker.next({ height: 100, viewportDelta: null });
		tracker.next({ height: 140, viewportDelta: 40 });
		tracker.next({ height: 141, viewportDelta: 1 });
		expect(tracker.next({ height: 180, viewportDelta: 40 }).viewportMode).toBe(false);
	});
});
