import { describe, expect, it, vi } from 'vitest';
import {
	cloneEditorMarkdownContext,
	createEditorMarkdownContext,
	editorHtmlToMarkdown,
	markdownToEditorHtml,
	type EditorMarkdownContext
} from '../../markdown';
import { createEditorContentController, LIVE_REFUSAL_MESSAGE, type ContentEditor } from './editor-content-controller';
import { createFakeLocalStore } from './fake-local-store';

class FakeEditor implements ContentEditor {
	isDestroyed = false;
	/** HTML built from a first-mount snapshot. */
	snapshotBuilt: string[] = [];
	constructor(public html: string) {}
	getHTML(): string {
		return this.html;
	}
}

const typed = { docChanged: true, getMeta: () => undefined };

function setup(files: Record<string, string>, open: string, options: { readFirst?: boolean; loaded?: { isLoaded: boolean } } = {}) {
	const store = createFakeLocalStore(files);
	store.switchTo(open);
	const notices = { error: vi.fn(() => 'id'), info: vi.fn(() => 'id'), success: vi.fn(() => 'id'), dismiss: vi.fn() };
	let context: EditorMarkdownContext = createEditorMarkdownContext();
	let content = '';
	const editor = new FakeEditor('');
	let editorShown = !options.readFirst;
	let html = '';
	const controller = createEditorContentController({
		store,
		notices,
		getEditor: () => (editorShown ? editor : null),
		getContext: () => context,
		setContext: (next) => (context = next),
		getContent: () => content,
		setContent: (next) => (content = next),
		setHtml: (next) => (html = next()),
		parse: markdownToEditorHtml,
		convertHtml: editorHtmlToMarkdown,
		...(options.loaded ? { loadedText: () => files[open] ?? null } : {}),
		serialize: (ed, ctx) => {
			const html = ed.getHTML();
			if (html.includes('UNCONVERTIBLE')) throw new Error('conversion would lose content');
			return editorHtmlToMarkdown(html, ctx);
		},
		swapEditorContent: (_ed, html) => {
			editor.html = html;
			return true;
		},
		cloneContext: cloneEditorMarkdownContext,
		isReadingMode: () => false,
		isVersionViewed: () => false,
		isAutosavePaused: () => false
	});
	controller.syncLocalStoreContent(store.getState().currentContent);
	if (options.readFirst) {
		// The file was read first; the editor appears with the parse made when it was asked for.
		controller.ensureParsed();
		editorShown = true;
		editor.html = html;
		if (options.loaded) {
			const mounted = html;
			const isLoaded = options.loaded.isLoaded;
			Object.assign(editor, {
				snapshotHTML: () => () => editor.snapshotBuilt.push(mounted) && mounted,
				snapshotIsLoaded: () => () => isLoaded
			});
		}
		controller.captureFirstMountSettleSpelling(editor);
	}
	const edit = (html: string) => {
		editor.html = html;
		controller.handleEditorUpdate({ editor, transaction: typed });
	};
	return { store, notices, editor, controller, edit };
}

