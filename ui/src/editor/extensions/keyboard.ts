/** Keyboard behaviour around lists and headings, and the Save As shortcut left to the menu. */
import { Extension } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';

const LIST_TYPES = new Set(['bulletList', 'orderedList', 'taskList']);
const ITEM_TYPES = new Set(['listItem', 'taskItem']);

export const ListBackspace = Extension.create({
	name: 'listBackspace',
	addKeyboardShortcuts() {
		return {
			Backspace: () => {
				const { state } = this.editor;
				const { selection } = state;
				if (!selection.empty) return false;
				const $from = selection.$from;
				if ($from.parentOffset !== 0) return false;
				const item = $from.depth >= 2 ? $from.node($from.depth - 1) : null;
				// An empty item at its start leaves the list.
				if (item && ITEM_TYPES.has(item.type.name) && $from.parent.content.size === 0 && item.childCount === 1) {
					return this.editor.commands.liftListItem(item.type.name);
				}
				// An empty paragraph right after a list goes; the caret lands at the list's last text.
				if ($from.parent.type.name !== 'paragraph' || $from.parent.content.size !== 0) return false;
				const index = $from.index($from.depth - 1);
				if (index === 0) return false;
				const container = $from.node($from.depth - 1);
				const before = container.child(index - 1);
				if (!LIST_TYPES.has(before.type.name)) return false;
				const start = $from.before();
				const tr = state.tr.delete(start, $from.after());
				let end = start - 1;
				while (end > 0 && !tr.doc.resolve(end).parent.isTextblock) end--;
				tr.setSelection(TextSelection.near(tr.doc.resolve(end), -1));
				this.editor.view.dispatch(tr.scrollIntoView());
				return true;
			}
		};
	}
});

export const HeadingExit = Extension.create({
	name: 'headingExit',
	priority: 1000,
	addKeyboardShortcuts() {
		return {
			Enter: () => {
				const { state } = this.editor;
				const { selection } = state;
				const $from = selection.$from;
				if (!selection.empty || $from.parent.type.name !== 'heading') return false;
				if ($from.parentOffset !== $from.parent.content.size) return false;
				const after = $from.after();
				const tr = state.tr.insert(after, state.schema.nodes.paragraph!.create());
				tr.setSelection(TextSelection.create(tr.doc, after + 1));
				this.editor.view.dispatch(tr.scrollIntoView());
				return true;
			}
		};
	}
});

export const HeadingBackspace = Extension.create({
	name: 'headingBackspace',
	priority: 1000,
	addKeyboardShortcuts() {
		return {
			Backspace: () => {
				const { state } = this.editor;
				const { selection } = state;
				const $from = selection.$from;
				if (!selection.empty || $from.parent.type.name !== 'heading' || $from.parentOffset !== 0) return false;
				const index = $from.index($from.depth - 1);
				if (index === 0) return false;
				const before = $from.node($from.depth - 1).child(index - 1);
				if (before.type.name !== 'paragraph' || before.content.size !== 0) return false;
				const start = $from.before() - before.nodeSize;
				this.editor.view.dispatch(state.tr.delete(start, $from.before()).scrollIntoView());
				return true;
			}
		};
	}
});

export const SaveAsShortcut = Extension.create({
	name: 'saveAsShortcut',
	priority: 1000,
	addKeyboardShortcuts() {
		// Consumed without an editing action so the window's menu handles Save As.
		return { 'Mod-Shift-s': () => true };
	}
});
