/**
 * Editing a tracked folder's exclusion rules: checking a new rule, storing
 * the list (shared by every window through local storage), and applying a
 * change — the open note saved and closed when a new rule covers it, the
 * folder's watch restarted with the new rules, and a refresh that brings
 * back what a removed rule had hidden.
 */
import { matchesExclusionRule } from '../rules/exclusion-rules';
import { EXCLUDED_PATHS_BY_ID_PREFIX, type FolderRules } from '../rules/folder-rules';
import type { LocalFilesState } from '../store/store-types';
import type { FileRecord, FolderRecord } from '../types';

export const EMPTY_RULE_NOTICE = 'Please enter a path to exclude';
export const WILDCARD_ONLY_MESSAGE = 'Include a literal character in the rule; wildcard-only rules would exclude everything.';
export const DUPLICATE_RULE_NOTICE = 'That path is already excluded';
export const RULE_INPUT_LIMIT = 512;

/** Trimmed, "\" turned into "/" on Windows, leading and trailing "/" stripped. */
export function normaliseRule(rule: string, windows = false): string {
	const trimmed = rule.trim();
	return (windows ? trimmed.replace(/\\/g, '/') : trimmed).replace(/^\/+|\/+$/g, '');
}

/** Why a typed rule cannot be added, or null when it can. */
export function ruleProblem(input: string, windows = false): string | null {
	if (input.trim() === '') return EMPTY_RULE_NOTICE;
	return /[^/*?]/.test(normaliseRule(input, windows)) ? null : WILDCARD_ONLY_MESSAGE;
}

/** Whether a folder's rules hide a record (or, for the home folder, its scope does). */
export function isRecordExcluded(file: Pick<FileRecord, 'folderId' | 'relativePath'>, state: Pick<LocalFilesState, 'folders' | 'excludedPathsByFolder'>, windows = false): boolean {
	if (file.folderId === null) return false;
	const folder = state.folders.find((entry) => entry.id === file.folderId);
	if (folder === undefined) return false;
	const rules = state.excludedPathsByFolder[folder.id] ?? [];
	if (rules.length === 0 && folder.isHome !== true) return false;
	return matchesExclusionRule(file.relativePath, rules, windows, folder);
}

export interface ExclusionEditDeps {
	state(): LocalFilesState;
	write(patch: Partial<LocalFilesState>): void;
	rules: Pick<FolderRules, 'save' | 'rulesOf'>;
	notify(message: string): void;
	log(message: string, ...details: unknown[]): void;
	/** Saves the open note first; false when it could not be saved. */
	flushSave(): Promise<boolean>;
	closeCurrentFile(): void;
	restartWatch(folder: FolderRecord): Promise<void>;
	refresh(folderId: string): Promise<void>;
	/** Forgets the folder's known empty directories that `excluded` hides. */
	dropEmptyDirs?(folderId: string, excluded: (dir: string) => boolean): void;
	windows?: boolean;
}

export function createExclusionEdits(deps: ExclusionEditDeps) {
	const queues = new Map<string, Promise<void>>();
	const folderOf = (folderId: string) => deps.state().folders.find((folder) => folder.id === folderId);

	function getExcludedPaths(folderId: string): string[] {
		return [...(deps.state().excludedPathsByFolder[folderId] ?? [])];
	}

	/** Takes the new list into the state and applies it, after any change already queued for the folder. */
	function apply(folderId: string, before: readonly string[], after: string[]): Promise<void> {
		deps.write({ excludedPathsByFolder: { ...deps.state().excludedPathsByFolder, [folderId]: after } });
		const run = (queues.get(folderId) ?? Promise.resolve()).then(async () => {
			const folder = folderOf(folderId);
			if (folder === undefined) return;
			await deps.flushSave();
			deps.dropEmptyDirs?.(folderId, (dir) => matchesExclusionRule(dir, after, deps.windows === true, folder, true));
			const added = after.filter((rule) => !before.includes(rule));
			const open = deps.state().files.find((file) => file.id === deps.state().currentFileId);
			if (added.length > 0 && open?.folderId === folderId && matchesExclusionRule(open.relativePath, added, deps.windows === true, folder)) {
				if (await deps.flushSave()) deps.closeCurrentFile();
			}
			await deps.restartWatch(folder);
			if (after.length < before.length || before.some((rule) => !after.includes(rule))) {
				await deps.refresh(folderId).catch((error: unknown) => deps.log('Post-un-exclude refresh failed:', error));
			}
		});
		const settled = run.catch((error: unknown) => deps.log('applying the exclusion rules failed:', error));
		queues.set(folderId, settled);
		return settled;
	}

	function store(folderId: string, rules: string[], failure: string): boolean {
		const folder = folderOf(folderId);
		if (folder === undefined) return false;
		const saved = deps.rules.save(folder, rules, deps.state().folders);
		if (!saved) deps.notify(failure);
		return true;
	}

	return {
		getExcludedPaths,
		isFileExcluded: (file: Pick<FileRecord, 'folderId' | 'relativePath'>) => isRecordExcluded(file, deps.state(), deps.windows === true),
		async addExcludedPath(folderId: string, rule: string): Promise<boolean> {
			const normalised = normaliseRule(rule, deps.windows === true);
			const before = getExcludedPaths(folderId);
			if (before.includes(normalised)) {
				deps.notify(DUPLICATE_RULE_NOTICE);
				return false;
			}
			const after = [...before, normalised];
			if (!store(folderId, after, 'Could not save the exclusion — it may not survive a restart')) return false;
			await apply(folderId, before, after);
			return true;
		},
		async removeExcludedPath(folderId: string, rule: string): Promise<void> {
			const before = getExcludedPaths(folderId);
			const after = before.filter((entry) => entry !== rule);
			if (after.length === before.length) return;
			if (store(folderId, after, 'Could not save this change — the path may be excluded again after a restart')) await apply(folderId, before, after);
		},
		async setExcludedPaths(folderId: string, rules: readonly string[]): Promise<void> {
			const before = getExcludedPaths(folderId);
			const after = [...new Set(rules.map((rule) => normaliseRule(rule, deps.windows === true)).filter((rule) => rule !== ''))];
			if (store(folderId, after, 'Could not save excluded paths — they may not survive a restart')) await apply(folderId, before, after);
		},
		/** Another window changed a folder's rules: take them when they differ. */
		storageChanged(key: string | null): Promise<void> {
			if (key === null || !key.startsWith(EXCLUDED_PATHS_BY_ID_PREFIX)) return Promise.resolve();
			const folder = folderOf(key.slice(EXCLUDED_PATHS_BY_ID_PREFIX.length));
			if (folder === undefined) return Promise.resolve();
			const before = getExcludedPaths(folder.id);
			const after = deps.rules.rulesOf(folder);
			if (JSON.stringify(before) === JSON.stringify(after)) return Promise.resolve();
			return apply(folder.id, before, after);
		}
	};
}
