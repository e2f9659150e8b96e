import { describe, expect, it } from 'vitest';
import { FrontmatterFieldIndex } from './frontmatter-index';
import { LocalSearchIndex } from './search-index';

const FM = (status: string) => `---\nstatus: ${status}\n---\n`;

function fresh() {
	const fields = new FrontmatterFieldIndex();
	return { fields, index: new LocalSearchIndex(fields) };
}

describe('build reads', () => {
	it('drops a read that finishes after a newer one of the same file', () => {
		const { fields, index } = fresh();
		const slow = index.beginBuildRead('a');
		const quick = index.beginBuildRead('a');
		expect(index.applyBuildResult('a', FM('new'), quick, 2000, 10)).toBe(true);
		expect(index.applyBuildResult('a', FM('old'), slow, 1000, 10)).toBe(false);
		expect(fields.getRankedValues('status')).toEqual(['new']);
	});

	it('orders reads of the same time by when they started, and reads without times the same way', () => {
		const { index } = fresh();
		const first = index.beginBuildRead('a');
		const second = index.beginBuildRead('a');
		expect(index.applyBuildResult('a', FM('x'), second, 1000, 10)).toBe(true);
		expect(index.applyBuildResult('a', FM('y'), first, 1000, 10)).toBe(false);
		expect(index.applyBuildResult('a', FM('z'), first, null, 10)).toBe(false);
	});

	it('refuses reads started before a direct set or a clear', () => {
		const { fields, index } = fresh();
		const before = index.beginBuildRead('a');
		index.set('a', FM('saved'), 5000);
		expect(index.applyBuildResult('a', FM('read'), before, 9000, 10)).toBe(false);
		expect(fields.getRankedValues('status')).toEqual(['saved']);
		const beforeClear = index.beginBuildRead('b');
		index.clear();
		expect(index.applyBuildResult('b', FM('stale'), beforeClear, 1, 10)).toBe(false);
		expect(fields.trackedFileCount()).toBe(0);
	});

	it('leaves empty and oversized texts out of the index', () => {
		const { index } = fresh();
		expect(index.applyBuildResult('e', '', index.beginBuildRead('e'), 1, 0)).toBe(true);
		expect(index.applyBuildResult('big', FM('x'), index.beginBuildRead('big'), 1, 1_048_577)).toBe(true);
		expect(index.applyBuildResult('ok', FM('x'), index.beginBuildRead('ok'), 1, 1_048_576)).toBe(true);
		expect([index.has('e'), index.has('big'), index.has('ok')]).toEqual([false, false, true]);
	});

	it('counts what the host reported once it reported it', () => {
		const { index } = fresh();
		index.set('a', 'x', 1);
		expect(index.size).toBe(1);
		index.setRegistrySize(40);
		expect(index.size).toBe(40);
		index.clear();
		expect(index.size).toBe(0);
	});
});
