/**
 * The ranges of the new document that a group of transactions touched, so
 * plugins that repair the document look at what changed instead of walking a
 * whole note on every key.
 */
import type { Node as PmNode } from '@tiptap/pm/model';
import type { Transaction } from '@tiptap/pm/state';
import { Mapping } from '@tiptap/pm/transform';

export interface Range {
	from: number;
	to: number;
}

/** Touched ranges in the final document, widened to whole textblocks. */
export function touchedRanges(transactions: readonly Transaction[], doc: PmNode): Range[] {
	const all = new Mapping();
	const raw: { from: number; to: number; at: number }[] = [];
	for (const tr of transactions) {
		tr.steps.forEach((step, i) => {
			const at = all.maps.length;
			step.getMap().forEach((_oldStart, _oldEnd, newStart, newEnd) => raw.push({ from: newStart, to: newEnd, at: at + 1 }));
			// Mark and attribute steps move nothing, so their map is empty: take their own range.
			const s = step as unknown as { from?: unknown; to?: unknown; pos?: unknown };
			if (typeof s.from === 'number' && typeof s.to === 'number') raw.push({ from: s.from, to: s.to, at });
			else if (typeof s.pos === 'number') raw.push({ from: s.pos, to: s.pos + 1, at });
			all.appendMap(tr.mapping.maps[i]!);
		});
	}
	const size = doc.content.size;
	return raw.map(({ from, to, at }) => {
		const rest = all.slice(at);
		let a = Math.max(0, Math.min(size, rest.map(from, -1)));
		let b = Math.max(a, Math.min(size, rest.map(to, 1)));
		const $a = doc.resolve(a);
		const $b = doc.resolve(b);
		if ($a.parent.isTextblock) a = $a.start();
		if ($b.parent.isTextblock) b = $b.end();
		return { from: a, to: b };
	});
}

/**
 * Calls `visit` once for each node of the document that lies in one of the
 * ranges, in the order `nodesBetween` would. Each range is walked from the
 * deepest node holding all of it: a walk from the document's top steps
 * through every earlier sibling on the way down (in a cell of a table's
 * 2,500th row, the 2,499 rows before it), while the range's resolved
 * position, which the other plugins of the same transaction resolve too, is
 * cached on the document.
 */
export function nodesInRanges(doc: PmNode, ranges: readonly Range[], visit: (node: PmNode, pos: number) => boolean | void): void {
	const seen = new Set<number>();
	const once = (node: PmNode, pos: number) => {
		if (seen.has(pos) && !node.isText) return true;
		seen.add(pos);
		return visit(node, pos);
	};
	for (const { from, to } of ranges) {
		const $from = doc.resolve(from);
		const depth = $from.sharedDepth(to);
		// The nodes holding the range, outermost first, as `nodesBetween` visits them on its way down.
		let descend = true;
		for (let d = 1; d <= depth && descend; d++) descend = once($from.node(d), $from.before(d)) !== false;
		if (descend) $from.node(depth).nodesBetween(from - $from.start(depth), to - $from.start(depth), once, $from.start(depth));
	}
}
