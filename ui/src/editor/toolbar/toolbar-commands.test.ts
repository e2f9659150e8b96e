import { afterEach, describe, expect, it } from 'vitest';
import type { Editor } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';
import { closeTestEditors, openTestEditor, selectWord } from '../test-editor';
import { pressedStates, runToolbarCommand, type PressableKind, type ToolbarKind } from './toolbar-commands';

afterEach(closeTestEditors);
const open = openTestEditor;
const select = (editor: Editor, word: string, caret = false) => selectWord(editor, word, caret ? 0 : undefined);

describe('toolbar commands', () => {
	it.each<[string, ToolbarKind, string, string]>([
		['bold on a word', 'bold', 'beta', 'Alpha **beta** gamma.\n\nSecond paragraph.\n'],
		['italic on a word', 'italic', 'beta', 'Alpha *beta* gamma.\n\nSecond paragraph.\n'],
		['inline code on a word', 'code', 'beta', 'Alpha `beta` gamma.\n\nSecond paragraph.\n'],
		['a quote around the paragraph', 'quote', 'beta', '> Alpha beta gamma.\n\nSecond paragraph.\n'],
		['a bullet list from the paragraph', 'bullet', 'beta', '- Alpha beta gamma.\n\nSecond paragraph.\n'],
		['a numbered list from the paragraph', 'numbered', 'beta', '1. Alpha beta gamma.\n\nSecond paragraph.\n']
	])('%s changes only that text', (_name, kind, word, expected) => {
		const { editor, save } = open('Alpha beta gamma.\n\nSecond paragraph.\n');
		select(editor, word);
		expect(runToolbarCommand(editor, kind)).toBe(true);
		expect(save()).toBe(expected);
	});

	it('turns a task into a plain item again, and a caret in text into a new task below', () => {
		const { editor, save } = open('Alpha beta.\n');
		select(editor, 'beta', true);
		expect(runToolbarCommand(editor, 'task')).toBe(true);
		expect(save()).toBe('Alpha beta.\n\n- [ ]\n');
		expect(pressedStates(editor).task).toBe(true);
		expect(runToolbarCommand(editor, 'task')).toBe(true);
		expect(pressedStates(editor).task).toBe(false);
	});

	it('puts a rule after the paragraph, not inside it', () => {
		const { editor, save } = open('Alpha beta.\n\nNext.\n');
		select(editor, 'Alpha', true);
		expect(runToolbarCommand(editor, 'rule')).toBe(true);
		expect(save()).toMatch(/^Alpha beta\.\n\n(---|\*\*\*|___)\n\n/);
	});

	it('does nothing on a read-only editor', () => {
		const { editor, save } = open('Alpha beta.\n');
		editor.setEditable(false);
		select(editor, 'beta');
		expect(runToolbarCommand(editor, 'bold')).toBe(false);
		expect(save()).toBe('Alpha beta.\n');
	});
});

describe('pressed states', () => {
	it.each<[string, string, PressableKind[]]>([
		['plain text', 'Alpha beta.\n', []],
		['bold text', 'Alpha **beta**.\n', ['bold']],
		['italic inside bold', 'Alpha ***beta***.\n', ['bold', 'italic']],
		['inline code', 'Alpha `beta`.\n', ['code']],
		['a bullet item', '- Alpha beta.\n', ['bullet']],
		['a numbered item', '1. Alpha beta.\n', ['numbered']],
		['a task, which is not also a bullet', '- [ ] Alpha beta.\n', ['task']],
		['a bullet inside a numbered list counts as the inner list', '1. one\n   - Alpha beta.\n', ['bullet']],
		['a quote', '> Alpha beta.\n', ['quote']],
		['a code block', '```\nAlpha beta.\n```\n', ['codeBlock']]
	])('%s', (_name, markdown, expected) => {
		const { editor } = open(markdown);
		select(editor, 'beta', true);
		// Inside a mark the caret sits after its first character.
		const pos = editor.state.selection.from + 1;
		editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, pos)));
		const states = pressedStates(editor);
		expect(Object.entries(states).filter(([, on]) => on).map(([kind]) => kind).sort()).toEqual([...expected].sort());
	});
});
