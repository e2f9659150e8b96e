/** Reading the link at the caret and writing the link dialog's result into the editor. */
import { getMarkRange, type Editor } from '@tiptap/core';
import type { Mark } from '@tiptap/pm/model';

export interface LinkAtCaret {
	href: string | null;
	/** The link's range when the caret is inside one. */
	linkRange: { from: number; to: number } | null;
	selection: { from: number; to: number };
	selectedText: string;
}

export function readLinkAtCaret(editor: Editor): LinkAtCaret {
	const { state } = editor;
	const { from, to } = state.selection;
	const type = state.schema.marks.link;
	let linkRange: { from: number; to: number } | null = null;
	let href: string | null = null;
	if (type) {
		const $pos = state.doc.resolve(from);
		const range = getMarkRange($pos, type) ?? (from < to ? getMarkRange(state.doc.resolve(from + 1), type) : undefined);
		if (range) {
			linkRange = { from: range.from, to: range.to };
			const mark = state.doc.nodeAt(range.from)?.marks.find((m) => m.type === type);
			href = (mark?.attrs.href as string | undefined) ?? null;
		}
	}
	return { href, linkRange, selection: { from, to }, selectedText: state.doc.textBetween(from, to, ' ') };
}

const SCHEMES = /^(?:https?|mailto|tel|ftp|file|note):/i;

/** A link that names a file of the note's folder (no known scheme, not an anchor, not script). */
export function isInternalHref(href: string): boolean {
	const h = href.trim();
	return !!h && !SCHEMES.test(h) && !h.startsWith('#') && !/^\s*javascript:/i.test(h);
}

export interface LinkSubmit {
	href: string;
	text: string;
	at: LinkAtCaret;
}

function nonLinkMarks(editor: Editor, pos: number): readonly Mark[] {
	const node = editor.state.doc.nodeAt(pos);
	return (node?.marks ?? []).filter((m) => m.type.name !== 'link');
}

/** Writes the dialog's link; errors are logged and leave the document as it was. */
export function applyLink(editor: Editor, { href, text, at }: LinkSubmit): boolean {
	try {
		const { state } = editor;
		const type = state.schema.marks.link;
		if (!type) return false;
		const link = type.create({ href });
		if (at.linkRange) {
			const current = state.doc.textBetween(at.linkRange.from, at.linkRange.to, ' ');
			if (text && text !== current) {
				const marks = [...nonLinkMarks(editor, at.linkRange.from), link];
				editor.view.dispatch(state.tr.replaceWith(at.linkRange.from, at.linkRange.to, state.schema.text(text, marks)));
			} else {
				editor.view.dispatch(state.tr.removeMark(at.linkRange.from, at.linkRange.to, type).addMark(at.linkRange.from, at.linkRange.to, link));
			}
			return true;
		}
		const { from, to } = at.selection;
		if (from < to && text === at.selectedText) {
			editor.view.dispatch(state.tr.addMark(from, to, link));
			return true;
		}
		const marks = [...(from < to ? nonLinkMarks(editor, from) : state.doc.resolve(from).marks().filter((m) => m.type.name !== 'link')), link];
		editor.view.dispatch(state.tr.replaceWith(from, to, state.schema.text(text, marks)));
		return true;
	} catch (error) {
		console.error('Error inserting link:', error);
		return false;
	}
}

export function removeLink(editor: Editor, at: LinkAtCaret): void {
	const type = editor.state.schema.marks.link;
	if (!type || !at.linkRange) return;
	editor.view.dispatch(editor.state.tr.removeMark(at.linkRange.from, at.linkRange.to, type));
}
