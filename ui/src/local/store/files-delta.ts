/**
 * How one list of records became the next. A rename or a single save
 * replaces one record of tens of thousands; the lists and the tree derived
 * from the records ask what changed since the list they last saw and patch
 * their result instead of going over every record again.
 *
 * A step does not keep its previous list alive: whoever is many steps
 * behind, lost the trail, or sees a list written in one go, works it out
 * from scratch as before.
 */
import type { FileRecord } from '../types';

/** What happened to the records between two lists, by id. */
export interface FilesChange {
	/** Records replaced or added: the record as it was (undefined when added) and as it is now. */
	readonly changed: ReadonlyMap<string, { before: FileRecord | undefined; after: FileRecord }>;
	/** Records gone: as they were. */
	readonly removed: ReadonlyMap<string, FileRecord>;
}

interface Step {
	/** Held weakly: a list nobody holds any more ends the line of steps back from here. */
	previous: WeakRef<readonly FileRecord[]>;
	change: FilesChange;
}

/** How many steps back a change is traced before working it all out again is the cheaper way. */
const MAX_STEPS = 16;
const steps = new WeakMap<readonly FileRecord[], Step>();

/** Notes that `next` is `previous` with the given change (any list: the derived ones record theirs too). */
export function recordFilesStep(previous: readonly FileRecord[], next: readonly FileRecord[], change: FilesChange): void {
	if (previous === next) return;
	steps.set(next, { previous: new WeakRef(previous), change });
}

/**
 * The change from `from` to `to`, several steps folded into one; null when
 * `to` cannot be traced back to `from` (then everything must be looked at).
 */
export function filesChangeSince(from: readonly FileRecord[] | null | undefined, to: readonly FileRecord[]): FilesChange | null {
	if (from === null || from === undefined) return null;
	if (from === to) return { changed: new Map(), removed: new Map() };
	const path: FilesChange[] = [];
	for (let at: readonly FileRecord[] = to; at !== from; ) {
		const step = steps.get(at);
		const previous = step?.previous.deref();
		if (step === undefined || previous === undefined || path.length >= MAX_STEPS) return null;
		path.push(step.change);
		at = previous;
	}
	if (path.length === 1) return path[0] as FilesChange;
	const changed = new Map<string, { before: FileRecord | undefined; after: FileRecord }>();
	const removed = new Map<string, FileRecord>();
	for (let i = path.length - 1; i >= 0; i--) {
		const step = path[i] as FilesChange;
		for (const [id, entry] of step.changed) {
			const earlier = changed.get(id);
			const gone = removed.get(id);
			removed.delete(id);
			changed.set(id, { before: earlier !== undefined ? earlier.before : gone !== undefined ? gone : entry.before, after: entry.after });
		}
		for (const [id, record] of step.removed) {
			const earlier = changed.get(id);
			changed.delete(id);
			// Added and gone again within the span: nothing to patch.
			if (earlier !== undefined && earlier.before === undefined) continue;
			removed.set(id, earlier?.before ?? removed.get(id) ?? record);
		}
	}
	return { changed, removed };
}

/**
 * `files` with these records merged over the ones of the same id (in place)
 * or appended, and the ids in `removeIds` left out; the step is recorded.
 */
export function patchFiles(files: readonly FileRecord[], records: readonly FileRecord[], removeIds: ReadonlySet<string> = new Set()): FileRecord[] {
	const index = filesIndex(files);
	const changed = new Map<string, { before: FileRecord | undefined; after: FileRecord }>();
	const removed = new Map<string, FileRecord>();
	for (const id of removeIds) {
		const record = index.get(id);
		if (record !== undefined) removed.set(id, record);
	}
	for (const record of records) {
		if (removed.has(record.id)) continue;
		const before = changed.get(record.id)?.after ?? index.get(record.id);
		changed.set(record.id, { before: changed.get(record.id)?.before ?? before, after: before === undefined ? record : { ...before, ...record } });
	}
	const next = applyFilesChange(files, { changed, removed });
	recordFilesStep(files, next, { changed, removed });
	return next;
}

/** Lookup of a list's records by id. */
export interface FilesIndex {
	get(id: string): FileRecord | undefined;
	has(id: string): boolean;
}

interface Layered extends FilesIndex {
	readonly base: Map<string, FileRecord>;
	/** Records that differ from `base`: the record, or null when gone. */
	readonly over: Map<string, FileRecord | null>;
}

/** Past this many differences a list gets its own full map again. */
const OVERLAY_LIMIT = 256;
const indexes = new WeakMap<readonly FileRecord[], Layered>();

function layered(base: Map<string, FileRecord>, over: Map<string, FileRecord | null>): Layered {
	return {
		base,
		over,
		get(id) {
			const hit = over.get(id);
			return hit === null ? undefined : (hit ?? base.get(id));
		},
		has(id) {
			const hit = over.get(id);
			return hit === null ? false : hit !== undefined || base.has(id);
		}
	};
}

