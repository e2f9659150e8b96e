/**
 * Toolbars over the editor's code blocks: the language (a picker while the
 * editor is editable) and a copy button. They live in one container beside
 * the editable content, never inside it, so the document never sees them;
 * they follow their blocks on every change of blocks, scroll and resize (one
 * update per animation frame).
 */
import type { Editor } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import type { Transaction } from '@tiptap/pm/state';
import { ReplaceStep } from '@tiptap/pm/transform';
import { CODE_BLOCK_LANGUAGES, codeCopyButton, codeCopyText, codeLanguageLabel, type ClipboardWriter } from '../enhance';

const KNOWN = new Set(CODE_BLOCK_LANGUAGES.map((entry) => entry.value));

/** The language a code block shows: its own attribute, else its `language-` class, else a known class, else plain text. */
export function editingCodeLanguage(pre: Element, node: PmNode | null): string {
	const own = (node?.attrs.language as string | null | undefined) ?? pre.getAttribute('data-language');
	if (own && own !== 'null') return own;
	const classes = [...pre.classList, ...(pre.querySelector('code')?.classList ?? [])];
	const fromClass = classes.find((c) => c.startsWith('language-'))?.slice('language-'.length);
	if (fromClass) return fromClass;
	return classes.find((c) => KNOWN.has(c)) ?? 'plaintext';
}

/** The editing copy: the code trimmed, without a leading fence line with a language or a trailing fence. */
export function editingCopyText(code: string): string {
	return codeCopyText(code.trim()).trim();
}

/**
 * True when `tr` changes no code block's place, language or presence: it
 * changes nothing, or only the text inside one paragraph, heading or code
 * block per step. Toolbars then stay as they are; a block moved because the
 * edited text took a line more or less is caught by the editor's resize.
 */
export function leavesToolbarsInPlace(tr: Transaction): boolean {
	if (!tr.docChanged) return true;
	return tr.steps.every((step, i) => {
		if (!(step instanceof ReplaceStep) || step.slice.openStart || step.slice.openEnd) return false;
		let inline = true;
		step.slice.content.forEach((node) => (inline &&= node.isInline));
		if (!inline) return false;
		const before = tr.docs[i] as PmNode;
		const $from = before.resolve(step.from);
		return $from.parent.isTextblock && $from.sameParent(before.resolve(step.to));
	});
}

/** Top-level blocks before and after the screen whose code blocks get their toolbars ready. */
const NEAR_BLOCKS = 40;

interface Entry {
	toolbar: HTMLDivElement;
	label: HTMLButtonElement;
}

