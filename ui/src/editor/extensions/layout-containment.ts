/**
 * Keeps each key in a long note from laying out the whole note again. The
 * task item's checkbox comes with a visually hidden copy of its label,
 * positioned absolutely; every positioned box gets a layer of its own, and
 * with thousands of task items in a long note the web view places and walks
 * all of them on every key. The checkbox already carries the same words as its
 * accessible name, so the copy is not drawn at all.
 */
import { Extension, createStyleTag } from '@tiptap/core';

export const EDITOR_LAYOUT_CSS = `
.tiptap li[data-type="taskItem"] > label > span,
.tiptap li.task-list-item > label > span {
	display: none;
}
`;

export const EditorLayout = Extension.create({
	name: 'editorLayout',
	onBeforeCreate() {
		if (typeof document !== 'undefined' && document.head) createStyleTag(EDITOR_LAYOUT_CSS, undefined, 'editor-layout');
	}
});
