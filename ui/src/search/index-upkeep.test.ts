import { describe, expect, it } from 'vitest';
import { createSearchKit, note } from './search-test-kit';
import { RECORD_SLICE } from './index-upkeep';

const commands = (calls: { command: string; detail: unknown }[]) => calls.map((call) => call.command);
const tick = () => new Promise((resolve) => setTimeout(resolve, 60));

describe('index upkeep', () => {
	it('starts with a cleared registry, registers every searchable file, then reads their heads', async () => {
		const kit = createSearchKit({ 'a.md': '---\nstatus: done\n---\n', 'b.md': 'x', 'page.html': '<p>x</p>' });
		kit.set({ files: [...kit.state().files, note('lost.md', { status: 'missing' })] });
		kit.upkeep.start();
		await kit.upkeep.whenIdle();
		expect(commands(kit.host.calls)).toEqual(['clear', 'register', 'heads']);
		expect(kit.host.calls[1]?.detail).toEqual(['a.md', 'b.md', 'page.html']);
		// HTML is never scanned, so its head is not read.
		expect(kit.host.calls[2]?.detail).toEqual(['a.md', 'b.md']);
		expect(kit.upkeep.fields.getRankedValues('status')).toEqual(['done']);
	});

	it('follows the store: changed files are registered and read again, gone ones removed', async () => {
		const kit = createSearchKit({ 'a.md': '---\nstatus: open\n---\n', 'b.md': 'x', 'c.md': 'y' });
		kit.upkeep.start();
		await kit.upkeep.whenIdle();
		kit.host.calls.length = 0;
		kit.host.disk.set('/notes/a.md', '---\nstatus: done\n---\n');
		const [a, , c] = kit.state().files;
		kit.set({ files: [{ ...a!, lastModified: 2 }, { ...c!, status: 'missing' }] });
		// Several writes in one burst are looked at once.
		kit.set({ files: [...kit.state().files] });
		await tick();
		await kit.upkeep.whenIdle();
		expect(kit.host.calls).toEqual([
			{ command: 'remove', detail: ['b.md', 'c.md'] },
			{ command: 'register', detail: ['a.md'] },
			{ command: 'heads', detail: ['a.md'] }
		]);
		expect(kit.upkeep.fields.getRankedValues('status')).toEqual(['done']);
	});

	it('takes a note the page just saved from its own text, and reads it again once it has another time', async () => {
		const kit = createSearchKit({ 'a.md': '---\nstatus: open\n---\n', 'b.md': 'x' });
		kit.upkeep.start();
		await kit.upkeep.whenIdle();
		kit.host.calls.length = 0;
		const [a, b] = kit.state().files;
		for (const [time, text, heads] of [
			[2, '---\nstatus: saved\n---\n', []],
			[3, '---\nstatus: theirs\n---\n', [{ command: 'heads', detail: ['a.md'] }]]
		] as const) {
			kit.host.disk.set('/notes/a.md', text);
			kit.host.times.set('/notes/a.md', time);
			// The page wrote the first text itself; the second came from elsewhere.
			if (heads.length === 0) kit.held.set('a.md', [time, text]);
			kit.set({ files: [{ ...a!, lastModified: time }, b!] });
			await tick();
			await kit.upkeep.whenIdle();
			expect(kit.host.calls.splice(0)).toEqual([{ command: 'register', detail: ['a.md'] }, ...heads]);
			expect(kit.upkeep.fields.getRankedValues('status')).toEqual([text.includes('saved') ? 'saved' : 'theirs']);
		}
	});

	it('forgets a file an exclusion rule puts out of reach', async () => {
		const kit = createSearchKit({ 'keep.md': 'x', 'drafts/d.md': '---\ntag: draft\n---\n' });
		kit.upkeep.start();
		await kit.upkeep.whenIdle();
		kit.set({ excludedPathsByFolder: { f: ['drafts'] } });
		await tick();
		await kit.upkeep.whenIdle();
		expect(kit.host.registry.has('drafts/d.md')).toBe(false);
		expect(kit.upkeep.fields.hasKey('tag')).toBe(false);
	});

	it('marks the registry lost when its reset fails, and a search registers everything again', async () => {
		const kit = createSearchKit({ 'a.md': 'alpha' });
		kit.host.failNext.add('clear');
		kit.upkeep.start();
		await kit.upkeep.whenIdle();
		expect(kit.upkeep.isRegistryLost()).toBe(true);
		expect(kit.logs).toContain('[LocalFilesStore] search registry sync failed:');
		const rows = await kit.engine.search('alpha');
		expect(rows?.length).toBe(1);
		expect(kit.upkeep.isRegistryLost()).toBe(false);
	});

	it('a clear during the start-up build refuses what the old build read', async () => {
		const kit = createSearchKit({ 'a.md': '---\nk: v\n---\n' });
		const heads = kit.host.heads.bind(kit.host);
		kit.host.heads = async (ids) => {
			kit.upkeep.index.clear();
			return heads(ids);
		};
		kit.upkeep.start();
		await kit.upkeep.whenIdle();
		expect(kit.upkeep.fields.hasKey('k')).toBe(false);
	});

	it('goes through a large folder in slices, and a change made meanwhile is diffed after the start-up list', async () => {
		const texts: Record<string, string> = {};
		for (let i = 0; i < RECORD_SLICE + 500; i++) texts[`n${i}.md`] = 'x';
		texts['late.md'] = '---\nstatus: open\n---\n';
		const kit = createSearchKit(texts);
		kit.upkeep.start();
		// The list is still being made (the first slice is done, the event loop has a turn).
		kit.host.disk.set('/notes/late.md', '---\nstatus: done\n---\n');
		const late = kit.state().files.find((file) => file.id === 'late.md')!;
		kit.set({ files: kit.state().files.map((file) => (file === late ? { ...late, lastModified: 2 } : file)) });
		await tick();
		await kit.upkeep.whenIdle();
		const registers = kit.host.calls.filter((call) => call.command === 'register').map((call) => (call.detail as string[]).length);
		// Everything once at start-up (in chunks), then only the changed file.
		expect(registers.reduce((a, b) => a + b, 0)).toBe(RECORD_SLICE + 502);
		expect(kit.host.calls.filter((call) => call.command === 'clear')).toHaveLength(1);
		expect(kit.upkeep.fields.getRankedValues('status')).toEqual(['done']);
	});
});
