import { afterEach, describe, expect, it, vi } from 'vitest';
import { Editor } from '@tiptap/core';
import { Slice } from '@tiptap/pm/model';
import { TextSelection } from '@tiptap/pm/state';
import { editorHtmlToMarkdown, markdownToEditorHtml, type EditorMarkdownContext } from '../../markdown';
import { editorExtensions } from '../extensions/editor-extensions';
import { createPastePlugin, type PastePorts } from './paste-plugin';
import { importedNoteText } from './markdown-import';
import type { ImageCodec } from './optimize-image';

const editors: Editor[] = [];
afterEach(() => {
	for (const e of editors.splice(0)) e.destroy();
	document.body.replaceChildren();
});

// Decoding fails here, so images pass through as they are: the bytes stored are the bytes pasted.
const noCodec: ImageCodec = { decode: async () => Promise.reject(new Error('no canvas in tests')) };

function setup(markdown: string, overrides: Partial<PastePorts> = {}) {
	const parsed = markdownToEditorHtml(markdown);
	let context: EditorMarkdownContext = parsed.context;
	const element = document.createElement('div');
	document.body.append(element);
	const editor = new Editor({ element, extensions: editorExtensions, content: parsed.html });
	editors.push(editor);
	const stored: [number[], string][] = [];
	const notices = { error: vi.fn(() => ''), info: vi.fn(() => ''), success: vi.fn(() => '') };
	const ports: PastePorts = {
		editor: () => editor,
		canStoreImages: () => true,
		storeImage: async (bytes, extension) => {
			stored.push([[...bytes], extension]);
			return { ok: true, relativeSrc: `plan.assets/img-1.${extension}` };
		},
		flush: () => true,
		getContext: () => context,
		setContext: (next) => (context = next),
		notices,
		codec: noCodec,
		...overrides
	};
	editor.registerPlugin(createPastePlugin(ports));
	const paste = (data: { text?: string; html?: string; files?: File[] }) => {
		const event = {
			clipboardData: {
				items: (data.files ?? []).map((f) => ({ kind: 'file', type: f.type, getAsFile: () => f })),
				getData: (type: string) => (type === 'text/plain' ? (data.text ?? '') : type === 'text/html' ? (data.html ?? '') : '')
			},
			preventDefault: vi.fn()
		} as unknown as ClipboardEvent;
		return editor.view.someProp('handlePaste', (f) => f(editor.view, event, Slice.empty)) ?? false;
	};
	const drop = (files: File[]) => {
		const event = { dataTransfer: { files, items: files.map((f) => ({ kind: 'file', type: f.type })) }, clientX: 0, clientY: 0, preventDefault: vi.fn() } as unknown as DragEvent;
		return editor.view.someProp('handleDrop', (f) => f(editor.view, event, Slice.empty, false)) ?? false;
	};
	const caretAtEnd = () => editor.commands.setTextSelection(editor.state.doc.content.size - 1);
	return { editor, paste, drop, stored, notices, caretAtEnd, save: () => editorHtmlToMarkdown(editor.getHTML(), context) };
}

describe('paste', () => {
	it('stores a pasted PNG with the same bytes and links it where the caret is', async () => {
		const { editor, paste, stored, save } = setup('Before.\n');
		editor.commands.setTextSelection(8);
		const png = new File([Uint8Array.of(137, 80, 78, 71, 1, 2, 3)], 'image.png', { type: 'image/png' });
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		expect(paste({ files: [png] })).toBe(true);
		await vi.waitFor(() => expect(save()).toBe('Before.![](plan.assets/img-1.png)\n'));
		expect(stored).toEqual([[[137, 80, 78, 71, 1, 2, 3], 'png']]);
	});

	it('an image of unknown type is refused with the reason', async () => {
		const { paste, notices, stored } = setup('Before.\n');
		expect(paste({ files: [new File([Uint8Array.of(1)], 'x.tiff', { type: 'image/tiff' })] })).toBe(true);
		await vi.waitFor(() => expect(notices.error).toHaveBeenCalledWith('Could not paste image: unsupported image type'));
		expect(stored).toEqual([]);
	});

	it('renders pasted Markdown through the note pipeline and saves it as written', () => {
		const { editor, paste, save } = setup('First.\n\n\n');
		editor.chain().setTextSelection(editor.state.doc.content.size).run();
		editor.commands.insertContentAt(editor.state.doc.content.size, '<p></p>');
		editor.commands.setTextSelection(editor.state.doc.content.size - 1);
		expect(paste({ text: '## Heading\n\n- one\n- two\n\n<!-- kept -->\n' })).toBe(true);
		expect(save()).toBe('First.\n\n## Heading\n\n- one\n- two\n\n<!-- kept -->\n');
	});

	it('leaves prose and anything inside code to the editor', () => {
		const { editor, paste } = setup('```\ncode here\n```\n\nText.\n');
		expect(paste({ text: 'just some words' })).toBe(false);
		editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, 3)));
		expect(paste({ text: '| a | b |\n|---|---|\n| 1 | 2 |\n# not a heading' })).toBe(false);
	});

	it('refuses Markdown when the pending edits cannot be converted first', () => {
		const { paste, save } = setup('Text.\n', { flush: () => false });
		expect(paste({ text: '# Title' })).toBe(true);
		expect(save()).toBe('Text.\n');
	});
});

describe('dropping a Markdown file', () => {
	const md = (text: string, name = 'dropped.md') => new File([text], name, { type: '' });

	it('fills an empty note with its text, and leaves a note with text alone', async () => {
		const taken: string[] = [];
		const empty = setup('', { importMarkdown: (text) => void taken.push(text) });
		expect(empty.drop([new File([Uint8Array.of(1)], 'a.png', { type: 'image/png' }), md('# Dropped\n')])).toBe(true);
		await vi.waitFor(() => expect(taken).toEqual(['# Dropped\n']));
		expect(empty.stored).toEqual([]);

		const full = setup('Text.\n', { importMarkdown: (text) => void taken.push(text), canStoreImages: () => false });
		expect(full.drop([md('# Other\n')])).toBe(false);
		expect(setup('', { importMarkdown: (text) => void taken.push(text) }).drop([md('x', 'notes.txt')])).toBe(false);
		expect(taken).toEqual(['# Dropped\n']);
	});

	it.each([
		['a note without front matter takes the file as it is', '', '---\na: 1\n---\n\n# T\n', '---\na: 1\n---\n\n# T\n'],
		["the note's own front matter stays over the dropped body", '---\nmine: 1\n---\n', '---\ntheirs: 2\n---\n# T\n', '---\nmine: 1\n---\n\n# T\n'],
		['the byte-order mark of the note is kept', '\uFEFF', '# T\n', '\uFEFF# T\n'],
		['no second byte-order mark', '\uFEFF', '\uFEFF# T\n', '\uFEFF# T\n']
	])('%s', (_name, current, dropped, expected) => {
		expect(importedNoteText(current, dropped)).toBe(expected);
	});
});
