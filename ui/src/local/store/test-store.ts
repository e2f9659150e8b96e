/** A desktop local files store over a backend fixture, for tests of what is built on the store. */
import { normalizeMarkdownForComparison } from '../../markdown';
import { createEditorModes } from '../editor-modes';
import { createExternalConflicts } from './external-conflict';
import { createFolderRules } from '../rules/folder-rules';
import { createLocalFilesStore, type LocalFilesStoreDeps } from './local-files-store';
import type { LocalFilesStore } from './store-types';
import type { BackendFixture } from '../backend/test-disk';

export function createFixtureStore(f: BackendFixture, overrides: Partial<LocalFilesStoreDeps> = {}): LocalFilesStore {
	return createLocalFilesStore({
		backend: f.backend,
		db: f.t.db,
		clock: f.clock,
		notices: { show: () => '', dismiss: () => {} },
		storage: () => f.storage,
		rules: createFolderRules(() => f.storage),
		identity: f.registry,
		editorModes: createEditorModes(),
		normalize: normalizeMarkdownForComparison,
		rescan: null,
		conflicts: createExternalConflicts(),
		linkHolders: async (candidates) => new Set(candidates.map((entry) => entry.id)),
		copyText: async () => true,
		desktop: true,
		reload: () => {},
		log: () => {},
		...overrides
	});
}
