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

interface AddFolderRun extends AddFolderCalls {
	core: StoreCore;
	/** Only the newest Add folder shows its progress and takes the folder in. */
	addGeneration: number;
}

export function createAddFolder(core: StoreCore, calls: AddFolderCalls) {
	const a: AddFolderRun = { ...calls, core, addGeneration: 0 };
	return (onOutcome?: (outcome: AddFolderOutcome) => void): Promise<string | null> => addFolder(a, onOutcome);
}

async function addFolder(a: AddFolderRun, onOutcome?: (outcome: AddFolderOutcome) => void): Promise<string | null> {
	if (!(await a.waitForInit())) return null;
	let outcome: AddFolderOutcome = { kind: 'cancelled' };
	try {
		return await runAddFolder(a, (next) => (outcome = next));
	} finally {
		onOutcome?.(outcome);
	}
}

async function runAddFolder(a: AddFolderRun, setOutcome: (outcome: AddFolderOutcome) => void): Promise<string | null> {
	if (a.readCurrentBuffer() === null) return null;
	const generation = ++a.addGeneration;
	const newest = () => generation === a.addGeneration;
	const openBefore = a.core.state().currentFileId;
	a.core.write({ loading: true, scanProgress: null });
	const silence = addFolderSilence(a, newest);
	let refusal: FolderRefusal | null = null;
	try {
		const result = await a.core.deps.backend.pickFolder(
			(name) => {
				if (newest()) a.core.write({ scanProgress: { folderName: name, filesFound: 0, dirsVisited: 0, phase: 'scanning' } });
				silence.arm(name);
			},
			(progress) => {
				silence.arm();
				const shown = a.core.state().scanProgress;
				if (newest() && shown !== null) {
					a.core.write({ scanProgress: { ...shown, filesFound: progress.filesFound, dirsVisited: progress.dirsVisited } });
				}
			},
			(refused) => (refusal = refused),
			undefined,
			// The scan answered: the page's own work after it is quick.
			silence.stop
		);
		silence.stop();
		if (result === null) {
			if (newest()) a.core.write({ loading: false, scanProgress: null });
			if (refusal !== null) a.core.notify(refusalMessage(refusal), 'info');
			setOutcome(refusal !== null ? { kind: 'refused', refusal } : { kind: 'cancelled' });
			return null;
		}
		return await takeAddedFolder(a, result, newest, openBefore, setOutcome);
	} catch (error) {
		silence.stop();
		a.core.log('Failed to open folder:', errorText(error));
		a.core.notify(`Failed to open folder: ${errorText(error)}`);
		if (newest()) a.core.write({ loading: false, scanProgress: null });
		setOutcome({ kind: 'failed' });
		return null;
	}
}

/**
 * The timer that ends the spinner when a scan stays silent, and tells the
 * user why; stopped when the scan answers.
 */
function addFolderSilence(a: AddFolderRun, newest: () => boolean): { arm: (folderName?: string) => void; stop: () => void } {
	let timer: TimerHandle | null = null;
	let name = '';
	const stop = () => {
		if (timer !== null) a.core.deps.clock.clearTimeout(timer);
		timer = null;
	};
	const arm = (folderName?: string) => {
		if (folderName !== undefined) name = folderName;
		stop();
		timer = a.core.deps.clock.setTimeout(() => {
			a.core.log('OpenFolder timed out after 30s without scan progress');
			if (!newest()) return;
			a.core.write({ loading: false, scanProgress: null });
			a.core.notify(`Adding ${name || 'the folder'} is taking long: its scan has sent no progress for 30 seconds. It goes on in the background.`, 'warning');
		}, ADD_FOLDER_SILENCE_MS);
	};
	return { arm, stop };
}

/** Puts the picked folder into the state, watches it and opens its first document. */
async function takeAddedFolder(a: AddFolderRun, 
	result: PickFolderResult,
	newest: () => boolean,
	openBefore: string | null,
	setOutcome: (outcome: AddFolderOutcome) => void
): Promise<string | null> {
	const { folder } = result;
	result.stored?.catch((error: unknown) => {
		a.core.log('Storing the records of an added folder failed:', errorText(error));
		a.core.notify(`${folder.name} is open, but its file list could not be saved (${errorText(error)}). It is rebuilt at the next start.`);
	});
	const known = a.core.state().folders.some((entry) => entry.id === folder.id);
	const rules = a.core.deps.rules.rulesOf(folder);
	const shown = a.core.state().scanProgress;
	a.core.write({
		...mergeAddedFolder(a.core.state(), result, rules),
		...(newest() ? { loading: false, scanProgress: shown && { ...shown, phase: 'indexing' as const } } : {})
	});
	a.watch(folder);
	if (known) void a.refreshFolder(folder.id, { silent: true });
	// The first scan of a new folder stops a few levels down so the folder shows
	// at once; a deeper folder would stay half listed until the next start or
	// focus check, so one full silent rescan follows once its records are stored.
	else if (!folder.isHome) {
		void (result.stored ?? Promise.resolve())
			.catch(() => {})
			.then(() => a.refreshFolder(folder.id, { silent: true, yielding: true }));
	}
	if (newest()) a.core.write({ scanProgress: null });
	const present = result.files.filter((file) => file.status !== 'missing');
	setOutcome({ kind: 'picked', folder, files: present });
	if (!newest()) return null;
	if (openBefore !== null && a.core.state().currentFileId !== openBefore && a.core.deps.identity.resolveFileAlias(openBefore) === a.core.state().currentFileId) {
		return a.core.state().currentFileId;
	}
	const showHidden = a.core.deps.rules.showGitignored();
	const candidates = present.filter(
		(file) => !matchesExclusionRule(file.relativePath, rules, false, folder) && (showHidden || file.hiddenByGitignore !== true)
	);
	const first = firstDocumentOf(candidates);
	if (first === null) return null;
	const opened = await a.openFile(first.id, { canAdopt: newest });
	return opened ? first.id : null;
}
