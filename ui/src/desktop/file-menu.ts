/**
 * The native menu bar, as the page defines it: the host owns the objects and
 * forwards every click over one channel, so a reloaded page adopts the menu
 * it finds installed instead of rebuilding it. Enabled states and the recent
 * files follow the page; every change runs on one queue, one at a time.
 */
import type { Readable, Unsubscriber } from 'svelte/store';

export const RECENT_MENU_LIMIT = 10;
export const PENDING_COMMAND_TTL_MS = 5000;

export interface FileMenuCommands {
	newFile: () => void;
	openFile: () => void;
	openRecent: (fileId: string) => void;
	dialogOpen: boolean;
	fileActions: Partial<Record<'save' | 'saveAs' | 'rename' | 'trash' | 'reveal', () => void>> | null;
	toggleEditing: (() => void) | null;
	closeFile: (() => void) | null;
	readingMode?: boolean;
}

export interface ItemOptions {
	text: string;
	enabled: boolean;
	accelerator: string | null;
}
export interface ItemHandle {
	rid: number;
	id: string;
	text: string;
	options?: ItemOptions;
}
export interface MenuSnapshot {
	items: ItemHandle[];
	recent: ItemHandle;
	attachedRecentCount?: number;
}
/** [rid, id, kind] as the host names objects. */
export type MenuRef = [number, string, string];

/** The host's menu commands; each rejects with the host's message. */
export interface MenuHost {
	bind(onId: (id: string) => void): Promise<MenuSnapshot | null>;
	create(options: Record<string, unknown>): Promise<MenuRef>;
	install(rid: number, snapshot: MenuSnapshot): Promise<void>;
	setRecents(texts: string[], enabled: boolean): Promise<void>;
	/** The shell's standard menu interface: "plugin:menu|{name}". */
	menu<T = unknown>(name: string, args: Record<string, unknown>): Promise<T>;
	close(rid: number): Promise<void>;
}

export interface RecentEntry {
	id: string;
	name: string;
}

export interface TabActions {
	openEmpty(newTab: boolean): void;
	openFile(fileId: string): void;
	count(): number;
	closeActive(): void;
	cycle(step: 1 | -1): void;
	activateAt(position: number): void;
}

export interface FileMenuDeps {
	host: MenuHost;
	tabs: TabActions;
	onboardingOpen: Readable<boolean>;
	feedbackOpen: Readable<boolean>;
	recents: Readable<readonly RecentEntry[]>;
	closeWindow(): Promise<void>;
	openDocs(): Promise<void>;
	openOnboarding(): void;
	openFeedback(): void;
	zoom(action: 'in' | 'out' | 'reset'): void;
	checkForUpdates(): Promise<'update-ready' | 'up-to-date' | 'failed'>;
	updateVersion(): string | null;
	notify(kind: 'info' | 'error', message: string, durationMs: number, tag?: string): void;
	report(tag: string, error: unknown, notice?: string): void;
	trashName: string;
	fileManagerName: string;
	now(): number;
}

interface ItemDef {
	id: string;
	text: string;
	accelerator?: string;
	enabled?: boolean;
	action?: () => unknown;
}

const TAB_FAILED = 'Could not switch tabs. Please try again.';
const CLOSE_FAILED = 'Could not close the window. Please try again.';
const DOCS_FAILED = "Couldn't open the documentation. Please try again.";

const normalise = (text: string) => text.replace(/&/g, '').trim().toLowerCase();

export interface FileMenu {
	init(): Promise<void>;
	setCommands(commands: FileMenuCommands): void;
	clearCommands(commands: FileMenuCommands): void;
	consumePendingCommand(): 'newFile' | 'openFile' | null;
	reparkCommand(name: 'newFile' | 'openFile'): void;
	/** Resolves when the queued refreshes have run. */
	idle(): Promise<void>;
	stats(): { enqueued: number; depth: number; maxDepth: number; busyMs: number; maxTaskMs: number; recentRebuilds: number };
}

