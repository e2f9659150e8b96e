/**
 * Add folder: the picker and first scan (the backend's), the spinner with
 * its silence timer, the folder taken into the state and watched, and the
 * first document opened. Only the newest Add folder touches the spinner or
 * opens a document.
 */
import type { FolderRefusal, PickFolderResult } from '../backend/backend-types';
import type { TimerHandle } from '../clock';
import { matchesExclusionRule } from '../rules/exclusion-rules';
import { errorText, type StoreCore } from './store-core';
import { firstDocumentOf, mergeAddedFolder, refusalMessage } from './store-transitions';
import type { AddFolderOutcome, LocalFilesState, OpenFileOptions, RefreshOptions } from './store-types';
import type { FolderRecord } from '../types';

export const ADD_FOLDER_SILENCE_MS = 30_000;

export interface AddFolderCalls {
	waitForInit(): Promise<boolean>;
	readCurrentBuffer(): LocalFilesState | null;
	openFile(id: string, options?: OpenFileOptions): Promise<boolean>;
	refreshFolder(folderId: string, options?: RefreshOptions): Promise<void>;
	watch(folder: FolderRecord): void;
}

export function createAddFolder(core: StoreCore, calls: AddFolderCalls) {
	const { waitForInit, readCurrentBuffer, openFile, refreshFolder, watch } = calls;
	let addGeneration = 0;

	async function addFolder(onOutcome?: (outcome: AddFolderOutcome) => void): Promise<string | null> {
		if (!(await waitForInit())) return null;
		let outcome: AddFolderOutcome = { kind: 'cancelled' };
		try {
			return await runAddFolder((next) => (outcome = next));
		} finally {
			onOutcome?.(outcome);
		}
	}

	async function runAddFolder(setOutcome: (outcome: AddFolderOutcome) => void): Promise<string | null> {
		if (readCurrentBuffer() === null) return null;
		const generation = ++addGeneration;
		const newest = () => generation === addGeneration;
		const openBefore = core.state().currentFileId;
		core.write({ loading: true, scanProgress: null });
		const silence = addFolderSilence(newest);
		let refusal: FolderRefusal | null = null;
		try {
			const result = await core.deps.backend.pickFolder(
				(name) => {
					if (newest()) core.write({ scanProgress: { folderName: name, filesFound: 0, dirsVisited: 0, phase: 'scanning' } });
					silence.arm(name);
				},
				(progress) => {
					silence.arm();
					const shown = core.state().scanProgress;
					if (newest() && shown !== null) {
						core.write({ scanProgress: { ...shown, filesFound: progress.filesFound, dirsVisited: progress.dirsVisited } });
					}
				},
				(refused) => (refusal = refused),
				undefined,
				// The scan answered: the page's own work after it is quick.
				silence.stop
			);
			silence.stop();
			if (result === null) {
				if (newest()) core.write({ loading: false, scanProgress: null });
				if (refusal !== null) core.notify(refusalMessage(refusal), 'info');
				setOutcome(refusal !== null ? { kind: 'refused', refusal } : { kind: 'cancelled' });
				return null;
			}
			return await takeAddedFolder(result, newest, openBefore, setOutcome);
		} catch (error) {
			silence.stop();
			core.log('Failed to open folder:', errorText(error));
			core.notify(`Failed to open folder: ${errorText(error)}`);
			if (newest()) core.write({ loading: false, scanProgress: null });
			setOutcome({ kind: 'failed' });
			return null;
		}
	}

	/**
	 * The timer that ends the spinner when a scan stays silent, and tells the
	 * user why; stopped when the scan answers.
	 */
	function addFolderSilence(newest: () => boolean): { arm: (folderName?: string) => void; stop: () => void } {
		let timer: TimerHandle | null = null;
		let name = '';
		const stop = () => {
			if (timer !== null) core.deps.clock.clearTimeout(timer);
			timer = null;
		};
		const arm = (folderName?: string) => {
			if (folderName !== undefined) name = folderName;
			stop();
			timer = core.deps.clock.setTimeout(() => {
				core.log('OpenFolder timed out after 30s without scan progress');
				if (!newest()) return;
				core.write({ loading: false, scanProgress: null });
				core.notify(`Adding ${name || 'the folder'} is taking long: its scan has sent no progress for 30 seconds. It goes on in the background.`, 'warning');
			}, ADD_FOLDER_SILENCE_MS);
		};
		return { arm, stop };
	}

	/** Puts the picked folder into the state, watches it and opens its first document. */
	async function takeAddedFolder(
		result: PickFolderResult,
		newest: () => boolean,
		openBefore: string | null,
		setOutcome: (outcome: AddFolderOutcome) => void
	): Promise<string | null> {
		const { folder } = result;
		result.stored?.catch((error: unknown) => {
			core.log('Storing the records of an added folder failed:', errorText(error));
			core.notify(`${folder.name} is open, but its file list could not be saved (${errorText(error)}). It is rebuilt at the next start.`);
		});
		const known = core.state().folders.some((entry) => entry.id === folder.id);
		const rules = core.deps.rules.rulesOf(folder);
		const shown = core.state().scanProgress;
		core.write({
			...mergeAddedFolder(core.state(), result, rules),
			...(newest() ? { loading: false, scanProgress: shown && { ...shown, phase: 'indexing' as const } } : {})
		});
		watch(folder);
		if (known) void refreshFolder(folder.id, { silent: true });
		// The first scan of a new folder stops a few levels down so the folder shows
		// at once; a deeper folder would stay half listed until the next start or
		// focus check, so one full silent rescan follows once its records are stored.
		else if (!folder.isHome) {
			void (result.stored ?? Promise.resolve())
				.catch(() => {})
				.then(() => refreshFolder(folder.id, { silent: true, yielding: true }));
		}
		if (newest()) core.write({ scanProgress: null });
		const present = result.files.filter((file) => file.status !== 'missing');
		setOutcome({ kind: 'picked', folder, files: present });
		if (!newest()) return null;
		if (openBefore !== null && core.state().currentFileId !== openBefore && core.deps.identity.resolveFileAlias(openBefore) === core.state().currentFileId) {
			return core.state().currentFileId;
		}
		const showHidden = core.deps.rules.showGitignored();
		const candidates = present.filter(
			(file) => !matchesExclusionRule(file.relativePath, rules, false, folder) && (showHidden || file.hiddenByGitignore !== true)
		);
		const first = firstDocumentOf(candidates);
		if (first === null) return null;
		const opened = await openFile(first.id, { canAdopt: newest });
		return opened ? first.id : null;
	}

	return addFolder;
}