export function attachCodeBlockToolbars(editor: Editor, write?: ClipboardWriter): () => void {
	const view = editor.view;
	const doc = view.dom.ownerDocument;
	const container = doc.createElement('div');
	container.className = 'code-block-toolbar-container';
	// A positioned box of no size: the toolbars are placed from its corner, whatever
	// the nearest positioned ancestor of the editor is.
	Object.assign(container.style, { position: 'absolute', left: '0', top: '0', width: '0', height: '0', pointerEvents: 'none' });
	view.dom.parentElement?.append(container);
	const entries = new Map<HTMLElement, Entry>();
	let menu: HTMLDivElement | null = null;
	let frame = 0;

	const codeBlockAt = (pre: HTMLElement): { pos: number; node: PmNode } | null => {
		let inside: number;
		try {
			inside = view.posAtDOM(pre, 0);
		} catch {
			return null;
		}
		const $pos = view.state.doc.resolve(Math.min(inside, view.state.doc.content.size));
		for (let depth = $pos.depth; depth > 0; depth--) {
			const node = $pos.node(depth);
			if (node.type.name === 'codeBlock') return { pos: $pos.before(depth), node };
		}
		const after = $pos.nodeAfter;
		return after?.type.name === 'codeBlock' ? { pos: $pos.pos, node: after } : null;
	};

	/** True for the markup of a code block itself (not a `pre` some other node draws). */
	const isCodeBlockDom = (pre: HTMLElement): boolean => {
		const found = codeBlockAt(pre);
		return found !== null && view.nodeDOM(found.pos) === pre;
	};

	const closeMenu = () => {
		menu?.remove();
		menu = null;
	};

	const openMenu = (pre: HTMLElement, anchor: HTMLButtonElement) => {
		closeMenu();
		const found = codeBlockAt(pre);
		if (!found) return;
		const current = editingCodeLanguage(pre, found.node);
		const list = doc.createElement('div');
		list.className = 'code-block-language-menu';
		list.setAttribute('role', 'menu');
		for (const entry of CODE_BLOCK_LANGUAGES) {
			const item = doc.createElement('button');
			item.type = 'button';
			item.setAttribute('role', 'menuitemradio');
			item.setAttribute('aria-checked', String(entry.value === current));
			item.className = entry.value === current ? 'active' : '';
			item.textContent = entry.label;
			item.addEventListener('click', (event) => {
				event.preventDefault();
				closeMenu();
				const target = codeBlockAt(pre);
				if (!target || !editor.isEditable) return;
				view.dispatch(view.state.tr.setNodeMarkup(target.pos, undefined, { ...target.node.attrs, language: entry.value }));
			});
			list.append(item);
		}
		anchor.parentElement?.append(list);
		menu = list;
	};

	const entryFor = (pre: HTMLElement): Entry => {
		const known = entries.get(pre);
		if (known) return known;
		const toolbar = doc.createElement('div');
		toolbar.className = 'code-block-toolbar';
		toolbar.style.position = 'absolute';
		toolbar.style.pointerEvents = 'auto';
		// The editor keeps its caret and selection while the toolbar is used.
		toolbar.addEventListener('mousedown', (event) => event.preventDefault());
		const label = doc.createElement('button');
		label.type = 'button';
		label.className = 'code-block-language-btn';
		label.setAttribute('aria-haspopup', 'menu');
		label.addEventListener('click', (event) => {
			event.preventDefault();
			if (!editor.isEditable) return;
			if (menu && menu.parentElement === toolbar) closeMenu();
			else openMenu(pre, label);
		});
		const copy = codeCopyButton(doc, () => editingCopyText(pre.querySelector('code')?.textContent ?? pre.textContent ?? ''), write);
		toolbar.append(label, copy);
		container.append(toolbar);
		const entry = { toolbar, label };
		entries.set(pre, entry);
		return entry;
	};

	/**
	 * The code blocks among the top-level blocks around the screen, found from
	 * the document rather than by a walk of the whole page and a measure of every
	 * block (which cost a note with a thousand code blocks a layout per key);
	 * null when the view cannot place the screen (nothing laid out).
	 */
	const blocksNearScreen = (screen: number): HTMLElement[] | null => {
		const box = view.dom.getBoundingClientRect();
		const top = Math.max(box.top, 0);
		const bottom = Math.min(box.bottom, screen);
		if (!(box.width > 0) || !(box.height > 0)) return null;
		if (bottom <= top) return [];
		const left = box.left + box.width / 2;
		let first: number;
		let last: number;
		try {
			const from = view.posAtCoords({ left, top: top + 1 });
			const to = view.posAtCoords({ left, top: bottom - 1 });
			if (!from || !to) return null;
			const state = view.state.doc;
			first = state.resolve(Math.min(from.pos, state.content.size)).index(0);
			last = state.resolve(Math.min(to.pos, state.content.size)).index(0);
		} catch {
			return null;
		}
		const topLevel = view.state.doc;
		const start = Math.max(0, first - NEAR_BLOCKS);
		const end = Math.min(topLevel.childCount, last + NEAR_BLOCKS + 1);
		let pos = 0;
		for (let i = 0; i < start; i++) pos += topLevel.child(i).nodeSize;
		const found: HTMLElement[] = [];
		for (let i = start; i < end; i++) {
			const child = topLevel.child(i);
			const code = child.type.name === 'codeBlock';
			const dom = code || !(child.isTextblock || child.isAtom) ? view.nodeDOM(pos) : null;
			if (dom instanceof HTMLElement) {
				if (code) {
					if (dom.tagName === 'PRE') found.push(dom);
				} else {
					// The code blocks inside a list, quote or table, found through its markup: a walk of
					// its nodes visits every cell of a long table, most of a frame at 5,000 rows.
					for (const pre of dom.getElementsByTagName('pre')) if (isCodeBlockDom(pre)) found.push(pre);
				}
			}
			pos += child.nodeSize;
		}
		return found;
	};

	const sync = () => {
		frame = 0;
		if (editor.isDestroyed) return;
		const screen = doc.defaultView?.innerHeight ?? 1000;
		const candidates = blocksNearScreen(screen) ?? [...view.dom.querySelectorAll<HTMLElement>('pre')];
		const blocks = new Set(candidates.filter((pre) => !pre.closest('[data-durable-block]')));
		for (const [pre, entry] of entries) {
			if (blocks.has(pre)) continue;
			entry.toolbar.remove();
			entries.delete(pre);
		}
		const origin = container.getBoundingClientRect();
		for (const pre of blocks) {
			const entry = entryFor(pre);
			const box = pre.getBoundingClientRect();
			// Blocks a screen or more away keep their toolbar hidden and cost no lookup.
			const near = box.bottom > -screen && box.top < 2 * screen;
			entry.toolbar.style.display = near ? '' : 'none';
			if (!near) continue;
			const language = editingCodeLanguage(pre, codeBlockAt(pre)?.node ?? null);
			const text = codeLanguageLabel(language);
			if (entry.label.textContent !== text) entry.label.textContent = text;
			entry.label.disabled = !editor.isEditable;
			entry.toolbar.style.transform = `translate(${box.right - origin.left - 6}px, ${box.top - origin.top + 5}px) translateX(-100%)`;
		}
	};

	const schedule = () => {
		if (frame || typeof requestAnimationFrame !== 'function') return;
		frame = requestAnimationFrame(sync);
	};

	const onDocumentDown = (event: MouseEvent) => {
		if (menu && !menu.parentElement?.contains(event.target as Node)) closeMenu();
	};

	// Not on every key: finding the blocks on the screen costs two hit tests and a layout.
	const onTransaction = ({ transaction }: { transaction: Transaction }) => {
		if (!leavesToolbarsInPlace(transaction)) schedule();
	};
	editor.on('transaction', onTransaction);
	// Switching editing on or off is no transaction, but an update without a change; an update with
	// one was seen as its transaction.
	const onUpdate = ({ transaction }: { transaction: Transaction }) => {
		if (!transaction.docChanged) schedule();
	};
	editor.on('update', onUpdate);
	doc.addEventListener('scroll', schedule, true);
	doc.addEventListener('mousedown', onDocumentDown, true);
	const win = doc.defaultView;
	win?.addEventListener('resize', schedule);
	const resizes = typeof ResizeObserver === 'function' ? new ResizeObserver(schedule) : null;
	resizes?.observe(view.dom);
	// On the next frame: a note just loaded is then laid out once, for its first paint.
	schedule();

	const detach = () => {
		if (frame) cancelAnimationFrame(frame);
		editor.off('transaction', onTransaction);
		editor.off('update', onUpdate);
		editor.off('destroy', detach);
		doc.removeEventListener('scroll', schedule, true);
		doc.removeEventListener('mousedown', onDocumentDown, true);
		win?.removeEventListener('resize', schedule);
		resizes?.disconnect();
		container.remove();
	};
	editor.on('destroy', detach);
	return detach;
}
