/**
 * The desktop half of the root layout's start-up: the intakes and the native
 * menus. Each step loads its own code and runs on its own, so one failing
 * step (reported under its tag) never keeps the others from starting; a step
 * whose code cannot load at all means stale assets, and the page reloads.
 */
import { reportInitFailure } from './init-failure';
import { fileManagerName } from './platform';
import { toastStore } from './toast-store';
import { isDynamicImportError } from './chunk-error';
import { startChunkRecovery } from './chunk-recovery';

export interface DesktopBootHandle {
	destroy(): void;
}

/** Opens a system-given path in the editor: the store makes its record, the editor route shows it. */
export async function openPathInEditor(path: string): Promise<boolean> {
	const { localFilesStore } = await import('../local/store/local-files-store');
	const { editorTabsModule, markOpenedFromSystem } = await import('../editor/tabs');
	let found = false;
	// The shown document is settled first; only then does the store make the file's record.
	await editorTabsModule.openInTab(
		async () => {
			const record = await localFilesStore.openExternalFile(path, { deferOpen: true });
			if (record === null) return null;
			found = true;
			// A file handed over in this session opens in a tab of its own and may come back at the next launch.
			markOpenedFromSystem(record.id);
			return record.id;
		},
		{ tab: 'new' }
	);
	return found;
}

async function startFileOpen(): Promise<void> {
	const [{ createFileOpenIntake }, bridge, windowApi, perf] = await Promise.all([
		import('../desktop/file-open'),
		import('../desktop/bridge'),
		import('../desktop/window-api'),
		import('./perf-log-host')
	]);
	const intake = createFileOpenIntake({
		listen: (event, handler) => bridge.listen(event, handler),
		async takePending() {
			const answer = await bridge.takePendingOpenFiles();
			if (!answer.ok) throw new Error(bridge.errorMessage(answer.error));
			return answer.value;
		},
		preloadWindowApi: () => void windowApi.preloadWindowApi(),
		focusWindow: () => windowApi.focusWindow(),
		openInNewTab: (path) => openPathInEditor(path),
		refuse: (message) => toastStore.error(message),
		reportFailure: reportInitFailure,
		now: () => performance.now(),
		step: (step, ms) => {
			perf.logPerfRow({ type: 'os-open-step', step, ms });
			if (step === 'received') perf.logMemorySnapshot('os-open');
		}
	});
	await intake.init();
}

// Opened in the system browser, never fetched by the page.
const DOCS_URL = 'https://pellimar.app/docs';

async function startFileMenu(): Promise<void> {
	const [{ createFileMenu }, { hostMenu }, instance, bridge, zoom, platform, storeModule, svelteStore, updater] = await Promise.all([
		import('../desktop/file-menu'),
		import('../desktop/file-menu-host'),
		import('../desktop/file-menu-instance'),
		import('../desktop/bridge'),
		import('./interface-zoom'),
		import('./platform'),
		import('../local/store/local-files-store'),
		import('svelte/store'),
		import('../desktop/updater-host')
	]);
	const [{ editorTabsModule }, { menuTabActions }] = await Promise.all([import('../editor/tabs'), import('../editor/tabs/menu-tabs')]);
	const { localFilesStore } = storeModule;
	// Files opened on their own (outside the tracked folders), newest first.
	// The store writes on every key; the list is worked out again only when the records change.
	let lastFiles: unknown = null;
	let lastList: { id: string; name: string }[] = [];
	const recents = svelteStore.derived(localFilesStore, (state) => {
		if (state.files === lastFiles) return lastList;
		lastFiles = state.files;
		lastList = state.files
			.filter((file) => file.folderId === null && (file.manuallyOpenedAt ?? 0) > 0)
			.sort((a, b) => (b.manuallyOpenedAt ?? 0) - (a.manuallyOpenedAt ?? 0))
			.map((file) => ({ id: file.id, name: file.name }));
		return lastList;
	});
	const menu = createFileMenu({
		host: hostMenu,
		tabs: menuTabActions(editorTabsModule),
		onboardingOpen: svelteStore.readable(false),
		feedbackOpen: svelteStore.readable(false),
		recents,
		async closeWindow() {
			await bridge.invokeRaw('plugin:window|close', {});
		},
		async openDocs() {
			await bridge.invokeRaw('plugin:opener|open_url', { url: DOCS_URL });
		},
		openOnboarding: () => void import('../editor/onboarding').then((module) => module.openOnboardingFromHelp()),
		openFeedback: () => {},
		zoom: (action) => void (action === 'in' ? zoom.zoomIn() : action === 'out' ? zoom.zoomOut() : zoom.resetZoom()),
		checkForUpdates: () => updater.desktopUpdater.checkForDesktopUpdate(),
		updateVersion: () => svelteStore.get(updater.desktopUpdater.updateReady),
		notify: (kind, message, duration, tag) => (kind === 'info' ? toastStore.info(message, duration, tag) : toastStore.error(message, duration, tag)),
		report: reportInitFailure,
		trashName: platform.trashName(),
		fileManagerName: platform.fileManagerName(),
		now: () => performance.now()
	});
	instance.provideFileMenu(menu);
	await menu.init();
	const { registerHealthSampler } = await import('./perf-log-host');
	registerHealthSampler('menu', () => menu.stats());
}

/** Starts the desktop steps in their order; the caller keeps the handle for its teardown. */
export function startDesktopBoot(): DesktopBootHandle {
	let destroyed = false;
	const step = (load: () => Promise<void>, tag: string, notice?: string) => {
		if (destroyed) return;
		load().catch((error: unknown) => {
			if (isDynamicImportError(error)) void startChunkRecovery({ source: tag, asset: null });
			else reportInitFailure(tag, error, notice);
		});
	};
	// The diagnostic log first: the open-file intake waits for it, so that a file
	// handed over at launch has its steps in the log when it is on.
	const perfStarted = import('./perf-log-host').then(async (perf) => {
		await perf.perfLog.start();
		try {
			perf.startResponsivenessMonitor();
		} catch {
			perf.logPerfRow({ type: 'perf-log', outcome: 'health-start-failed' });
		}
	});
	step(() => perfStarted, 'perf-log');
	step(() => perfStarted.catch(() => undefined).then(startFileOpen), 'file-open', `Opening files from ${fileManagerName()} isn't working right now — try restarting the app`);
	step(startFileMenu, 'file-menu');
	let stopChecks: (() => void) | null = null;
	step(async () => {
		const { desktopUpdater } = await import('../desktop/updater-host');
		void desktopUpdater.checkForDesktopUpdate();
		if (!destroyed) stopChecks = desktopUpdater.startDesktopUpdateChecks();
	}, 'updater');
	return {
		destroy() {
			destroyed = true;
			stopChecks?.();
			void perfStarted.then(() => import('./perf-log-host')).then((perf) => perf.stopResponsivenessMonitor(), () => undefined);
		}
	};
}
