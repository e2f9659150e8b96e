/** A desktop store over the fake disk, with the host's watch commands answered, for the watch tests. */
import { vi } from 'vitest';
import { normalizeMarkdownForComparison } from '../../markdown';
import { createEditorModes } from '../editor-modes';
import { createExternalConflicts } from '../store/external-conflict';
import { createFolderRules } from '../rules/folder-rules';
import { createDesktopRescan } from '../backend/folder-rescan';
import { createLocalFilesStore } from '../store/local-files-store';
import type { LocalFilesStore } from '../store/store-types';
import { settle } from '../test-clock';
import { createBackendFixture, type BackendFixture } from '../backend/test-disk';

export function watchedStore(): {
	f: BackendFixture;
	store: LocalFilesStore;
	notices: string[];
	run: <T>(work: Promise<T>) => Promise<T>;
	idle: () => Promise<void>;
} {
	for (const level of ['info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
	const f = createBackendFixture();
	f.disk.host.answer('fs_watch_folder', () => null);
	f.disk.host.answer('fs_unwatch_folder', () => null);
	f.disk.host.answer('fs_update_watch_empty_dirs', () => null);
	const notices: string[] = [];
	const store = createLocalFilesStore({
		backend: f.backend,
		db: f.t.db,
		clock: f.clock,
		notices: { show: (message) => (notices.push(message), ''), dismiss: () => {} },
		storage: () => f.storage,
		rules: createFolderRules(() => f.storage),
		identity: f.registry,
		editorModes: createEditorModes(),
		normalize: normalizeMarkdownForComparison,
		rescan: createDesktopRescan(f.backend),
		conflicts: createExternalConflicts(),
		desktop: true,
		reload: () => {},
		log: () => {}
	});
	const run = async <T>(work: Promise<T>): Promise<T> => (await settle(f.clock, work)).value;
	const idle = async () => {
		for (let i = 0; i < 40; i++) await new Promise<void>((resolve) => globalThis.setTimeout(resolve, 0));
	};
	return { f, store, notices, run, idle };
}