describe('editor content controller, local files', () => {
	it.each([
		['a re-spelled bullet list', '* a\n* b\n'],
		['a setext heading', 'Title\n=====\n\ntext\n'],
		['extra blank lines', 'a\n\n\n\nb\n']
	])('opening %s writes nothing and marks nothing unsaved, even after a programmatic update', async (_name, text) => {
		for (const readFirst of [false, true]) {
			const { store, controller, editor } = setup({ a: text }, 'a', { readFirst });
			controller.handleEditorUpdate({ editor, transaction: { docChanged: true, getMeta: (k) => (k === 'addToHistory' ? false : undefined) } });
			await Promise.resolve();
			expect(store.getState().hasUnsavedChanges).toBe(false);
			expect(await store.flushSave()).toBe(true);
			expect(store.writes).toEqual([]);
		}
	});

	it.each([
		['a re-spelled bullet list', '* a\n* b\n', '<ul><li><p>a</p></li><li><p>bX</p></li></ul>'],
		['a plain paragraph', '# H\n\nline one\nline two\n', '<h1>H</h1><p>line one\nline twoX</p>']
	])('typing a character and deleting it in %s leaves the file clean, also when it was read first', async (_name, text, withChar) => {
		for (const readFirst of [false, true]) {
			const { store, editor, edit } = setup({ a: text }, 'a', { readFirst });
			const original = editor.html;
			edit(withChar);
			expect(store.getState().hasUnsavedChanges).toBe(true);
			edit(original);
			expect(await store.flushSave()).toBe(true);
			expect(store.writes).toEqual([]);
			expect(store.getState().hasUnsavedChanges).toBe(false);
		}
	});

	it.each([
		['splitting a paragraph at its wrap', '<p>line one</p><p>line two</p>', 'line one\n\nline two\n'],
		['a hard break at the wrap', '<p>line one<br>line two</p>', 'line one\\\nline two\n'],
		['an empty paragraph', '<p>line one\nline two</p><p></p>', null]
	])('a user edit that only re-spells (%s) is still saved', async (_name, html, expected) => {
		const { store, edit } = setup({ a: 'line one\nline two\n' }, 'a');
		edit(html);
		expect(await store.flushSave()).toBe(true);
		expect(store.writes).toHaveLength(1);
		if (expected !== null) expect(store.writes[0]?.text.replace('  \n', '\\\n')).toBe(expected);
		expect(store.writes[0]?.text).not.toBe('line one\nline two\n');
	});

	it('a save reads the editor once, for its Markdown: the whole HTML of a long note is not built again on every save', async () => {
		const { store, editor, edit } = setup({ a: '# H\n\npara one\n' }, 'a');
		const reads = vi.spyOn(editor, 'getHTML');
		edit('<h1>H</h1><p>para one!</p>');
		edit('<h1>H</h1><p>para one!!</p>');
		expect(await store.flushSave()).toBe(true);
		expect(store.disk.get('a')).toBe('# H\n\npara one!!\n');
		// The harness's serializer reads the HTML once per save; nothing else may.
		expect(reads).toHaveBeenCalledTimes(2);
	});

	it.each([
		['is the one loaded: its text stands for it, no HTML built', true, 0],
		['changed on mount: its HTML is converted', false, 1]
	])('a note read first, whose document as first mounted %s', async (_name, isLoaded, built) => {
		const { store, editor, edit } = setup({ a: '* a\n* b\n' }, 'a', { readFirst: true, loaded: { isLoaded } });
		edit('<ul><li><p>a</p></li><li><p>bX</p></li></ul>');
		expect(await store.flushSave()).toBe(true);
		expect(store.disk.get('a')).toContain('bX');
		expect(editor.snapshotBuilt).toHaveLength(built);
	});

	it('a real edit is written, only in the edited block', async () => {
		const { store, edit } = setup({ a: '# H\n\npara one\n\n- a\n- b\n' }, 'a');
		edit('<h1>H</h1><p>para one!</p><ul><li><p>a</p></li><li><p>b</p></li></ul>');
		expect(await store.flushSave()).toBe(true);
		expect(store.disk.get('a')).toBe('# H\n\npara one!\n\n- a\n- b\n');
	});

	it('a refusal writes nothing, keeps the file unsaved and shows the message; a repair saves again', async () => {
		const { store, notices, controller, edit } = setup({ a: 'text\n' }, 'a');
		edit('<p>UNCONVERTIBLE</p>');
		expect(await store.flushSave()).toBe(false);
		expect(store.writes).toEqual([]);
		expect(store.getState().hasUnsavedChanges).toBe(true);
		expect(notices.error).toHaveBeenCalledWith(LIVE_REFUSAL_MESSAGE, 0, 'serializer-refusal');
		expect(controller.getRefusal()?.surface).toBe('live-buffer');
		expect(store.readCurrentBuffer(true)).toBeNull();

		edit('<p>repaired</p>');
		expect(controller.getRefusal()).toBeNull();
		expect(notices.dismiss).toHaveBeenCalledWith('id');
		expect(await store.flushSave()).toBe(true);
		expect(store.disk.get('a')).toBe('repaired\n');
	});

	it("file A's buffer is never flushed into file B", async () => {
		const { store, controller, edit } = setup({ a: 'alpha\n', b: 'beta\n' }, 'a');
		edit('<p>alpha typed</p>');
		store.switchTo('b');
		expect(controller.flushEditorBuffer(true)).toBe(false);
		expect(store.getState().currentContent).toBe('beta\n');
		await store.flushSave();
		expect(store.disk.get('b')).toBe('beta\n');
		expect(store.writes).toEqual([]);
	});
});
