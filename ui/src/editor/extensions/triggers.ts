/** The "[[" and "/data" triggers of the wikilink and data-block pickers. */
import { Plugin, PluginKey, type EditorState } from '@tiptap/pm/state';


function inCode(state: EditorState, pos: number): boolean {
	const $pos = state.doc.resolve(pos);
	if ($pos.parent.type.spec.code) return true;
	return $pos.marks().some((m) => m.type.name === 'code') || (state.storedMarks ?? []).some((m) => m.type.name === 'code');
}

function textBefore(state: EditorState, pos: number): string {
	const $pos = state.doc.resolve(pos);
	return $pos.parent.textBetween(0, $pos.parentOffset, undefined, '\uFFFC');
}

/** Typing "[" right after "[" outside code asks for the wikilink picker. */
export function wikiLinkTrigger(): Plugin {
	return new Plugin({
		key: new PluginKey('wikiLinkTrigger'),
		props: {
			handleTextInput: (view, from, _to, text) => {
				if (text !== '[' || inCode(view.state, from) || !textBefore(view.state, from).endsWith('[')) return false;
				queueMicrotask(() => view.dom.dispatchEvent(new CustomEvent('wikilink-suggest', { bubbles: true, detail: { from: from - 1, pos: from + 1 } })));
				return false;
			}
		}
	});
}

/** Typing the "a" of "/data" at a word start outside code asks for the data-block picker. */
export function dataBlockTrigger(): Plugin {
	return new Plugin({
		key: new PluginKey('dataBlockTrigger'),
		props: {
			handleTextInput: (view, from, _to, text) => {
				if (text !== 'a' || inCode(view.state, from) || !/(?:^|\s)\/dat$/.test(textBefore(view.state, from))) return false;
				queueMicrotask(() => view.dom.dispatchEvent(new CustomEvent('datablock-suggest', { bubbles: true, detail: { from: from - 4 } })));
				return false;
			}
		}
	});
}
