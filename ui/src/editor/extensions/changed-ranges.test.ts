import { afterEach, describe, expect, it } from 'vitest';
import type { Node as PmNode } from '@tiptap/pm/model';
import { closeTestEditors, openTestEditor } from '../test-editor';
import { nodesInRanges, type Range } from './changed-ranges';

afterEach(closeTestEditors);

// A table, a nested list, a quote and an empty paragraph: ranges in all of them and across them.
const NOTE = 'Before.\n\n| a | b |\n|---|---|\n| one | two |\n| three | four |\n\n- item\n  - nested **bold** end\n\n> quote\n\n<p></p>\n\nAfter.\n';

type Visitor = (node: PmNode, pos: number) => boolean | void;

/** What a walk of each range from the top of the document visits, each node once. */
function fromTheTop(doc: PmNode, ranges: readonly Range[], visit: Visitor): void {
	const seen = new Set<number>();
	for (const { from, to } of ranges) {
		doc.nodesBetween(from, to, (node, pos) => {
			if (seen.has(pos) && !node.isText) return true;
			seen.add(pos);
			return visit(node, pos);
		});
	}
}

function visits(walk: typeof nodesInRanges, doc: PmNode, ranges: readonly Range[], prune: (node: PmNode) => boolean): string[] {
	const out: string[] = [];
	walk(doc, ranges, (node, pos) => {
		out.push(`${node.type.name}@${pos}`);
		return !prune(node);
	});
	return out;
}

describe('walking the nodes in changed ranges from the deepest node holding them', () => {
	const prunes: [string, (node: PmNode) => boolean][] = [
		['descending everywhere', () => false],
		['stopping at tables', (node) => node.type.name === 'table'],
		['stopping at cells and list items', (node) => /tableCell|tableHeader|listItem/.test(node.type.name)],
		['stopping at textblocks', (node) => node.isTextblock]
	];
	it.each(prunes)('visits what a walk from the top visits, in its order, for every range (%s)', (_name, prune) => {
		const { editor } = openTestEditor(NOTE);
		const doc = editor.state.doc;
		const size = doc.content.size;
		for (let from = 0; from <= size; from++) {
			for (let to = from; to <= size; to++) {
				const ranges = [{ from, to }];
				expect(visits(nodesInRanges, doc, ranges, prune), `${from}-${to}`).toEqual(visits(fromTheTop, doc, ranges, prune));
			}
		}
	});

	it('visits a node that several ranges share once', () => {
		const { editor } = openTestEditor(NOTE);
		const doc = editor.state.doc;
		const size = doc.content.size;
		const groups: Range[][] = [
			[{ from: 12, to: 14 }, { from: 13, to: 20 }],
			[{ from: 20, to: 30 }, { from: 2, to: 40 }, { from: 25, to: 25 }],
			[{ from: size - 3, to: size }, { from: 0, to: 5 }]
		];
		for (const ranges of groups) expect(visits(nodesInRanges, doc, ranges, () => false)).toEqual(visits(fromTheTop, doc, ranges, () => false));
	});
});
