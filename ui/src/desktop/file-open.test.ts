import { describe, expect, it } from 'vitest';
import { createFileOpenIntake, isOpenableOsPath, OPEN_KIND_REFUSAL, OPEN_PATH_FAILED, type FileOpenDeps } from './file-open';

function harness(pending: string[], open: (path: string) => Promise<boolean> = async () => true) {
	const log: string[] = [];
	let handler: ((payload: unknown) => void) | null = null;
	const deps: FileOpenDeps = {
		listen(_event, h) {
			log.push('listen');
			handler = h;
			return () => {};
		},
		async takePending() {
			log.push('drain');
			return pending;
		},
		preloadWindowApi: () => log.push('preload'),
		focusWindow: async () => void log.push('focus'),
		async openInNewTab(path) {
			log.push(`open ${path}`);
			return open(path);
		},
		refuse: (message) => log.push(`refuse ${message}`),
		reportFailure: (tag, _error, notice) => log.push(`fail ${tag} ${notice ?? ''}`),
		now: () => 0
	};
	return { deps, log, emit: (payload: unknown) => handler?.(payload) };
}

describe('files opened from the system', () => {
	it.each([
		['/home/a/notes.md', true],
		['/home/a/Notes.MARKDOWN', true],
		['/home/a/page.htm', true],
		['/home/a/notes.txt', false],
		['/home/a/../b/notes.md', false],
		['C:\\a\\..\\b.md', false],
		['', false]
	])('%s openable: %s', (path, openable) => {
		expect(isOpenableOsPath(path)).toBe(openable);
	});

	it('subscribes before draining and opens the queued paths one after another, in order', async () => {
		const releases: (() => void)[] = [];
		const h = harness(['/a.md', '/b.md'], () => new Promise<boolean>((resolve) => releases.push(() => resolve(true))));
		const intake = createFileOpenIntake(h.deps);
		await intake.init();
		h.emit(['/c.md']);
		expect(h.log.slice(0, 3)).toEqual(['preload', 'listen', 'drain']);
		// The second path waits for the first to settle, however long that takes.
		const opens = () => h.log.filter((entry) => entry.startsWith('open')).length;
		for (let i = 1; i <= 3; i++) {
			await new Promise((resolve) => setTimeout(resolve, 0));
			expect(opens()).toBe(i);
			releases.shift()?.();
		}
		await intake.settled();
		expect(h.log.filter((entry) => entry.startsWith('open'))).toEqual(['open /a.md', 'open /b.md', 'open /c.md']);
	});

	it('refuses other kinds with the notice and goes on after a failing path', async () => {
		const h = harness(['/notes.txt', '/bad.md', '/good.md'], async (path) => {
			if (path === '/bad.md') throw new Error('unreadable');
			return true;
		});
		const intake = createFileOpenIntake(h.deps);
		await intake.init();
		await intake.settled();
		expect(h.log).toContain(`refuse ${OPEN_KIND_REFUSAL}`);
		expect(h.log).not.toContain('open /notes.txt');
		expect(h.log).toContain(`fail file-open-path ${OPEN_PATH_FAILED}`);
		expect(h.log.at(-1)).toBe('open /good.md');
	});

	it('rejects when the host queue cannot be drained', async () => {
		const h = harness([]);
		h.deps.takePending = async () => {
			throw new Error('bridge down');
		};
		await expect(createFileOpenIntake(h.deps).init()).rejects.toThrow('bridge down');
	});
});
