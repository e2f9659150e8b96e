import { describe, expect, it, vi } from 'vitest';
import { createOpenFileWatcher } from './external-check';
import { watchedByFolder } from './watch-cover';
import type { FileRecord } from '../../local/types';

function fakeWindow() {
	let tick: (() => void) | null = null;
	return {
		target: {
			addEventListener: () => {},
			removeEventListener: () => {},
			setInterval: ((fn: () => void) => ((tick = fn), 1)) as unknown as Window['setInterval'],
			clearInterval: () => void (tick = null)
		},
		doc: { addEventListener: () => {}, removeEventListener: () => {}, visibilityState: 'visible' as DocumentVisibilityState },
		tick: async () => {
			tick?.();
			await new Promise((resolve) => setTimeout(resolve, 0));
		}
	};
}

describe('the open file poll', () => {
	it.each([
		{ watched: undefined, checks: 1 },
		{ watched: false, checks: 1 },
		{ watched: true, checks: 0 },
		{ watched: 'fails', checks: 1 }
	])('a timer tick with the watch answering $watched checks $checks time(s)', async ({ watched, checks }) => {
		const win = fakeWindow();
		const check = vi.fn(() => Promise.resolve());
		const ask = watched === undefined ? undefined : () => (watched === 'fails' ? Promise.reject(new Error('gone')) : Promise.resolve(watched as boolean));
		const poll = createOpenFileWatcher({ check, ...(ask ? { watched: ask } : {}), target: win.target, doc: win.doc, log: () => {} });
		poll.start();
		await win.tick();
		expect(check).toHaveBeenCalledTimes(checks);
		poll.stop();
	});

	it('a file is watched only through a tracked folder whose watch runs', async () => {
		const file = { folderId: 'f1' } as FileRecord;
		const backend = { hasActiveWatch: vi.fn((id: string) => Promise.resolve(id === 'f1')) };
		expect(await watchedByFolder(file, backend)).toBe(true);
		expect(await watchedByFolder({ folderId: null } as FileRecord, backend)).toBe(false);
		expect(await watchedByFolder(file, {})).toBe(false);
		expect(await watchedByFolder(file, { hasActiveWatch: () => Promise.reject(new Error('no bridge')) })).toBe(false);
	});
});