/**
 * The records of a list by id, kept per list. A list that is a recorded step
 * away from an indexed one shares that one's map and only notes what differs.
 */
export function filesIndex(files: readonly FileRecord[]): FilesIndex {
	const known = indexes.get(files);
	if (known !== undefined) return known;
	const step = steps.get(files);
	const before = step?.previous.deref();
	const previous = before === undefined ? undefined : indexes.get(before);
	let index: Layered;
	if (step !== undefined && previous !== undefined && previous.over.size + step.change.changed.size + step.change.removed.size <= OVERLAY_LIMIT) {
		const over = new Map(previous.over);
		for (const [id, entry] of step.change.changed) over.set(id, entry.after);
		for (const id of step.change.removed.keys()) over.set(id, null);
		index = layered(previous.base, over);
	} else {
		index = layered(new Map(files.map((file) => [file.id, file])), new Map());
	}
	indexes.set(files, index);
	return index;
}

/** The list after the change: changed records in their places, gone ones left out, new ones at the end. */
export function applyFilesChange(list: readonly FileRecord[], change: FilesChange): FileRecord[] {
	const next = withoutAndReplaced(list, change.changed, change.removed);
	for (const entry of change.changed.values()) if (entry.before === undefined) next.push(entry.after);
	return next;
}

function leaving(change: FilesChange): [string, FileRecord][] {
	const out: [string, FileRecord][] = [];
	for (const [id, entry] of change.changed) if (entry.before !== undefined) out.push([id, entry.before]);
	return out;
}

/**
 * A copy of the list with the given records (found by identity, which is
 * quick) replaced or left out; should a record not be where it should, the
 * list is gone through by id instead.
 */
function withoutAndReplaced(
	list: readonly FileRecord[],
	replace: ReadonlyMap<string, { before: FileRecord | undefined; after: FileRecord }>,
	remove: ReadonlyMap<string, FileRecord>
): FileRecord[] {
	const next = list.slice();
	const drop: number[] = [];
	for (const entry of replace.values()) {
		if (entry.before === undefined) continue;
		const at = next.indexOf(entry.before);
		if (at < 0) return byId(list, replace, remove);
		next[at] = entry.after;
	}
	for (const record of remove.values()) {
		const at = next.indexOf(record);
		if (at < 0) return byId(list, replace, remove);
		drop.push(at);
	}
	drop.sort((a, b) => b - a);
	for (const at of drop) next.splice(at, 1);
	return next;
}

function byId(
	list: readonly FileRecord[],
	replace: ReadonlyMap<string, { before: FileRecord | undefined; after: FileRecord }>,
	remove: ReadonlyMap<string, FileRecord>
): FileRecord[] {
	const next: FileRecord[] = [];
	for (const file of list) {
		if (remove.has(file.id)) continue;
		next.push(replace.get(file.id)?.after ?? file);
	}
	return next;
}

/**
 * A sorted list patched for a change of its source records: the touched
 * records leave, and those `keep` accepts go back in at their sorted place.
 * The result is what sorting the kept source records would give, provided
 * `order` is a total order.
 */
export function patchSorted(
	list: readonly FileRecord[],
	change: FilesChange,
	keep: (file: FileRecord) => boolean,
	order: (a: FileRecord, b: FileRecord) => number
): FileRecord[] {
	const next = withoutAndReplaced(list, new Map(), new Map([...change.removed, ...leaving(change)]));
	const incoming = [...change.changed.values()].map((entry) => entry.after).filter(keep).sort(order);
	for (const file of incoming) insertSorted(next, file, order);
	return next;
}

/** Puts the item into the sorted list after the ones that sort equal to it. */
export function insertSorted<T>(list: T[], item: T, order: (a: T, b: T) => number): void {
	let low = 0;
	let high = list.length;
	while (low < high) {
		const middle = (low + high) >>> 1;
		if (order(list[middle] as T, item) <= 0) low = middle + 1;
		else high = middle;
	}
	list.splice(low, 0, item);
}

/**
 * The change a filtered list saw when its source changed: records that were
 * or are kept, as `keep` judges them (it must judge as it did for the list).
 */
export function keptChange(change: FilesChange, keep: (file: FileRecord) => boolean): FilesChange {
	const changed = new Map<string, { before: FileRecord | undefined; after: FileRecord }>();
	const removed = new Map<string, FileRecord>();
	for (const [id, entry] of change.changed) {
		const was = entry.before !== undefined && keep(entry.before) ? entry.before : undefined;
		if (keep(entry.after)) changed.set(id, { before: was, after: entry.after });
		else if (was !== undefined) removed.set(id, was);
	}
	for (const [id, record] of change.removed) if (keep(record)) removed.set(id, record);
	return { changed, removed };
}
