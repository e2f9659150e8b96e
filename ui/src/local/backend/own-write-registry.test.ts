import { describe, expect, it } from 'vitest';
import { OWN_WRITE_TTL_MS, OwnWriteRegistry } from './own-write-registry';
import { ManualClock } from '../test-clock';

describe('OwnWriteRegistry', () => {
	it('keeps an entry for 2000 ms and then sweeps it, stopping its timer when empty', () => {
		const clock = new ManualClock();
		const registry = new OwnWriteRegistry(clock);
		const entry = registry.record('/notes/a.md', 'text');
		expect(registry.lookup('/notes/a.md')).toBe(entry);
		clock.advance(OWN_WRITE_TTL_MS);
		expect(registry.ownContent('/notes/a.md')).toBe('text');
		clock.advance(1);
		expect(registry.lookup('/notes/a.md')).toBeUndefined();
		clock.advance(OWN_WRITE_TTL_MS);
		expect(registry.size).toBe(0);
		expect(clock.pending).toBe(0);
	});

	it('tells a newer write of the same path from the one a caller noted', () => {
		const clock = new ManualClock();
		const registry = new OwnWriteRegistry(clock);
		const first = registry.record('C:\\n\\a.md', 'one');
		expect(registry.superseded('C:/n/a.md', first)).toBe(false);
		const second = registry.record('C:/n/a.md', 'two');
		expect(registry.superseded('C:\\n\\a.md', first)).toBe(true);
		registry.release('C:/n/a.md', first);
		expect(registry.lookup('C:/n/a.md')).toBe(second);
		registry.forgetContent('C:/n/a.md');
		expect(registry.ownContent('C:/n/a.md')).toBeUndefined();
	});

	it('lists recent paths below a directory and reports the newest of two spellings', () => {
		const clock = new ManualClock();
		const registry = new OwnWriteRegistry(clock);
		registry.record('/n/sub/a.md');
		clock.advance(10);
		registry.record('/root/sub/a.md');
		registry.record('/other/b.md');
		expect(registry.recentPathsUnder('/n')).toEqual(['/n/sub/a.md']);
		expect(registry.tokens('/n/sub/a.md', '/root', 'sub/a.md').newest).toBe('joined');
		registry.removeAtOrBelow('/n');
		expect(registry.recentPathsUnder('/n')).toEqual([]);
	});
});
