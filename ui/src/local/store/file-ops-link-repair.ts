/**
 * The link repair after a rename or move: the notes that may hold links to
 * or from the moved notes are found (the host's content registry narrows
 * them), read, rewritten with one write and one snapshot each, and what
 * could not be rewritten safely is named in one notice.
 */
import { invokeCommand } from '../../desktop/bridge';
import { rewriteLinksIntoMovedDir } from '../links/assets-links';
import { clearLinkExtractionCache } from '../links/link-extraction';
import { planLinkRepair, type LinkMove, type RepairPlan } from '../links/link-repair';
import { baseName, nativeParent } from '../backend/path-forms';
import { errorText } from './store-core';
import { filesIndex, type FilesIndex } from './files-delta';
import { replaceRecords, type FileOpsContext, type FolderMove } from './file-ops-context';
import type { FileRecord } from '../types';

export const LINK_REPAIR_INDEX_WAIT_MS = 3000;
const REPAIR_READERS = 8;

/**
 * Which of these notes may hold links; the rest need no reading. With
 * needles (in `linkNeedleForm`), only notes that also name one of them.
 */
export type LinkHolderFilter = (candidates: readonly { id: string; path: string }[], needles?: readonly string[] | null) => Promise<Set<string>>;

const MAX_NEEDLES = 400;

/** Names as the host compares them: lower case, "-" as a blank. */
export function linkNeedleForm(name: string): string {
	return name.toLowerCase().replace(/-/g, ' ');
}

/**
 * What a link to or from these notes must contain: their names without the
 * extension, before and after. Null (every note is read) when a name would
 * be written escaped or folded beyond what the host compares, or when there
 * are too many names for a substring test to pay.
 */
