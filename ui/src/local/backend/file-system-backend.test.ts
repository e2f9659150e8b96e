import { describe, expect, it, vi } from 'vitest';
import type { FileSystemBackend } from './backend-types';
import { browserBackendFallback } from './browser-backend-fallback';
import { createFileSystemBackend } from './file-system-backend';

type Loose = Record<string, (...args: unknown[]) => Promise<unknown>>;

function desktopWith(methods: Record<string, (...args: unknown[]) => unknown>): Loose {
	return createFileSystemBackend({
		desktop: true,
		loadDesktop: async () => methods as unknown as FileSystemBackend,
		loadBrowser: async () => browserBackendFallback
	}) as unknown as Loose;
}

describe('fileSystemBackend', () => {
	it('in the web edition has no watch methods and answers changes with "unsupported"', async () => {
		const facade = createFileSystemBackend({ desktop: false, loadDesktop: vi.fn(), loadBrowser: async () => browserBackendFallback });
		expect('watchFolder' in facade).toBe(false);
		expect(await facade.renameFile('id', 'x')).toEqual({ ok: false, reason: 'unsupported' });
	});

	it('on the desktop makes every call reject with the loading error, and nothing is left unhandled', async () => {
		const unhandled = vi.fn();
		process.on('unhandledRejection', unhandled);
		try {
			const failure = new Error('chunk failed to load');
			const facade = createFileSystemBackend({ desktop: true, loadDesktop: () => Promise.reject(failure), loadBrowser: vi.fn() });
			await new Promise((resolve) => setTimeout(resolve, 5));
			await expect(facade.readFile('a')).rejects.toBe(failure);
			await expect(facade.pickFolder()).rejects.toBe(failure);
			expect(unhandled).not.toHaveBeenCalled();
		} finally {
			process.off('unhandledRejection', unhandled);
		}
	});

	it('names the desktop-only method the loaded backend lacks', async () => {
		const facade = desktopWith({});
		await expect(facade.watchFolder?.('f')).rejects.toThrow(
			'fileSystemBackend: the active backend does not implement watchFolder — it is exposed only when the native backend is active'
		);
	});

	it('passes the arguments the caller set, and falls back where a backend has nothing', async () => {
		const rescanFolder = vi.fn(async () => 'rescanned');
		const watchFolder = vi.fn(async () => true);
		const facade = desktopWith({ rescanFolder, watchFolder });
		await facade.rescanFolder?.('f', [], undefined, undefined, undefined);
		await facade.rescanFolder?.('f', [], 'fallback', undefined, undefined);
		await facade.watchFolder?.('f', ['r']);
		await facade.watchFolder?.('f', ['r'], '/root', undefined);
		expect(rescanFolder.mock.calls.map((call) => (call as unknown[]).length)).toEqual([2, 3]);
		expect(watchFolder.mock.calls.map((call) => (call as unknown[]).length)).toEqual([2, 4]);
		expect(await facade.readImageDirectory?.('f', '', [])).toEqual({ images: [] });
		expect(await facade.getFolderFingerprint?.('f')).toBeNull();
	});
});
