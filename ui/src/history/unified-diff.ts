/**
 * Diff segments: git's unified diff text read into runs of added, removed
 * and unchanged lines, and the same shape computed on the page for two
 * snapshot texts.
 */
import { diffLines } from 'diff';

export interface DiffSegment {
	/** 1 added, -1 removed, 0 unchanged. */
	type: 1 | -1 | 0;
	/** The run's lines, each ending in a line feed unless the file's last line lacks one. */
	text: string;
}

export interface LineDiff {
	segments: DiffSegment[];
	additions: number;
	deletions: number;
}

export interface ParsedDiff extends LineDiff {
	binary: boolean;
	deleted: boolean;
	coversWholeFile: boolean;
	newerIsEmptyBlob: boolean;
}

export function emptyParsedDiff(): ParsedDiff {
	return { segments: [], additions: 0, deletions: 0, binary: false, deleted: false, coversWholeFile: false, newerIsEmptyBlob: false };
}

const HUNK = /^@@ -\d+(?:,\d+)? \+(\d+)(?:,(\d+))? @@/;
const INDEX_LINE = /^index ([0-9a-f]+)\.\.([0-9a-f]+)(?: .*)?$/m;
const GAP = '\n⋯\n';

export function parseUnifiedDiff(diff: string, emptyBlobId?: string | null): ParsedDiff {
	if (diff.trim() === '') return emptyParsedDiff();
	if (/^Binary files .* differ/m.test(diff)) return { ...emptyParsedDiff(), binary: true };
	const firstHunk = diff.search(/^@@ /m);
	const header = firstHunk < 0 ? diff : diff.slice(0, firstHunk);
	const index = INDEX_LINE.exec(header);
	const deleted = /^\+\+\+ \/dev\/null$/m.test(diff) || /^deleted file mode /m.test(header);
	const newerIsEmptyBlob = index !== null && emptyBlobId !== undefined && emptyBlobId !== null && index[2] === emptyBlobId;

	const lines = diff.split('\n');
	if (diff.endsWith('\n')) lines.pop();
	const segments: DiffSegment[] = [];
	let runType: 1 | -1 | 0 | null = null;
	let run: string[] = [];
	let runEndsOpen = false;
	let hunks = 0;
	let firstStart = 0;
	let firstCount = 1;
	let additions = 0;
	let deletions = 0;
	const close = () => {
		if (runType === null) return;
		// Joining copies the characters, so the segments do not keep the whole diff text alive.
		const text = run.join('\n') + (runEndsOpen ? '' : '\n');
		segments.push({ type: runType, text });
		runType = null;
		run = [];
		runEndsOpen = false;
	};
	const push = (type: 1 | -1 | 0, text: string) => {
		if (runType !== type) close();
		runType = type;
		run.push(text);
		runEndsOpen = false;
		if (type === 1) additions++;
		else if (type === -1) deletions++;
	};
	for (const line of lines) {
		const hunk = HUNK.exec(line);
		if (hunk) {
			hunks++;
			if (hunks === 1) {
				firstStart = Number(hunk[1]);
				firstCount = hunk[2] === undefined ? 1 : Number(hunk[2]);
			} else {
				close();
				segments.push({ type: 0, text: GAP });
			}
			continue;
		}
		if (hunks === 0) continue;
		if (line.startsWith('\\ No newline at end of file')) {
			if (runType !== null) runEndsOpen = true;
			continue;
		}
		const first = line[0];
		if (first === '+') push(1, line.slice(1));
		else if (first === '-') push(-1, line.slice(1));
		else if (first === ' ') push(0, line.slice(1));
		else if (line === '') push(0, '');
	}
	close();
	const coversWholeFile = hunks === 1 && (firstStart === 1 || (firstStart === 0 && firstCount === 0));
	return { segments, additions, deletions, binary: false, deleted, coversWholeFile, newerIsEmptyBlob };
}

/** The newer file's text when the diff carries all of it, else null. */
export function textOfNewerVersion(parsed: ParsedDiff): string | null {
	if (parsed.binary || parsed.deleted) return null;
	if (parsed.newerIsEmptyBlob) return '';
	if (!parsed.coversWholeFile) return null;
	return parsed.segments
		.filter((segment) => segment.type !== -1)
		.map((segment) => segment.text)
		.join('');
}

function countLines(text: string): number {
	if (text === '') return 0;
	let n = 0;
	for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) n++;
	return text.endsWith('\n') ? n : n + 1;
}

const LINE_DIFF_TIMEOUT_MS = 1500;

export function lineDiff(older: string, newer: string): LineDiff {
	const segments: DiffSegment[] = [];
	let additions = 0;
	let deletions = 0;
	// Two texts with almost nothing in common can take the line diff seconds;
	// past the time limit they are shown as one removed and one added run.
	const parts = diffLines(older, newer, { timeout: LINE_DIFF_TIMEOUT_MS }) ?? [
		{ value: older, removed: true, added: false, count: 0 },
		{ value: newer, added: true, removed: false, count: 0 }
	];
	for (const part of parts) {
		if (part.value === '') continue;
		const type = part.added ? 1 : part.removed ? -1 : 0;
		if (type === 1) additions += countLines(part.value);
		else if (type === -1) deletions += countLines(part.value);
		segments.push({ type, text: part.value });
	}
	return { segments, additions, deletions };
}

/** The newer side of a diff: its added and unchanged text. */
export function newerTextOf(segments: readonly DiffSegment[]): string {
	return segments
		.filter((segment) => segment.type !== -1)
		.map((segment) => segment.text)
		.join('');
}