export function linkNeedles(names: readonly string[]): string[] | null {
	const out = new Set<string>();
	for (const name of names) {
		const stem = name.replace(/\.md$/i, '');
		if (stem.trim() === '' || /[^\x20-\x7e]|[%#<>()]/.test(stem)) return null;
		out.add(linkNeedleForm(stem).replace(/\s+/g, ' ').trim());
		if (out.size > MAX_NEEDLES) return null;
	}
	return [...out];
}

/** Asks the host's content registry, which reads the files itself; every note when it cannot answer. */
export const hostLinkHolders: LinkHolderFilter = async (candidates, needles) => {
	const all = new Set(candidates.map((entry) => entry.id));
	if (candidates.length === 0) return all;
	// Notes the search index already holds keep their entries (and the baselines search relies on).
	const known = await invokeCommand<{ id: string }[]>('local_search_baselines', { ids: [...all] });
	const indexed = new Set(known.ok && Array.isArray(known.value) ? known.value.map((entry) => entry.id) : []);
	const entries = candidates
		.filter((entry) => !indexed.has(entry.id))
		.map((entry) => ({ id: entry.id, path: entry.path, content: null, mtime: null, deferBaseline: true }));
	if (entries.length > 0) {
		const registered = await invokeCommand<number>('local_search_register', { entries });
		if (!registered.ok) return all;
	}
	const holders = await invokeCommand<string[]>('local_search_links', needles ? { ids: [...all], needles } : { ids: [...all] });
	return holders.ok && Array.isArray(holders.value) ? new Set(holders.value) : all;
};

function plural(n: number, one: string, many = `${one}s`): string {
	return n === 1 ? one : many;
}

/** "“a.md”" or "“a.md” and 2 more notes". */
function namedNotes(names: readonly string[]): string {
	const [first, ...rest] = names;
	if (first === undefined) return '';
	return rest.length === 0 ? `"${first}"` : `"${first}" and ${rest.length} more ${plural(rest.length, 'note')}`;
}

const isNoteTarget = (target: string) => /\.md$/i.test(target);

/**
 * Links into a folder that moved (a note's images, or a subfolder with its
 * files): added to the plan's rewrite of each note, so that a note gets one
 * write and one snapshot. The notes that moved with a subfolder have their
 * other relative links (to files, not notes) pointed back at the same
 * files. A link that cannot be rewritten safely, or would reach outside the
 * note's tracked folder, is counted with the links left as they were.
 */
function addFolderMoveRewrites(
	plan: RepairPlan,
	s: RepairScope,
	notes: readonly FileRecord[],
	texts: ReadonlyMap<string, string>,
	roots: ReadonlyMap<string, string | null>
): void {
	for (const note of notes) {
		const moved = s.movedIds.has(note.id);
		const now = moved ? s.afterById.get(note.id) : note;
		const dir = note.absolutePath === undefined ? null : nativeParent(note.absolutePath);
		const newNoteDir = now?.absolutePath === undefined ? null : nativeParent(now.absolutePath);
		const base = texts.get(note.id);
		if (dir === null || newNoteDir === null || base === undefined || now === undefined) continue;
		let change = plan.changes.find((entry) => entry.fileId === note.id);
		for (const move of s.folderMoves) {
			// A note's own images folder moved with it is the backend's to follow.
			if (moved ? move.withNotes !== true : move.folderId !== note.folderId) continue;
			const root = now.folderId === null ? undefined : (roots.get(now.folderId) ?? undefined);
			const oldRoot = note.folderId === null || note.folderId === now.folderId ? undefined : (roots.get(note.folderId) ?? undefined);
			const rewrite = rewriteLinksIntoMovedDir(change?.newContent ?? base, {
				dir,
				oldDir: move.oldDir,
				newDir: move.newDir,
				...(moved ? { newNoteDir } : {}),
				...(move.withNotes === true ? { skip: isNoteTarget } : {}),
				...(root === undefined ? {} : { root }),
				...(oldRoot === undefined ? {} : { oldRoot })
			});
			if (rewrite.kind === 'html-reference' || rewrite.kind === 'unverified') plan.failures.push({ sourceFileId: note.id, line: 0, reason: 'verification-failed' });
			if (rewrite.kind === 'rewrite' || rewrite.kind === 'none') {
				for (let n = 0; n < (rewrite.unsafe ?? 0); n++) plan.failures.push({ sourceFileId: note.id, line: 0, reason: 'unsafe-escaping-relative-link' });
			}
			if (rewrite.kind !== 'rewrite') continue;
			if (change === undefined) {
				change = { fileId: note.id, isRenamedSource: moved, baseContent: base, newContent: rewrite.content, rewriteCount: rewrite.changed };
				plan.changes.push(change);
			} else {
				change.newContent = rewrite.content;
				change.rewriteCount += rewrite.changed;
			}
		}
	}
}

/** The roots of the tracked folders that notes moved within or into. */
async function folderRoots(o: FileOpsContext, s: RepairScope): Promise<Map<string, string | null>> {
	const ids = new Set<string>();
	for (const move of s.folderMoves) ids.add(move.folderId);
	for (const move of s.moves) for (const id of [move.oldFile.folderId, move.newFile.folderId]) if (id !== null) ids.add(id);
	const roots = new Map<string, string | null>();
	for (const id of ids) roots.set(id, await o.backend.getFolderPath(id, '').catch(() => null));
	return roots;
}

async function readTexts(o: FileOpsContext, ids: readonly string[]): Promise<{ texts: Map<string, string>; failed: number }> {
	const texts = new Map<string, string>();
	let failed = 0;
	let next = 0;
	const reader = async () => {
		while (next < ids.length) {
			const id = ids[next++] as string;
			const read = await o.backend.readFile(id).catch(() => null);
			if (read === null || !read.stable) failed += 1;
			else texts.set(id, read.content);
		}
	};
	await Promise.all(Array.from({ length: Math.min(REPAIR_READERS, ids.length) }, reader));
	return { texts, failed };
}

/** What one link repair works from, taken when it starts. */
interface RepairScope {
	moves: readonly LinkMove<FileRecord>[];
	before: readonly FileRecord[];
	after: readonly FileRecord[];
	afterById: FilesIndex;
	movedIds: Set<string>;
	folderMoves: readonly FolderMove[];
	openId: string | null;
	/** The open note has text the disk does not: it is left alone. */
	openDirty: boolean;
	/** The editor handed its buffer over. */
	handedOver: boolean;
}

function repairScope(o: FileOpsContext, moves: readonly LinkMove<FileRecord>[], before: readonly FileRecord[], folderMoves: readonly FolderMove[]): RepairScope {
	const buffer = o.hooks.readCurrentBuffer();
	const state = o.core.state();
	const openId = state.currentFileId;
	const openDirty = openId !== null && (buffer === null || state.hasUnsavedChanges);
	const movedIds = new Set(moves.map((move) => move.oldFile.id));
	const after = state.files;
	const afterById = filesIndex(after);
	return { moves, before, after, afterById, movedIds, folderMoves, openId, openDirty, handedOver: buffer !== null };
}

/** The notes that may hold links to or from the moved ones, read, and the plan of their rewrites. */
async function planRepair(o: FileOpsContext, s: RepairScope): Promise<{ plan: RepairPlan; failed: number }> {
	const candidates = s.before.filter(
		(file) =>
			file.folderId !== null &&
			file.name.toLowerCase().endsWith('.md') &&
			file.status !== 'missing' &&
			!(s.openDirty && file.id === s.openId)
	);
	// Moved notes are read at their new place.
	const located = candidates
		.map((file) => ({ id: file.id, path: (s.movedIds.has(file.id) ? s.afterById.get(file.id)?.absolutePath : file.absolutePath) ?? '' }))
		.filter((entry) => entry.path !== '');
	const needles = linkNeedles([...s.moves.flatMap((move) => [move.oldFile.name, move.newFile.name]), ...s.folderMoves.map((move) => baseName(move.oldDir))]);
	const holders = await o.hooks.linkHolders(located, needles).catch(() => new Set(located.map((entry) => entry.id)));
	// A note without a known path was not asked about, and a moved note's own
	// relative links change with it: both are read.
	const asked = new Set(located.map((entry) => entry.id));
	const toRead = candidates.filter((file) => holders.has(file.id) || !asked.has(file.id) || s.movedIds.has(file.id));
	const { texts, failed } = await readTexts(o, toRead.map((file) => file.id));
	if (s.openDirty && s.openId !== null && s.handedOver) texts.set(s.openId, o.core.state().currentContent);
	const plan = await planLinkRepair(s.moves, s.before, s.after, { getContent: (id) => texts.get(id) }, {
		now: () => o.deps.clock.now(),
		yieldToPage: () => new Promise((resolve) => globalThis.setTimeout(resolve, 0))
	});
	if (s.folderMoves.length > 0) {
		// The open note with unsaved text is planned from its buffer too, so that its links are counted as left alone.
		const open = s.openDirty && s.handedOver && s.openId !== null ? filesIndex(s.before).get(s.openId) : undefined;
		addFolderMoveRewrites(plan, s, open === undefined ? toRead : [...toRead, open], texts, await folderRoots(o, s));
	}
	return { plan, failed };
}

/** Writes the plan's rewrites; the links left as they were, counted per note name. */
async function writeRepairs(o: FileOpsContext, plan: RepairPlan, openDirty: boolean, nameOf: (id: string) => string): Promise<Map<string, number>> {
	const { core, hooks, deps } = o;
	const skipped = new Map<string, number>();
	const skip = (id: string, count: number) => skipped.set(nameOf(id), (skipped.get(nameOf(id)) ?? 0) + count);
	for (const failure of plan.failures) skip(failure.sourceFileId, 1);
	for (const change of plan.changes) {
		const isOpen = change.fileId === core.state().currentFileId;
		if ((isOpen && openDirty) || change.baseContent.includes('\uFFFD')) {
			skip(change.fileId, change.rewriteCount);
			continue;
		}
		const written = await hooks.writeWithSnapshot(change.fileId, change.newContent, 'link-repair', { expected: change.baseContent, strict: true });
		if (!written.success) {
			skip(change.fileId, change.rewriteCount);
			continue;
		}
		const record = core.fileOf(change.fileId);
		if (record !== undefined) {
			replaceRecords(o, [{ ...record, lastModified: written.lastModified, contentModifiedAt: written.lastModified, lastSynced: deps.clock.now() }]);
		}
		try {
			await deps.mirror.pushFileChange(change.fileId, change.newContent);
		} catch (error) {
			core.log('mirror link-repair push failed:', errorText(error));
		}
		if (isOpen) {
			await hooks.reloadCurrentFile({ announce: false });
			if (core.state().currentContent !== change.newContent) skip(change.fileId, change.rewriteCount);
		}
	}
	return skipped;
}

function repairNotice(verb: 'rename' | 'move', plan: RepairPlan, skipped: ReadonlyMap<string, number>, failed: number, nameOf: (id: string) => string): string {
	const parts: string[] = [];
	const skippedCount = [...skipped.values()].reduce((sum, n) => sum + n, 0);
	if (skippedCount > 0) {
		parts.push(`${skippedCount} ${plural(skippedCount, 'link')} could not be updated automatically after the ${verb} — check ${namedNotes([...skipped.keys()])}`);
	}
	if (plan.retargeted.length > 0) {
		const names = [...new Set(plan.retargeted.map((entry) => nameOf(entry.sourceFileId)))];
		parts.push(`${plan.retargeted.length} ${plural(plan.retargeted.length, 'link')} may now point to a different note — check ${namedNotes(names)}`);
	}
	if (failed > 0) parts.push(`${failed} ${plural(failed, 'note')} could not be checked`);
	return parts.join('; ');
}

/**
 * The repair's first stretch goes over every record and sends the host
 * every note's path: it waits until the frame showing the rename and the
 * one after it are drawn (never long, should frames not come while the
 * window is hidden).
 */
function afterPaint(): Promise<void> {
	const frame = globalThis.requestAnimationFrame;
	if (typeof frame !== 'function') return Promise.resolve();
	return new Promise((resolve) => {
		const timer = globalThis.setTimeout(resolve, 150);
		const done = () => {
			globalThis.clearTimeout(timer);
			resolve();
		};
		frame(() => frame(() => globalThis.setTimeout(done, 0)));
	});
}

export async function runLinkRepair(
	o: FileOpsContext,
	moves: readonly LinkMove<FileRecord>[],
	before: readonly FileRecord[],
	verb: 'rename' | 'move',
	folderMoves: readonly FolderMove[] = []
): Promise<void> {
	if (moves.length === 0 && folderMoves.length === 0) return;
	try {
		await afterPaint();
		const scope = repairScope(o, moves, before, folderMoves);
		const { plan, failed } = await planRepair(o, scope);
		const nameOf = (id: string) => (scope.afterById.get(id) ?? before.find((file) => file.id === id))?.name ?? id;
		const skipped = await writeRepairs(o, plan, scope.openDirty, nameOf);
		const notice = repairNotice(verb, plan, skipped, failed, nameOf);
		if (notice !== '') o.core.notify(notice);
	} catch (error) {
		o.core.log('runLinkRepair failed:', errorText(error));
		o.core.notify(`Links could not be checked after the ${verb} — the ${verb} itself still succeeded`);
	} finally {
		clearLinkExtractionCache();
	}
}
