import { describe, expect, it } from 'vitest';
import { matchesExclusionRule } from './exclusion-rules';
import { isGitignored, parseGitignore } from './gitignore';
import { buildScanFilter, isIgnoredTreePath, isTrackedFileName } from './scan-filter';

describe('tracked names and ignored directories', () => {
	it.each([
		['Notes.MD', true],
		['config.json', true],
		['package-lock.json', false],
		['.eslintrc.json', false],
		['app.tsbuildinfo', false],
		['page.htm', true],
		['photo.png', false]
	])('%s is tracked: %s', (name, tracked) => {
		expect(isTrackedFileName(name)).toBe(tracked);
	});

	it.each([
		['node_modules/x.md', false, true],
		['notes/build', false, false],
		['notes/build', true, true],
		['.claude/worktrees/a/b.md', false, true],
		['.claude/b.md', false, false]
	])('%s (last segment a directory: %s) is ignored: %s', (path, lastSegmentIsDir, ignored) => {
		expect(isIgnoredTreePath(path, { lastSegmentIsDir })).toBe(ignored);
	});

	it('adds the home directories only for the home folder', () => {
		expect(buildScanFilter(['docs'], { isHome: false }).homeDirectories).toBeUndefined();
		expect(buildScanFilter(['docs'], { isHome: true })).toMatchObject({ excludedPaths: ['docs'], homeDirectories: ['.claude', '.cursor', '.gemini', '.copilot', '.aider'] });
	});
});

describe('matchesExclusionRule', () => {
	it.each([
		['docs', 'docs/a.md', true],
		['docs', 'docs/sub/b.md', true],
		['docs', 'docs.md', false],
		['*.json', 'a.json', true],
		['*.json', 'docs/a.json', true],
		['docs/*.json', 'docs/a.json', true],
		['docs/*.json', 'docs/sub/a.json', false],
		['docs/**/x.json', 'docs/x.json', true],
		['docs/**/x.json', 'docs/a/b/x.json', true],
		['Docs/Archived', 'docs/archived/old.md', true],
		['a**b', 'aXYb', true],
		['a**b', 'a/b', false],
		['///', 'anything', false],
		['?.md', 'x.md', true],
		['?.md', 'xy.md', false],
		['caf\u00e9', 'cafe\u0301/a.md', true]
	])('rule %s against %s: %s', (rule, path, matches) => {
		expect(matchesExclusionRule(path, [rule])).toBe(matches);
	});

	it('keeps the home folder to top-level files and the agent folders', () => {
		const home = { isHome: true };
		expect(matchesExclusionRule('notes.md', [], false, home)).toBe(false);
		expect(matchesExclusionRule('notes.md', [], false, home, true)).toBe(true);
		expect(matchesExclusionRule('.claude/x/y.md', [], false, home)).toBe(false);
		expect(matchesExclusionRule('Documents/y.md', [], false, home)).toBe(true);
	});
});

describe('the root .gitignore', () => {
	const patterns = parseGitignore('# comment\n\nout/\n!keep.md\n*.log\nlogs/a.txt\n/top.md\n');

	it.each([
		['out/x.md', true],
		['keep.md', false],
		['deep/a.log', true],
		['logs/a.txt', true],
		['other/logs/a.txt', false],
		['top.md', true],
		['sub/top.md', false],
		['out', false]
	])('%s is gitignored: %s', (path, ignored) => {
		expect(isGitignored(path, patterns)).toBe(ignored);
	});

	it('hides a directory matched as one, and what lies in ignored directories', () => {
		expect(isGitignored('out', patterns, true)).toBe(true);
		expect(isGitignored('node_modules/a.md', [])).toBe(true);
	});
});
