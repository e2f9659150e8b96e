/**
 * The editing surface's extension list, in registration order. The framework's
 * default set supplies paragraphs, quotes, bullet lists, rules, hard breaks,
 * bold, italic, strike and history; its code block, code mark, heading,
 * ordered list and link are replaced by the program's own versions below, and
 * the parts that would change a document on load (the trailing empty
 * paragraph) are left out, so opening a note never rewrites it.
 */
import type { AnyExtension } from '@tiptap/core';
import StarterKit from '@tiptap/starter-kit';
import BaseHardBreak from '@tiptap/extension-hard-break';
import {
	AuthoredEscape,
	CellCheckbox,
	CheckboxSource,
	CodeMark,
	FootnoteReference,
	InlineHtmlComment,
	InlineMath,
	MarkdownImage,
	WikiLink
} from './inline-nodes';
import { DataBlockNode } from './data-block-node';
import { DurableBlock } from './durable-block';
import { HeadingBackspace, HeadingExit, ListBackspace, SaveAsShortcut } from './keyboard';
import { AnchoredHeading, CodeBlock, LinkMark, OrderedList, Table, TableCell, TableHeader, TableRow, TaskItem, TaskList } from './block-nodes';
import { CodePaste, CustomCursor, SearchHighlight } from './decorations';
import { EditorLayout } from './layout-containment';
import { BlockWindowing } from './block-window';
import { ParseRuleIndex } from './parse-rule-index';

/**
 * An empty paragraph arrives as `<p><br></p>`; that break only keeps the line
 * open, so the paragraph loads empty and typing into it adds no hard break.
 */
const HardBreak = BaseHardBreak.extend({
	parseHTML() {
		return [
			{
				tag: 'br',
				getAttrs: (el) => {
					const parent = el.parentElement;
					return parent?.tagName === 'P' && [...parent.childNodes].every((c) => c === el || (c.nodeType === 3 && !(c.textContent ?? '').trim())) ? false : null;
				}
			}
		];
	}
});

/** The framework's default set, without what the program replaces. */
export const defaultExtensions: AnyExtension[] = [
	StarterKit.configure({
		codeBlock: false,
		code: false,
		heading: false,
		orderedList: false,
		link: false,
		underline: false,
		trailingNode: false,
		hardBreak: false
	}),
	HardBreak
];

/** The program's 27 extensions, in the order the editor registers them. */
export const programExtensions: AnyExtension[] = [
	WikiLink,
	CellCheckbox,
	DataBlockNode,
	MarkdownImage,
	ListBackspace,
	OrderedList,
	HeadingExit,
	HeadingBackspace,
	AnchoredHeading,
	Table,
	TableRow,
	TableCell,
	TableHeader,
	CodeBlock,
	TaskList,
	TaskItem,
	LinkMark,
	SearchHighlight,
	CustomCursor,
	DurableBlock,
	CodePaste,
	InlineHtmlComment,
	AuthoredEscape,
	FootnoteReference,
	CodeMark,
	InlineMath,
	SaveAsShortcut
];

/**
 * Everything the editor registers: the default set, the program's list, the
 * `checkboxSource` attribute that tables, quotes and lists carry, the
 * style that keeps each key's layout inside the block it changed, the
 * window that leaves a long note's far blocks undrawn, and the
 * parser's index of its rules by tag name.
 */
export const editorExtensions: AnyExtension[] = [...defaultExtensions, ...programExtensions, CheckboxSource, EditorLayout, BlockWindowing, ParseRuleIndex];