export function createFileMenu(deps: FileMenuDeps): FileMenu {
	const { host } = deps;
	let building: Promise<void> | null = null;
	let built = false;
	let commands: FileMenuCommands | null = null;
	let parked: { name: 'newFile' | 'openFile'; at: number } | null = null;

	// Registries, reset whenever a build fails.
	let actions = new Map<string, () => unknown>();
	let objects = new Map<string, number>();
	let options = new Map<string, ItemOptions>();
	let order: string[] = [];
	let enabledCache = new Map<number, boolean>();
	let toggleLabel: string | null = null;
	let recentRid = -1;
	let slots: { fileId: string | null; label: string; rid: number }[] = [];
	let attachedCount = 0;
	let appliedSignature: string | null = null;
	let seenSignature: string | null = null;
	let stale = false;
	let onboarding = false;
	let feedback = false;
	let recentList: readonly RecentEntry[] = [];
	let lastDerived = '';
	const subscriptions: Unsubscriber[] = [];

	const stats = { enqueued: 0, depth: 0, maxDepth: 0, busyMs: 0, maxTaskMs: 0, recentRebuilds: 0 };
	let queue: Promise<void> = Promise.resolve();

	function reset(): void {
		actions = new Map();
		objects = new Map();
		options = new Map();
		order = [];
		enabledCache = new Map();
		toggleLabel = null;
		recentRid = -1;
		slots = [];
		attachedCount = 0;
		appliedSignature = null;
		seenSignature = null;
	}

	function enqueue(task: () => Promise<void>): void {
		stats.enqueued++;
		stats.depth++;
		stats.maxDepth = Math.max(stats.maxDepth, stats.depth);
		queue = queue.then(async () => {
			const start = deps.now();
			try {
				await task();
			} catch (error) {
				stale = true;
				seenSignature = null;
				deps.report('file-menu-update', error);
			} finally {
				const spent = deps.now() - start;
				stats.busyMs += spent;
				stats.maxTaskMs = Math.max(stats.maxTaskMs, spent);
				stats.depth--;
			}
		});
	}

	// --- derived state -----------------------------------------------------

	function derived() {
		const c = commands;
		const files = c?.fileActions ?? null;
		return {
			dialogOpen: c?.dialogOpen === true,
			onboardingOpen: onboarding,
			feedbackOpen: feedback,
			fileActions: files !== null,
			save: !!files?.save,
			saveAs: !!files?.saveAs,
			rename: !!files?.rename,
			trash: !!files?.trash,
			reveal: !!files?.reveal,
			toggleEditing: !!c?.toggleEditing,
			closeFile: !!c?.closeFile,
			readingMode: c?.readingMode !== false,
			hasRecents: attachedCount > 0
		};
	}

	function queueRefreshIfChanged(): void {
		if (!built) return;
		const now = JSON.stringify(derived());
		if (now === lastDerived && !stale) return;
		lastDerived = now;
		enqueue(refresh);
	}

	async function setEnabled(id: string, enabled: boolean): Promise<void> {
		const rid = objects.get(id);
		if (rid === undefined || enabledCache.get(rid) === enabled) return;
		await host.menu('set_enabled', { rid, enabled });
		enabledCache.set(rid, enabled);
	}

	const ALWAYS = [
		'pl-file-new',
		'pl-file-open',
		'pl-file-check-updates',
		'pl-tab-new',
		'pl-tab-close',
		'pl-tab-next',
		'pl-tab-previous',
		...Array.from({ length: 9 }, (_, i) => `pl-tab-${i + 1}`),
		'pl-help-docs',
		'pl-help-welcome',
		'pl-help-feedback',
		'pl-view-zoom-in',
		'pl-view-zoom-out',
		'pl-view-actual-size'
	];

	async function refresh(): Promise<void> {
		const s = derived();
		lastDerived = JSON.stringify(s);
		const open = !(s.dialogOpen || s.onboardingOpen || s.feedbackOpen);
		for (const id of ALWAYS) await setEnabled(id, open);
		await setEnabled('pl-file-open-recent', open && s.hasRecents);
		await setEnabled('pl-file-toggle-editing', open && s.toggleEditing);
		const label = s.readingMode ? 'Edit File' : 'Stop Editing';
		const toggle = objects.get('pl-file-toggle-editing');
		if (toggle !== undefined && label !== toggleLabel) {
			await host.menu('set_text', { rid: toggle, text: label });
			toggleLabel = label;
		}
		await setEnabled('pl-file-close-note', open && s.closeFile);
		for (const [id, has] of [
			['pl-file-save', s.save],
			['pl-file-reveal', s.reveal],
			['pl-file-save-as', s.saveAs],
			['pl-file-rename', s.rename],
			['pl-file-trash', s.trash]
		] as const)
			await setEnabled(id, open && s.fileActions && has);
		stale = false;
	}

	// --- recent files ------------------------------------------------------

	const signatureOf = (list: readonly RecentEntry[]) =>
		list
			.slice(0, RECENT_MENU_LIMIT)
			.map((e) => `${e.id}\u0000${e.name}`)
			.join('');

	function onRecents(list: readonly RecentEntry[]): void {
		recentList = list;
		const signature = signatureOf(list);
		if (signature === seenSignature && !stale) return;
		seenSignature = signature;
		enqueue(rebuildRecents);
	}

	async function rebuildRecents(): Promise<void> {
		const entries = recentList.slice(0, RECENT_MENU_LIMIT);
		const signature = signatureOf(entries);
		if (signature === appliedSignature) return refresh();
		for (const slot of slots) slot.fileId = null;
		stats.recentRebuilds++;
		const s = derived();
		const enabled = !(s.dialogOpen || s.onboardingOpen || s.feedbackOpen) && entries.length > 0;
		attachedCount = entries.length;
		await host.setRecents(
			entries.map((e) => e.name),
			enabled
		);
		enabledCache.set(recentRid, enabled);
		entries.forEach((entry, i) => {
			const slot = slots[i];
			if (slot !== undefined) {
				slot.fileId = entry.id;
				slot.label = entry.name;
			}
		});
		if (stale) await refresh();
		appliedSignature = signature;
	}

	// --- definitions -------------------------------------------------------

	function tabGuard(run: () => void): () => void {
		return () => {
			if (commands?.dialogOpen === true) return;
			try {
				run();
			} catch (error) {
				deps.report('file-menu-update', error, TAB_FAILED);
			}
		};
	}

	function parkOr(name: 'newFile' | 'openFile'): () => void {
		return () => {
			const current = commands;
			if (current !== null) return current[name]();
			parked = { name, at: deps.now() };
			deps.tabs.openEmpty(false);
		};
	}

	const closeWindow = async () => {
		try {
			await deps.closeWindow();
		} catch (error) {
			deps.report('file-menu-update', error, CLOSE_FAILED);
		}
	};

	async function manualUpdateCheck(): Promise<void> {
		let outcome: 'update-ready' | 'up-to-date' | 'failed';
		try {
			outcome = await deps.checkForUpdates();
		} catch (error) {
			deps.report('updater-manual-check', error);
			outcome = 'failed';
		}
		const tag = 'desktop-update-check';
		if (outcome === 'update-ready') {
			const version = deps.updateVersion();
			deps.notify('info', version ? `Update ${version} is downloaded — restart to apply` : 'An update is downloaded — restart to apply', 6000, tag);
		} else if (outcome === 'up-to-date') deps.notify('info', 'Pellimar is up to date', 4000, tag);
		else deps.notify('error', "Couldn't check for updates — check your connection and try again", 6000, tag);
	}

	function fileItems(): ItemDef[] {
		const file = (name: 'save' | 'saveAs' | 'rename' | 'trash' | 'reveal') => () => commands?.fileActions?.[name]?.();
		const tabs = deps.tabs;
		return [
			{ id: 'pl-file-new', text: 'New File', accelerator: 'CmdOrCtrl+N', action: parkOr('newFile') },
			{ id: 'pl-file-open', text: 'Open…', accelerator: 'CmdOrCtrl+O', action: parkOr('openFile') },
			{ id: 'pl-file-toggle-editing', text: 'Edit File', enabled: false, action: () => commands?.toggleEditing?.() },
			{ id: 'pl-file-save', text: 'Save', accelerator: 'CmdOrCtrl+S', enabled: false, action: file('save') },
			{ id: 'pl-file-save-as', text: 'Save As…', accelerator: 'CmdOrCtrl+Shift+S', enabled: false, action: file('saveAs') },
			{ id: 'pl-file-rename', text: 'Rename…', enabled: false, action: file('rename') },
			{ id: 'pl-file-trash', text: `Move to ${deps.trashName}`, enabled: false, action: file('trash') },
			{ id: 'pl-file-reveal', text: `Reveal in ${deps.fileManagerName}`, enabled: false, action: file('reveal') },
			{ id: 'pl-file-check-updates', text: 'Check for Updates…', action: () => manualUpdateCheck() },
			{ id: 'pl-tab-new', text: 'New Tab', accelerator: 'CmdOrCtrl+T', action: tabGuard(() => tabs.openEmpty(true)) },
			{
				id: 'pl-tab-close',
				text: 'Close Tab',
				accelerator: 'CmdOrCtrl+W',
				action: () => {
					if (commands?.dialogOpen === true) return;
					if (commands === null || tabs.count() <= 1) return closeWindow();
					tabGuard(() => tabs.closeActive())();
				}
			},
			{ id: 'pl-tab-next', text: 'Next Tab', accelerator: 'Ctrl+Tab', action: tabGuard(() => commands && tabs.cycle(1)) },
			{ id: 'pl-tab-previous', text: 'Previous Tab', accelerator: 'Ctrl+Shift+Tab', action: tabGuard(() => commands && tabs.cycle(-1)) },
			...Array.from({ length: 9 }, (_, i) => ({
				id: `pl-tab-${i + 1}`,
				text: i === 8 ? 'Last Tab' : `Tab ${i + 1}`,
				accelerator: `CmdOrCtrl+${i + 1}`,
				action: tabGuard(() => commands && tabs.activateAt(i === 8 ? -1 : i))
			})),
			{ id: 'pl-file-close-note', text: 'Close Note', accelerator: 'CmdOrCtrl+Shift+W', enabled: false, action: () => commands?.closeFile?.() },
			{ id: 'pl-file-close-window', text: 'Close Window', action: closeWindow }
		];
	}

	const helpItems = (): ItemDef[] => [
		{
			id: 'pl-help-docs',
			text: 'Pellimar Documentation',
			action: () => deps.openDocs().catch((error: unknown) => deps.report('help-menu-open', error, DOCS_FAILED))
		},
		{ id: 'pl-help-welcome', text: 'Welcome to Pellimar', action: () => commands?.dialogOpen !== true && deps.openOnboarding() },
		{
			id: 'pl-help-feedback',
			text: 'Send Feedback…',
			action: () => commands?.dialogOpen !== true && !onboarding && deps.openFeedback()
		}
	];
	const viewItems = (): ItemDef[] => [
		{ id: 'pl-view-zoom-in', text: 'Zoom In', accelerator: 'CmdOrCtrl+=', action: () => deps.zoom('in') },
		{ id: 'pl-view-zoom-out', text: 'Zoom Out', accelerator: 'CmdOrCtrl+-', action: () => deps.zoom('out') },
		{ id: 'pl-view-actual-size', text: 'Actual Size', accelerator: 'CmdOrCtrl+0', action: () => deps.zoom('reset') }
	];

	function optionsOf(def: ItemDef): ItemOptions {
		return { text: def.text, enabled: def.enabled ?? true, accelerator: def.accelerator ?? null };
	}

	async function createItem(def: ItemDef): Promise<number> {
		if (!def.id) throw new Error('File menu items require stable IDs');
		const opts = optionsOf(def);
		const [rid] = await host.create({ kind: 'MenuItem', id: def.id, text: opts.text, enabled: opts.enabled, ...(def.accelerator ? { accelerator: def.accelerator } : {}) });
		register(def, rid, opts);
		return rid;
	}

	function register(def: ItemDef, rid: number, opts: ItemOptions): void {
		objects.set(def.id, rid);
		options.set(def.id, opts);
		order.push(def.id);
		enabledCache.set(rid, opts.enabled);
		if (def.action) actions.set(def.id, def.action);
	}

	const separator = async () => (await host.create({ kind: 'Predefined', item: 'Separator' }))[0];
	const textOf = (rid: number) => host.menu<string>('text', { rid });
	const childrenOf = (rid: number) => host.menu<MenuRef[]>('items', { rid });

	async function findSubmenu(bar: MenuRef[], title: string): Promise<number> {
		for (let i = 0; i < bar.length; i++) {
			const ref = bar[i] as MenuRef;
			if (ref[2] === 'Submenu' && normalise(await textOf(ref[0])) === title) return i;
		}
		return -1;
	}

	async function buildFresh(): Promise<void> {
		const items = fileItems();
		const byId = new Map(items.map((d) => [d.id, d]));
		const rid = async (id: string) => createItem(byId.get(id) as ItemDef);
		// Detached recent slots, and the submenu that will hold them.
		for (let n = 0; n < RECENT_MENU_LIMIT; n++) {
			const id = `pl-file-recent-${n}`;
			const def: ItemDef = { id, text: '', action: () => openRecentSlot(n) };
			const r = await createItem(def);
			slots.push({ fileId: null, label: '', rid: r });
		}
		const [recent] = await host.create({ kind: 'Submenu', id: 'pl-file-open-recent', text: 'Open Recent', enabled: false, items: [] });
		recentRid = recent;
		objects.set('pl-file-open-recent', recent);
		enabledCache.set(recent, false);
		const children: number[] = [await rid('pl-file-new'), await rid('pl-file-open'), recent, await separator(), await rid('pl-file-toggle-editing'), await separator()];
		children.push(await rid('pl-file-save'), await rid('pl-file-save-as'), await separator());
		children.push(await rid('pl-file-rename'), await rid('pl-file-trash'), await rid('pl-file-reveal'), await separator());
		children.push(await rid('pl-file-check-updates'), await separator());
		for (const id of ['pl-tab-new', 'pl-tab-close', 'pl-tab-next', 'pl-tab-previous', ...Array.from({ length: 9 }, (_, i) => `pl-tab-${i + 1}`), 'pl-file-close-note', 'pl-file-close-window'])
			children.push(await rid(id));
		const [fileMenu] = await host.create({ kind: 'Submenu', id: 'pl-file-menu', text: 'File', enabled: true, items: children });

		const [barRid] = await host.menu<MenuRef>('create_default', {});
		let bar = await childrenOf(barRid);
		const fileAt = await findSubmenu(bar, 'file');
		if (fileAt >= 0) {
			const old = bar[fileAt] as MenuRef;
			await host.menu('remove', { rid: barRid, item: old[0] });
			await host.close(old[0]);
			await host.menu('insert', { rid: barRid, items: [fileMenu], position: fileAt });
		} else await host.menu('insert', { rid: barRid, items: [fileMenu], position: bar.length === 0 ? 0 : 1 });
		bar = await childrenOf(barRid);

		// Window menu: its close items become ours, so the page decides how a window closes.
		for (const ref of bar) {
			if (ref[2] !== 'Submenu' || normalise(await textOf(ref[0])) !== 'window') continue;
			const kids = await childrenOf(ref[0]);
			for (let i = 0; i < kids.length; i++) {
				const kid = kids[i] as MenuRef;
				if (kid[2] !== 'Predefined') continue;
				const label = await textOf(kid[0]);
				if (!['close', 'close window'].includes(normalise(label))) continue;
				await host.menu('remove_at', { rid: ref[0], position: i });
				await host.close(kid[0]);
				const mine = objects.get('pl-window-close') ?? (await createItem({ id: 'pl-window-close', text: label, action: closeWindow }));
				await host.menu('insert', { rid: ref[0], items: [mine], position: i });
			}
		}

		// Application menu: its quit item carries the host's quit id; the host handles it.
		const first = bar[0];
		if (first !== undefined && first[2] === 'Submenu') {
			const kids = await childrenOf(first[0]);
			for (let i = 0; i < kids.length; i++) {
				const kid = kids[i] as MenuRef;
				if (kid[2] !== 'Predefined' && kid[1] !== 'pl-app-quit') continue;
				const label = await textOf(kid[0]);
				if (!/^quit(\s|$)/i.test(label.replace(/&/g, '').trim())) continue;
				await host.menu('remove_at', { rid: first[0], position: i });
				await host.close(kid[0]);
				const quit = await createItem({ id: 'pl-app-quit', text: label, accelerator: 'CmdOrCtrl+Q' });
				await host.menu('insert', { rid: first[0], items: [quit], position: i });
				break;
			}
		}

		const help = helpItems();
		const helpAt = await findSubmenu(bar, 'help');
		let helpRid: number;
		if (helpAt >= 0) {
			helpRid = (bar[helpAt] as MenuRef)[0];
			const rids: number[] = [];
			for (const def of help) rids.push(await createItem(def));
			await host.menu('append', { rid: helpRid, items: rids });
		} else {
			const rids: number[] = [];
			for (const def of help) rids.push(await createItem(def));
			[helpRid] = await host.create({ kind: 'Submenu', id: 'pl-help-menu', text: 'Help', enabled: true, items: rids });
			await host.menu('append', { rid: barRid, items: [helpRid] });
		}
		await host.menu('set_as_help_menu_for_nsapp', { rid: helpRid });

		const view: number[] = [];
		for (const def of viewItems()) view.push(await createItem(def));
		bar = await childrenOf(barRid);
		const viewAt = await findSubmenu(bar, 'view');
		if (viewAt >= 0) await host.menu('append', { rid: (bar[viewAt] as MenuRef)[0], items: [await separator(), ...view] });
		else {
			const [viewRid] = await host.create({ kind: 'Submenu', id: 'pl-view-menu', text: 'View', enabled: true, items: view });
			const windowAt = await findSubmenu(bar, 'window');
			await host.menu('insert', { rid: barRid, items: [viewRid], position: windowAt >= 0 ? windowAt : bar.length });
		}

		const snapshot: MenuSnapshot = {
			items: order.map((id) => ({ rid: objects.get(id) as number, id, text: '', options: options.get(id) as ItemOptions })),
			recent: { rid: recentRid, id: 'pl-file-open-recent', text: '' },
			attachedRecentCount: 0
		};
		await host.install(barRid, snapshot);
	}

	function adopt(snapshot: MenuSnapshot): void {
		const retained = new Map(snapshot.items.map((item) => [item.id, item]));
		let adopted = 0;
		const take = (def: ItemDef, exact = true) => {
			const item = retained.get(def.id);
			const want = optionsOf(def);
			const got = item?.options;
			if (item === undefined || got === undefined) throw new Error(`Incompatible retained menu item: ${def.id}`);
			if (exact && (got.text !== want.text || got.enabled !== want.enabled || got.accelerator !== want.accelerator))
				throw new Error(`Incompatible retained menu item: ${def.id}`);
			register(def, item.rid, got);
			adopted++;
		};
		for (let n = 0; n < RECENT_MENU_LIMIT; n++) {
			const id = `pl-file-recent-${n}`;
			take({ id, text: '', action: () => openRecentSlot(n) });
			slots.push({ fileId: null, label: retained.get(id)?.text ?? '', rid: objects.get(id) as number });
		}
		for (const def of [...fileItems(), ...helpItems(), ...viewItems()]) take(def);
		// Their labels came from the platform's own items, so only their presence must match.
		if (retained.has('pl-window-close')) take({ id: 'pl-window-close', text: '', action: closeWindow }, false);
		if (retained.has('pl-app-quit')) take({ id: 'pl-app-quit', text: '', accelerator: 'CmdOrCtrl+Q' }, false);
		if (adopted !== snapshot.items.length) throw new Error('Retained menu contains obsolete items');
		recentRid = snapshot.recent.rid;
		objects.set('pl-file-open-recent', recentRid);
		attachedCount = snapshot.attachedRecentCount ?? 0;
		toggleLabel = null;
	}

	function openRecentSlot(n: number): void {
		const fileId = slots[n]?.fileId;
		if (!fileId) return;
		if (commands !== null) commands.openRecent(fileId);
		else deps.tabs.openFile(fileId);
	}

	function onMenuId(id: string): void {
		const action = actions.get(id);
		if (action === undefined) return;
		try {
			const result = action();
			if (result instanceof Promise) result.catch((error: unknown) => deps.report('file-menu-command', error));
		} catch (error) {
			deps.report('file-menu-command', error);
		}
	}

	async function build(): Promise<void> {
		let snapshot: MenuSnapshot | null = null;
		try {
			snapshot = await host.bind(onMenuId);
		} catch {
			snapshot = null;
		}
		let done = false;
		if (snapshot !== null) {
			try {
				adopt(snapshot);
				done = true;
			} catch {
				reset();
			}
		}
		if (!done) await buildFresh();
		built = true;
		subscriptions.push(
			deps.onboardingOpen.subscribe((open) => {
				onboarding = open;
				queueRefreshIfChanged();
			}),
			deps.feedbackOpen.subscribe((open) => {
				feedback = open;
				queueRefreshIfChanged();
			}),
			deps.recents.subscribe(onRecents)
		);
		enqueue(refresh);
	}

	return {
		init() {
			if (built) return Promise.resolve();
			building ??= build().catch((error: unknown) => {
				reset();
				for (const stop of subscriptions.splice(0)) stop();
				building = null;
				throw error;
			});
			return building;
		},
		setCommands(next) {
			commands = next;
			queueRefreshIfChanged();
		},
		clearCommands(record) {
			if (commands !== record) return;
			commands = null;
			queueRefreshIfChanged();
		},
		consumePendingCommand() {
			const taken = parked;
			parked = null;
			return taken !== null && deps.now() - taken.at <= PENDING_COMMAND_TTL_MS ? taken.name : null;
		},
		reparkCommand(name) {
			parked = { name, at: deps.now() };
		},
		idle: async () => {
			let last: Promise<void> | null = null;
			while (last !== queue) {
				last = queue;
				await last;
			}
		},
		stats() {
			const out = { ...stats, busyMs: Math.round(stats.busyMs), maxTaskMs: Math.round(stats.maxTaskMs) };
			Object.assign(stats, { enqueued: 0, busyMs: 0, maxTaskMs: 0, recentRebuilds: 0, maxDepth: stats.depth });
			return out;
		}
	};
}
