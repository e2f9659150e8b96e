/**
 * The rewrites that keep links working after notes were renamed or moved
 * inside the program: each link that reached a moved note is pointed at its
 * new place, written the way it was written (wikilink as the shortest name
 * that still resolves, relative link as a relative path, its heading, label
 * and escaping kept). Pure over the records and texts it is given; the
 * store writes the plan.
 */
import { extractLinks, setLinkExtractionCacheCapacity, type LinkCandidate, type LinkExtraction } from './link-extraction';
import { createLinkResolver, hrefClimbsOut, normalizeLinkText, type LinkResolver, type LinkTarget } from './link-resolution';

export type RepairFailureReason =
	| 'could-not-be-placed'
	| 'ambiguous-position'
	| 'overlapping-range'
	| 'verification-failed'
	| 'unsafe-escaping-relative-link'
	| 'unresolvable-wikilink'
	| 'unsafe-wikilink-target'
	| 'cross-folder-relative-link';

export interface RepairChange {
	fileId: string;
	isRenamedSource: boolean;
	baseContent: string;
	newContent: string;
	rewriteCount: number;
}

export interface RepairPlan {
	changes: RepairChange[];
	failures: { sourceFileId: string; line: number; reason: RepairFailureReason }[];
	retargeted: { sourceFileId: string; line: number }[];
}

export interface LinkMove<F extends LinkTarget> {
	oldFile: F;
	newFile: F;
}

interface Edit {
	start: number;
	end: number;
	text: string;
	line: number;
	kind: LinkCandidate['kind'];
	/** The note the rewritten link must reach; null for a destination outside the folder. */
	targetId: string | null;
	heading: string | null;
}

const YIELD_EVERY_FILES = 50;
const YIELD_EVERY_MS = 50;

const isMd = (name: string) => name.toLowerCase().endsWith('.md');
const depthOf = (relativePath: string) => relativePath.split('/').length - 1;
const stripMd = (name: string) => (isMd(name) ? name.slice(0, -3) : name);

