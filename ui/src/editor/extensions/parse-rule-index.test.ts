import { afterEach, describe, expect, it } from 'vitest';
import { Editor } from '@tiptap/core';
import { DOMParser as PmDOMParser } from '@tiptap/pm/model';
import { markdownToEditorHtml, parseHtmlRoot } from '../../markdown';
import { ROUND_TRIP_CORPUS } from '../../markdown/round-trip-corpus';
import { editorExtensions } from './editor-extensions';
import { indexTagRules, selectorTag } from './parse-rule-index';
import { EDITOR_NOTES } from './test-notes';

const editors: Editor[] = [];
afterEach(() => {
	for (const editor of editors.splice(0)) editor.destroy();
});

function schemaParsers() {
	const editor = new Editor({ extensions: editorExtensions, content: '' });
	editors.push(editor);
	const indexed = PmDOMParser.fromSchema(editor.schema);
	// The same rules in a parser of their own, which nothing has indexed.
	return { editor, indexed, plain: new PmDOMParser(editor.schema, indexed.rules) };
}

describe('the parser index of tag rules', () => {
	it.each([
		['td', 'td'],
		['ul[data-type="taskList"]', 'ul'],
		['SPAN[data-pl-escape]', 'span'],
		['div.x#y', 'div'],
		['[data-type="x"]', null],
		['b, strong', null],
		['div > p', null],
		['*', null]
	])('binds %s to %s', (selector, tag) => expect(selectorTag(selector)).toBe(tag));

	const notes = [...Object.entries(ROUND_TRIP_CORPUS), ...Object.entries(EDITOR_NOTES)];
	it('parses every note into the same document as the rules tried in order', () => {
		const { indexed, plain } = schemaParsers();
		for (const [name, text] of notes) {
			const { html } = markdownToEditorHtml(text);
			expect(indexed.parse(parseHtmlRoot(html)).toJSON(), name).toEqual(plain.parse(parseHtmlRoot(html)).toJSON());
		}
	});

	it('keeps rule order among rules of one tag and rules for any tag, and skips past a rule that declined', () => {
		const { editor } = schemaParsers();
		const seen: string[] = [];
		const rules = [
			{ tag: 'p', node: 'paragraph', getAttrs: () => (seen.push('first p'), false as const) },
			{ tag: '[data-pick]', node: 'heading', attrs: { level: 2 } },
			{ tag: 'p', node: 'paragraph' }
		];
		const parser = new PmDOMParser(editor.schema, rules);
		indexTagRules(parser);
		const doc = parser.parse(parseHtmlRoot('<p data-pick="">a</p><p>b</p>'));
		expect(doc.toJSON().content.map((n: { type: string }) => n.type)).toEqual(['heading', 'paragraph']);
		expect(seen).toEqual(['first p', 'first p']);
	});

	it('is in place on the editor schema parser, so a table cell costs a test or two instead of one per rule', () => {
		const rows = Array.from({ length: 50 }, (_, i) => `<tr><td>a${i}</td><td>b${i}</td></tr>`).join('');
		const editor = new Editor({ extensions: editorExtensions, content: '' });
		editors.push(editor);
		const matches = Element.prototype.matches;
		let tests = 0;
		Element.prototype.matches = function (this: Element, selector: string) {
			tests++;
			return matches.call(this, selector);
		} as typeof matches;
		try {
			editor.commands.setContent(`<table><tbody>${rows}</tbody></table>`, { emitUpdate: false });
		} finally {
			Element.prototype.matches = matches;
		}
		expect(editor.state.doc.firstChild?.childCount).toBe(50);
		// 150 cells and rows, a table and its body: in rule order alone that is thousands of tests.
		expect(tests).toBeLessThan(800);
	});
});
