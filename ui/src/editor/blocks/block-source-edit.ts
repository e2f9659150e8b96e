/**
 * Writing a preserved block's new source into the note: the note's context
 * takes the text exactly as typed, and every chip of that block is touched
 * so the save writes it afresh (and only it).
 */
import type { Editor } from '@tiptap/core';
import { durableBlockLabel, type EditorMarkdownContext } from '../../markdown';
import { parseTokenIds } from '../extensions/durable-block';

/** The source as the dialog shows it: the block without the line breaks that end it. */
export function shownSource(full: string): string {
	return full.replace(/\n+$/, '');
}

export type BlockSourceOutcome = 'saved' | 'unchanged' | 'stale';

export function applyBlockSource(editor: Editor, context: EditorMarkdownContext, id: number, opened: string, edited: string): BlockSourceOutcome {
	const full = context.durableBlocks.get(id);
	if (full === undefined || shownSource(full) !== opened) return 'stale';
	if (edited === opened) return 'unchanged';
	// The line ending that parted the block from what follows stays as it was.
	const trailing = full.slice(shownSource(full).length);
	context.durableBlocks.set(id, edited + trailing);
	const { tr } = editor.state;
	editor.state.doc.descendants((node, pos) => {
		if (node.type.name !== 'durableBlock') return true;
		const ids = parseTokenIds(node.attrs.tokenIds as string);
		if (!ids.includes(id)) return false;
		const label = ids.map((i) => durableBlockLabel(context.durableBlocks.get(i) ?? '', context.lossyHtmlBlockIds?.has(i) ?? false)).join(' + ');
		tr.setNodeMarkup(pos, undefined, { ...node.attrs, label });
		return false;
	});
	editor.view.dispatch(tr);
	return 'saved';
}
