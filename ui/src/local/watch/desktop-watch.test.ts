import { describe, expect, it } from 'vitest';
import { OwnWriteRegistry } from '../backend/own-write-registry';
import { ManualClock } from '../test-clock';
import { DesktopWatch, type WatchBatch } from './desktop-watch';

const batch = (kind: string, paths: string[], extra: Partial<WatchBatch> = {}): WatchBatch => ({
	folderId: 'f',
	kind,
	paths,
	assetPaths: [],
	directoryPaths: [],
	contentParentPaths: [],
	...extra
});

function setup(disk: Record<string, string>) {
	const clock = new ManualClock();
	const ownWrites = new OwnWriteRegistry(clock);
	const watch = new DesktopWatch({
		clock,
		ownWrites,
		readTextFile: async (path) => {
			const content = disk[path];
			if (content === undefined) throw new Error('No such file or directory (os error 2)');
			return { content, mtime_ms: 1, stable: true, hash: '', lossy: false };
		},
		resolve: async () => null,
		log: () => {}
	});
	return { clock, ownWrites, watch };
}

describe('echoes of the page’s own writes', () => {
	it.each<[string, (t: ReturnType<typeof setup>) => void, WatchBatch, WatchBatch | null]>([
		['a save whose text is still on disk is dropped', (t) => t.ownWrites.record('/r/a.md', 'mine'), batch('modify', ['/r/a.md']), null],
		[
			'a save overwritten since by another program is kept',
			(t) => t.ownWrites.record('/r/b.md', 'mine'),
			batch('modify', ['/r/b.md']),
			batch('modify', ['/r/b.md'])
		],
		['a byte write (a pasted image) is dropped', (t) => t.ownWrites.record('/r/p.png'), batch('modify', [], { assetPaths: ['/r/p.png'] }), null],
		['another program’s file is kept', () => {}, batch('modify', ['/r/c.md']), batch('modify', ['/r/c.md'])],
		[
			'a save too close to expiry is not read, so it is kept',
			(t) => {
				t.ownWrites.record('/r/a.md', 'mine');
				t.clock.advance(1300);
			},
			batch('modify', ['/r/a.md']),
			batch('modify', ['/r/a.md'])
		],
		['a rules batch is forwarded even when every path was the page’s', (t) => t.ownWrites.record('/r/a.md', 'mine'), batch('rules', ['/r/a.md']), batch('rules', [])]
	])('%s', async (_name, arrange, input, expected) => {
		const t = setup({ '/r/a.md': 'mine', '/r/b.md': 'theirs' });
		arrange(t);
		expect(await t.watch.withoutEchoes(input)).toEqual(expected);
	});

	it('stops waiting for slow reads at its budget and keeps the paths', async () => {
		const clock = new ManualClock();
		const ownWrites = new OwnWriteRegistry(clock);
		const watch = new DesktopWatch({ clock, ownWrites, readTextFile: () => new Promise(() => {}), resolve: async () => null, log: () => {} });
		ownWrites.record('/r/a.md', 'mine');
		const answer = watch.withoutEchoes(batch('modify', ['/r/a.md']));
		await Promise.resolve();
		clock.advance(625);
		expect(await answer).toEqual(batch('modify', ['/r/a.md']));
	});
});