function encodeSegment(segment: string, angle: boolean): string {
	let out = segment.replace(/%/g, '%25').replace(/#/g, '%23');
	if (angle) return out.replace(/>/g, '%3E');
	out = out.replace(/\s/g, (c) => encodeURIComponent(c)).replace(/</g, '%3C').replace(/>/g, '%3E');
	return out.replace(/\(/g, '%28').replace(/\)/g, '%29');
}

/** The relative destination from one note to another of the same folder. */
export function relativeDestination(fromRelativePath: string, toRelativePath: string, keepDotSlash: boolean, angle: boolean): string {
	const from = fromRelativePath.split('/').slice(0, -1);
	const to = toRelativePath.split('/');
	let common = 0;
	while (common < from.length && common < to.length - 1 && from[common] === to[common]) common++;
	const up = from.length - common;
	const rest = to.slice(common).map((segment) => encodeSegment(segment, angle));
	if (up > 0) return '../'.repeat(up) + rest.join('/');
	return (keepDotSlash ? './' : '') + rest.join('/');
}

function applyEdits(text: string, edits: readonly Edit[]): string {
	let out = text;
	for (const edit of [...edits].sort((a, b) => b.start - a.start)) out = out.slice(0, edit.start) + edit.text + out.slice(edit.end);
	return out;
}

function resolveCandidate<F extends LinkTarget>(
	resolver: LinkResolver<F>,
	note: Pick<F, 'folderId' | 'relativePath'>,
	kind: LinkCandidate['kind'],
	targetText: string
): F | null {
	return kind === 'wikilink' ? resolver.wikilink(targetText, note.folderId) : resolver.relativeMarkdown(note, targetText);
}

/** Keeps the edits the re-read text confirms: a link at the new place that reaches the intended note. */
function verifiedEdits<F extends LinkTarget>(text: string, edits: readonly Edit[], after: LinkResolver<F>, noteAfter: F): Edit[] {
	const rewritten = applyEdits(text, edits);
	const found = extractLinks(rewritten)?.candidates ?? [];
	const byStart = new Map(found.map((candidate) => [candidate.charStart, candidate]));
	const ordered = [...edits].sort((a, b) => a.start - b.start);
	const accepted: Edit[] = [];
	let shift = 0;
	for (const edit of ordered) {
		const candidate = byStart.get(edit.start + shift);
		shift += edit.text.length - (edit.end - edit.start);
		if (candidate === undefined || candidate.kind !== edit.kind || (candidate.heading ?? null) !== edit.heading) continue;
		if (edit.targetId === null) {
			if (hrefClimbsOut(noteAfter.relativePath, candidate.targetText)) accepted.push(edit);
			continue;
		}
		if (resolveCandidate(after, noteAfter, candidate.kind, candidate.targetText)?.id === edit.targetId) accepted.push(edit);
	}
	return accepted;
}

/** What the repair of one note works with: the resolvers before and after, and where its findings go. */
interface NoteRepair<F extends LinkTarget> {
	note: F;
	noteAfter: F;
	noteMove: LinkMove<F> | undefined;
	moved: ReadonlyMap<string, LinkMove<F>>;
	before: LinkResolver<F>;
	after: LinkResolver<F>;
	afterById: ReadonlyMap<string, F>;
	plan: RepairPlan;
	fail(line: number, reason: RepairFailureReason): void;
}

export async function planLinkRepair<F extends LinkTarget>(
	moves: readonly LinkMove<F>[],
	filesBefore: readonly F[],
	filesAfter: readonly F[],
	store: { getContent(fileId: string): string | undefined },
	timing: { now: () => number; yieldToPage: () => Promise<void> } = {
		now: () => Date.now(),
		yieldToPage: () => new Promise((resolve) => setTimeout(resolve, 0))
	}
): Promise<RepairPlan> {
	const plan: RepairPlan = { changes: [], failures: [], retargeted: [] };
	const moved = new Map<string, LinkMove<F>>();
	for (const move of moves) if (isMd(move.oldFile.name) && isMd(move.newFile.name)) moved.set(move.oldFile.id, move);
	if (moved.size === 0) return plan;
	const before = createLinkResolver(filesBefore);
	const after = createLinkResolver(filesAfter);
	const afterById = new Map(filesAfter.map((file) => [file.id, file]));
	setLinkExtractionCacheCapacity(filesBefore.filter((file) => file.folderId !== null).length);

	let visited = 0;
	let lastYield = timing.now();
	const maybeYield = async () => {
		if (visited % YIELD_EVERY_FILES === 0 || timing.now() - lastYield >= YIELD_EVERY_MS) {
			await timing.yieldToPage();
			lastYield = timing.now();
		}
	};

	for (const note of filesBefore) {
		if (note.folderId === null || !isMd(note.name)) continue;
		visited += 1;
		await maybeYield();
		const text = store.getContent(note.id);
		if (text === undefined) continue;
		const extraction = extractLinks(text);
		if (extraction === null) continue;
		const noteMove = moved.get(note.id);
		const fail = (line: number, reason: RepairFailureReason) => plan.failures.push({ sourceFileId: note.id, line, reason });
		repairNote({ note, noteAfter: noteMove?.newFile ?? note, noteMove, moved, before, after, afterById, plan, fail }, text, extraction);
	}
	return plan;
}

function repairNote<F extends LinkTarget>(r: NoteRepair<F>, text: string, extraction: LinkExtraction): void {
	const { note, noteAfter, noteMove, before, after, fail } = r;
	for (const link of extraction.unplaced) {
		const was = resolveCandidate(before, note, link.kind, link.targetText);
		if (was === null) {
			if (noteMove !== undefined && link.kind === 'markdown-link' && hrefClimbsOut(note.relativePath, link.targetText)) {
				fail(link.line, link.reason);
			}
			continue;
		}
		const now = resolveCandidate(after, noteAfter, link.kind, link.targetText);
		if (now?.id !== was.id) fail(link.line, link.reason);
	}

	const edits: Edit[] = [];
	for (const link of extraction.candidates) {
		const edit = linkEdit(r, link);
		if (edit !== null) edits.push(edit);
	}
	if (edits.length === 0) return;

	const accepted = verifiedEdits(text, edits, after, noteAfter);
	for (const edit of edits) if (!accepted.includes(edit)) fail(edit.line, 'verification-failed');
	if (accepted.length === 0) return;
	r.plan.changes.push({
		fileId: note.id,
		isRenamedSource: noteMove !== undefined,
		baseContent: text,
		newContent: applyEdits(text, accepted),
		rewriteCount: accepted.length
	});
}

/** The rewrite one placed link needs, or null when it stays (a failure is noted through `fail`). */
function linkEdit<F extends LinkTarget>(r: NoteRepair<F>, link: LinkCandidate): Edit | null {
	const { note, noteAfter, noteMove, fail } = r;
	const target = resolveCandidate(r.before, note, link.kind, link.targetText);
	if (target === null) {
		if (noteMove === undefined || link.kind !== 'markdown-link') return null;
		const escape = escapeRewrite(note, noteAfter, link.targetText);
		if (escape === 'unsafe') fail(link.line, 'unsafe-escaping-relative-link');
		else if (escape !== null) {
			return { start: link.charStart, end: link.charEnd, text: escape, line: link.line, kind: link.kind, targetId: null, heading: link.heading };
		}
		return null;
	}
	const targetMoved = r.moved.has(target.id);
	if (link.kind === 'wikilink') return wikilinkEdit(r, link, target, targetMoved);
	if (noteMove === undefined && !targetMoved) return null;
	const targetAfter = r.afterById.get(target.id);
	if (targetAfter === undefined) return null;
	const still = r.after.relativeMarkdown(noteAfter, link.targetText);
	if (still?.id === target.id) {
		const caseOnly = target.name !== targetAfter.name && target.name.toLowerCase() === targetAfter.name.toLowerCase();
		const lastSegment = decodeSafe(link.targetText.split('/').pop() ?? '');
		if (!caseOnly || lastSegment === targetAfter.name) return null;
	}
	if (targetAfter.folderId !== noteAfter.folderId) {
		fail(link.line, 'cross-folder-relative-link');
		return null;
	}
	const next = relativeDestination(noteAfter.relativePath, targetAfter.relativePath, link.targetText.startsWith('./'), link.angleBracket);
	if (next === link.targetText) return null;
	return { start: link.charStart, end: link.charEnd, text: next, line: link.line, kind: link.kind, targetId: target.id, heading: link.heading };
}

function wikilinkEdit<F extends LinkTarget>(r: NoteRepair<F>, link: LinkCandidate, target: F, targetMoved: boolean): Edit | null {
	const { note, noteAfter, after, fail } = r;
	if (!targetMoved) {
		const now = after.wikilink(link.targetText, noteAfter.folderId);
		if (now !== null && now.id !== target.id) r.plan.retargeted.push({ sourceFileId: note.id, line: link.line });
		return null;
	}
	const targetAfter = r.afterById.get(target.id);
	if (targetAfter === undefined) return null;
	const sameName = normalizeLinkText(stripMd(target.name)) === normalizeLinkText(stripMd(targetAfter.name));
	if (sameName && after.wikilink(link.targetText, noteAfter.folderId)?.id === target.id) return null;
	const next = after.shortestWikilink(targetAfter, noteAfter.folderId);
	if (next === null) {
		fail(link.line, 'unresolvable-wikilink');
		return null;
	}
	if (next === link.targetText) return null;
	if (/[#[\]]/.test(next)) {
		fail(link.line, 'unsafe-wikilink-target');
		return null;
	}
	const base = { line: link.line, kind: link.kind, targetId: target.id, heading: link.heading };
	if (link.aliasText !== null && link.aliasText.trim() === next) {
		const heading = link.heading === null ? '' : `#${link.heading}`;
		return { ...base, start: link.charStart, end: link.closeEnd - 2, text: next + heading };
	}
	return { ...base, start: link.charStart, end: link.charEnd, text: next };
}

function decodeSafe(text: string): string {
	try {
		return decodeURIComponent(text);
	} catch {
		return text;
	}
}

/**
 * A moved note's destination that points outside its folder keeps pointing
 * at the same place: the climb grows or shrinks with the note's depth. Null
 * when nothing needs to change; "unsafe" when it cannot be kept.
 */
function escapeRewrite(note: LinkTarget, noteAfter: LinkTarget, href: string): string | null | 'unsafe' {
	if (!hrefClimbsOut(note.relativePath, href)) return null;
	const oldDepth = depthOf(note.relativePath);
	const newDepth = depthOf(noteAfter.relativePath);
	const sameFolder = note.folderId === noteAfter.folderId;
	if (sameFolder && oldDepth === newDepth) return null;
	if (!sameFolder) return 'unsafe';
	let rest = href;
	let climbs = 0;
	while (rest.startsWith('../')) {
		rest = rest.slice(3);
		climbs += 1;
	}
	const beyond = climbs - oldDepth;
	if (beyond <= 0) return 'unsafe';
	return '../'.repeat(newDepth + beyond) + rest;
}
