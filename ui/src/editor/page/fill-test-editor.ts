/**
 * Page editors for the tests of a long note coming in: the later steps are
 * queued for the test to run, and every editor made is destroyed after it.
 */
import type { Editor } from '@tiptap/core';
import { markdownToEditorHtml } from '../../markdown';
import type { FillSizes } from './document-fill';
import { bindLoadedDocument, createPageEditor, createPageSerializer } from './editor-kit';

const editors: Editor[] = [];

/** Destroys the editors made since the last call (for `afterEach`). */
export function destroyFillEditors(): void {
	for (const editor of editors.splice(0)) editor.destroy();
	document.body.replaceChildren();
}

/** An editing page editor on `text`, bound to its parse, whose later steps run when the test says. */
export function openFilling(text: string, sizes: FillSizes | false) {
	const parse = markdownToEditorHtml(text);
	const steps: (() => void)[] = [];
	const events = { updates: 0, filled: 0 };
	const element = document.body.appendChild(document.createElement('div'));
	const editor = createPageEditor({
		element,
		html: parse.html,
		editable: true,
		fill: sizes,
		scheduleFill: (step) => steps.push(step),
		onUpdate: () => events.updates++,
		onFilled: () => events.filled++
	});
	editors.push(editor);
	const bound = bindLoadedDocument(editor, parse.html, parse.context, parse);
	/** Runs the next `count` steps (all of them by default). */
	const runSteps = (count = Infinity) => {
		for (let i = 0; i < count && steps.length; i++) steps.shift()!();
	};
	const save = () => createPageSerializer()(editor, parse.context);
	return { editor, element, parse, events, bound, runSteps, steps, save };
}
