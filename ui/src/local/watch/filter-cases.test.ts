// The same table drives the host's filter tests: both sides must answer alike.
import { describe, expect, it } from 'vitest';
import cases from '../../../../tests/shared/filter-cases.json';
import { matchesExclusionRule } from '../rules/exclusion-rules';
import { isGitignored } from '../rules/gitignore';
import { isIgnoredTreePath, isTrackedFileName } from '../rules/scan-filter';

interface ExcludedCase {
	rules: string[];
	path: string;
	excluded: boolean;
	home?: boolean;
	directory?: boolean;
}

describe('the shared filter table', () => {
	it.each((cases.excluded as ExcludedCase[]).map((c) => [`${JSON.stringify(c.rules)}${c.home ? ' (home)' : ''} ${c.path}`, c] as const))(
		'excluded: %s',
		(_name, c) => {
			expect(matchesExclusionRule(c.path, c.rules, false, { isHome: c.home === true }, c.directory === true)).toBe(c.excluded);
		}
	);

	it.each(cases.tracked.map((c) => [c.name, c] as const))('tracked: %s', (_name, c) => {
		expect(isTrackedFileName(c.name)).toBe(c.tracked);
	});

	it.each(cases.ignored.map((c) => [c.path, c] as const))('ignored directory: %s', (_name, c) => {
		expect(isIgnoredTreePath(c.path)).toBe(c.ignored);
	});

	it.each(cases.gitignore.map((c) => [`${JSON.stringify(c.patterns)} ${c.path}`, c] as const))('gitignore: %s', (_name, c) => {
		expect(isGitignored(c.path, c.patterns, (c as { directory?: boolean }).directory === true)).toBe(c.ignored);
	});
});
