import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { VersionContentCache } from './content-cache';
import { lineDiff, parseUnifiedDiff, textOfNewerVersion } from './unified-diff';

// Real git output, asked for the way the host asks: unlimited context, no external programs.
let repo = '';
const env = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null', GIT_AUTHOR_NAME: 'A', GIT_AUTHOR_EMAIL: 'a@x', GIT_COMMITTER_NAME: 'A', GIT_COMMITTER_EMAIL: 'a@x' };
const git = (...args: string[]) => execFileSync('git', ['-C', repo, ...args], { env, encoding: 'utf8' });
const commit = (name: string, text: string) => {
	writeFileSync(join(repo, name), text);
	git('add', name);
	git('commit', '-q', '-m', `edit ${name}`);
	return git('rev-parse', 'HEAD').trim();
};
const show = (sha: string, name: string, unified = '--unified=2147483647') =>
	git('-c', 'diff.external=', 'show', '--no-ext-diff', '--no-textconv', '--format=', '--full-index', unified, sha, '--', name);

beforeAll(() => {
	repo = mkdtempSync(join(tmpdir(), 'pl-diff-'));
	git('init', '-q', '-b', 'main');
});
afterAll(() => rmSync(repo, { recursive: true, force: true }));

describe('reading git diffs', () => {
	it('reads a commit diff with whole-file context into runs and gives back the newer text', () => {
		commit('a.md', 'one\ntwo\nthree\n');
		const sha = commit('a.md', 'one\nTWO\nthree\nfour\n');
		const parsed = parseUnifiedDiff(show(sha, 'a.md'));
		expect(parsed.segments).toEqual([
			{ type: 0, text: 'one\n' },
			{ type: -1, text: 'two\n' },
			{ type: 1, text: 'TWO\n' },
			{ type: 0, text: 'three\n' },
			{ type: 1, text: 'four\n' }
		]);
		expect([parsed.additions, parsed.deletions, parsed.coversWholeFile]).toEqual([2, 1, true]);
		expect(textOfNewerVersion(parsed)).toBe('one\nTWO\nthree\nfour\n');
	});

	it('keeps a last line without a line feed open, and marks the first commit as covering the file', () => {
		const sha = commit('b.md', 'first\nlast');
		const parsed = parseUnifiedDiff(show(sha, 'b.md'));
		expect(parsed.segments).toEqual([{ type: 1, text: 'first\nlast' }]);
		expect(textOfNewerVersion(parsed)).toBe('first\nlast');
	});

	it('puts a gap between two hunks and does not claim the whole file', () => {
		const lines = Array.from({ length: 30 }, (_, i) => `line ${i}`);
		commit('c.md', lines.join('\n') + '\n');
		const changed = [...lines];
		changed[2] = 'early';
		changed[27] = 'late';
		const sha = commit('c.md', changed.join('\n') + '\n');
		const parsed = parseUnifiedDiff(show(sha, 'c.md', '--unified=1'));
		expect(parsed.segments.filter((s) => s.text === '\n⋯\n')).toHaveLength(1);
		expect(parsed.coversWholeFile).toBe(false);
		expect(textOfNewerVersion(parsed)).toBeNull();
	});

	it('knows a deleted file, a file emptied to the empty blob, and a binary change', () => {
		commit('d.md', 'gone soon\n');
		git('rm', '-q', 'd.md');
		git('commit', '-q', '-m', 'rm');
		const deleted = parseUnifiedDiff(show('HEAD', 'd.md'));
		expect(deleted.deleted).toBe(true);
		expect(textOfNewerVersion(deleted)).toBeNull();

		commit('e.md', 'text\n');
		const emptied = commit('e.md', '');
		const emptyBlob = git('hash-object', '-t', 'blob', '/dev/null').trim();
		const parsed = parseUnifiedDiff(show(emptied, 'e.md'), emptyBlob);
		expect(parsed.newerIsEmptyBlob).toBe(true);
		expect(textOfNewerVersion(parsed)).toBe('');

		writeFileSync(join(repo, 'f.bin'), Buffer.from([0, 1, 2, 0, 255]));
		git('add', 'f.bin');
		git('commit', '-q', '-m', 'bin');
		expect(parseUnifiedDiff(show('HEAD', 'f.bin')).binary).toBe(true);
	});

	it.each(['', '  \n'])('answers the empty result for %j', (text) => {
		expect(parseUnifiedDiff(text)).toMatchObject({ segments: [], additions: 0, deletions: 0, binary: false });
	});
});

describe('line diff of two texts', () => {
	it('counts the lines of added and removed parts', () => {
		const diff = lineDiff('a\nb\nc\n', 'a\nx\ny\nc\n');
		expect(diff.segments.map((s) => s.type)).toEqual([0, -1, 1, 0]);
		expect([diff.additions, diff.deletions]).toEqual([2, 1]);
	});
});

describe('version text cache', () => {
	it('evicts the least recently read text first', () => {
		const cache = new VersionContentCache(3);
		cache.set('a', 'A');
		cache.set('b', 'B');
		cache.set('c', 'C');
		cache.get('a');
		cache.set('d', 'D');
		expect(['a', 'b', 'c', 'd'].map((k) => cache.get(k) ?? null)).toEqual(['A', null, 'C', 'D']);
	});

	it('keeps two entries whatever the byte budget, and counts two bytes a character', () => {
		const cache = new VersionContentCache(3, 10);
		cache.set(1, 'x'.repeat(100));
		cache.set(2, 'y'.repeat(100));
		cache.set(3, 'z');
		expect(cache.size()).toBe(2);
		expect(cache.get(1)).toBeUndefined();
		expect(cache.sizeOf()).toBe(202);
		cache.trimTo(0);
		expect(cache.size()).toBe(2);
	});

	it.each([
		[1, 10, 'VersionContentCache entryCapacity must be a safe integer >= 2, got 1'],
		[2.5, 10, 'VersionContentCache entryCapacity must be a safe integer >= 2, got 2.5'],
		[3, 0, 'VersionContentCache byteBudget must be a finite number >= 1, got 0'],
		[3, Infinity, 'VersionContentCache byteBudget must be a finite number >= 1, got Infinity']
	])('refuses capacity %s and budget %s', (capacity, budget, message) => {
		expect(() => new VersionContentCache(capacity, budget)).toThrow(message);
	});
});
