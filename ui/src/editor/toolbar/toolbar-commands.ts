/**
 * What each formatting button does to the editor, and which buttons show as
 * pressed at the caret. The buttons themselves live in the toolbar component;
 * these functions only need the editor, so they are tested on a real one.
 */
import type { Editor } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';

export const TOOLBAR_KINDS = ['bold', 'italic', 'code', 'bullet', 'numbered', 'task', 'codeBlock', 'quote', 'rule', 'link', 'image'] as const;
export type ToolbarKind = (typeof TOOLBAR_KINDS)[number];

/** The buttons that show a pressed state. */
export const PRESSABLE = ['bold', 'italic', 'code', 'bullet', 'numbered', 'task', 'codeBlock', 'quote'] as const;
export type PressableKind = (typeof PRESSABLE)[number];
export type PressedStates = Record<PressableKind, boolean>;

const ACTIVE_NAME: Record<PressableKind, string> = {
	bold: 'bold',
	italic: 'italic',
	code: 'code',
	bullet: 'bulletList',
	numbered: 'orderedList',
	task: 'taskList',
	codeBlock: 'codeBlock',
	quote: 'blockquote'
};

/**
 * The pressed state of every button at the caret. A task list is itself a
 * bullet list to the framework's `isActive` only by name, so only the
 * innermost list counts for the list buttons.
 */
export function pressedStates(editor: Editor): PressedStates {
	const states = {} as PressedStates;
	const list = innermostList(editor);
	for (const kind of PRESSABLE) {
		if (kind === 'bullet' || kind === 'numbered' || kind === 'task') states[kind] = list === ACTIVE_NAME[kind];
		else states[kind] = editor.isActive(ACTIVE_NAME[kind]);
	}
	return states;
}

function innermostList(editor: Editor): string | null {
	const { $from } = editor.state.selection;
	for (let depth = $from.depth; depth > 0; depth--) {
		const name = $from.node(depth).type.name;
		if (name === 'bulletList' || name === 'orderedList' || name === 'taskList') return name;
	}
	return null;
}

function inEmptyParagraph(editor: Editor): boolean {
	const { selection } = editor.state;
	const parent = selection.$from.parent;
	return selection.empty && parent.type.name === 'paragraph' && parent.content.size === 0;
}

/** A new paragraph after the caret's paragraph, the caret in it; false when there is none to leave. */
function startParagraphAfter(editor: Editor): boolean {
	const { $from } = editor.state.selection;
	if ($from.parent.type.name !== 'paragraph') return false;
	const end = $from.end();
	return editor.chain().setTextSelection(end).splitBlock().run();
}

function toggleTask(editor: Editor): boolean {
	if (innermostList(editor) === 'taskList') return editor.chain().focus().liftListItem('taskItem').run();
	const { selection } = editor.state;
	if (!selection.empty || innermostList(editor) !== null || inEmptyParagraph(editor)) return editor.chain().focus().toggleTaskList().run();
	if (startParagraphAfter(editor) && editor.chain().focus().toggleTaskList().run()) return true;
	return editor.chain().focus().toggleTaskList().run();
}

function insertRule(editor: Editor): boolean {
	if (inEmptyParagraph(editor)) return editor.chain().focus().setHorizontalRule().run();
	const { $from } = editor.state.selection;
	if ($from.parent.isTextblock) {
		const end = $from.end();
		editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, end)));
	}
	return editor.chain().focus().setHorizontalRule().run();
}

/**
 * Runs one formatting button. Link and image open their dialogs in the page
 * and are not handled here (false). Each run writes its click and result rows
 * to the performance log.
 */
export function runToolbarCommand(editor: Editor, kind: ToolbarKind): boolean {
	if (editor.isDestroyed || !editor.isEditable) return false;
	perfRow(`toolbar-${kind}-clicked`);
	let ok = false;
	const chain = () => editor.chain().focus();
	switch (kind) {
		case 'bold':
			ok = chain().toggleBold().run();
			break;
		case 'italic':
			ok = chain().toggleItalic().run();
			break;
		case 'code':
			ok = chain().toggleCode().run();
			break;
		case 'bullet':
			ok = chain().toggleBulletList().run();
			break;
		case 'numbered':
			ok = chain().toggleOrderedList().run();
			break;
		case 'codeBlock':
			ok = chain().toggleCodeBlock().run();
			break;
		case 'quote':
			ok = chain().toggleBlockquote().run();
			break;
		case 'task':
			ok = toggleTask(editor);
			break;
		case 'rule':
			ok = insertRule(editor);
			break;
		default:
			ok = false;
	}
	perfRow(`toolbar-${kind}-result`, { ok });
	return ok;
}

/** A row of the page's performance log (the browser's own performance timeline). */
export function perfRow(name: string, detail?: Record<string, unknown>): void {
	try {
		performance.mark(name, detail ? { detail } : undefined);
	} catch {
		// The timeline is a diagnostic only.
	}
}
