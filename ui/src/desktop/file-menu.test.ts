import { describe, expect, it } from 'vitest';
import { writable } from 'svelte/store';
import { createFileMenu, PENDING_COMMAND_TTL_MS, type FileMenuCommands, type FileMenuDeps, type ItemOptions, type MenuHost, type MenuRef, type MenuSnapshot, type RecentEntry } from './file-menu';

interface Node {
	rid: number;
	id: string;
	kind: string;
	text: string;
	enabled: boolean;
	accelerator: string | null;
	children: number[];
}

/** The host's menu table as far as the page can see it. */
function fakeHost() {
	const nodes = new Map<number, Node>();
	let next = 1;
	const log: string[] = [];
	let snapshot: MenuSnapshot | null = null;
	let recents: { texts: string[]; enabled: boolean } | null = null;
	let onId: (id: string) => void = () => {};
	const add = (kind: string, id: string, text: string, children: number[] = [], extra: Partial<Node> = {}) => {
		const rid = next++;
		nodes.set(rid, { rid, id, kind, text, enabled: true, accelerator: null, children, ...extra });
		return rid;
	};
	const ref = (rid: number): MenuRef => {
		const n = nodes.get(rid) as Node;
		return [rid, n.id, n.kind];
	};
	const host: MenuHost = {
		async bind(handler) {
			onId = handler;
			return snapshot;
		},
		async create(options) {
			log.push(`create ${String(options.id ?? options.item)}`);
			const kind = String(options.kind);
			if (kind === 'Predefined') return ref(add('Predefined', '', ''));
			const rid = add(kind, String(options.id ?? ''), String(options.text ?? ''), (options.items as number[]) ?? [], {
				enabled: options.enabled !== false,
				accelerator: (options.accelerator as string) ?? null
			});
			return ref(rid);
		},
		async install(rid, snap) {
			log.push(`install ${rid}`);
			snapshot = snap;
		},
		async setRecents(texts, enabled) {
			if (texts.length > 10) throw new Error('Too many recent items');
			recents = { texts, enabled };
		},
		async menu(name, args) {
			const node = nodes.get(args.rid as number) as Node;
			switch (name) {
				case 'create_default': {
					const sub = (t: string, kids: number[]) => add('Submenu', '', t, kids);
					const quit = add('Predefined', 'pl-app-quit', 'Quit Pellimar');
					const bar = add('Menu', '', '', [
						sub('Pellimar', [quit]),
						sub('&File', [add('Predefined', '', 'Close Window')]),
						sub('Edit', [add('Predefined', '', 'Undo')]),
						sub('View', [add('Predefined', '', 'Toggle Full Screen')]),
						sub('Window', [add('Predefined', '', 'Minimize'), add('Predefined', '', 'Close Window')]),
						sub('Help', [])
					]);
					return ref(bar) as never;
				}
				case 'items':
					return node.children.map(ref) as never;
				case 'text':
					return node.text as never;
				case 'set_text':
					node.text = args.text as string;
					return null as never;
				case 'set_enabled':
					log.push(`enable ${node.id} ${args.enabled}`);
					node.enabled = args.enabled as boolean;
					return null as never;
				case 'remove':
					node.children = node.children.filter((c) => c !== args.item);
					return null as never;
				case 'remove_at':
					node.children.splice(args.position as number, 1);
					return null as never;
				case 'insert':
					node.children.splice(args.position as number, 0, ...(args.items as number[]));
					return null as never;
				case 'append':
					node.children.push(...(args.items as number[]));
					return null as never;
				default:
					return null as never;
			}
		},
		async close(rid) {
			nodes.delete(rid);
		}
	};
	const byId = (id: string) => [...nodes.values()].find((n) => n.id === id) as Node;
	const labels = (id: string) => byId(id).children.map((c) => (nodes.get(c) as Node).text || '—');
	return { host, nodes, log, byId, labels, click: (id: string) => onId(id), snapshot: () => snapshot, recents: () => recents };
}

function setup(options: { snapshot?: MenuSnapshot | null; host?: ReturnType<typeof fakeHost> } = {}) {
	const fake = options.host ?? fakeHost();
	const recents = writable<readonly RecentEntry[]>([]);
	const onboarding = writable(false);
	let now = 0;
	const opened: string[] = [];
	const deps: FileMenuDeps = {
		host: fake.host,
		tabs: {
			openEmpty: (newTab) => opened.push(newTab ? 'new-tab' : 'empty'),
			openFile: (id) => opened.push(`file ${id}`),
			count: () => 1,
			closeActive: () => {},
			cycle: () => {},
			activateAt: () => {}
		},
		onboardingOpen: onboarding,
		feedbackOpen: writable(false),
		recents,
		closeWindow: async () => void opened.push('close-window'),
		openDocs: async () => {},
		openOnboarding: () => {},
		openFeedback: () => {},
		zoom: () => {},
		checkForUpdates: async () => 'failed',
		updateVersion: () => null,
		notify: () => {},
		report: (tag, error) => opened.push(`report ${tag} ${String(error)}`),
		trashName: 'Trash',
		fileManagerName: 'Files',
		now: () => now
	};
	const menu = createFileMenu(deps);
	return { menu, fake, recents, onboarding, opened, advance: (ms: number) => (now += ms) };
}

const record = (over: Partial<FileMenuCommands> = {}): FileMenuCommands => ({
	newFile: () => {},
	openFile: () => {},
	openRecent: () => {},
	dialogOpen: false,
	fileActions: { save: () => {} },
	toggleEditing: () => {},
	closeFile: () => {},
	readingMode: true,
	...over
});

describe('the native File menu', () => {
	it('builds the File menu in order and puts its own items into the default bar', async () => {
		const { menu, fake } = setup();
		await menu.init();
		const file = fake.byId('pl-file-menu');
		expect(fake.labels('pl-file-menu')).toEqual([
			'New File', 'Open…', 'Open Recent', '—', 'Edit File', '—', 'Save', 'Save As…', '—', 'Rename…', 'Move to Trash',
			'Reveal in Files', '—', 'Check for Updates…', '—', 'New Tab', 'Close Tab', 'Next Tab', 'Previous Tab',
			'Tab 1', 'Tab 2', 'Tab 3', 'Tab 4', 'Tab 5', 'Tab 6', 'Tab 7', 'Tab 8', 'Last Tab', 'Close Note', 'Close Window'
		]);
		expect(fake.byId('pl-file-save').accelerator).toBe('CmdOrCtrl+S');
		expect(fake.byId('pl-file-save-as').accelerator).toBe('CmdOrCtrl+Shift+S');
		const bar = [...fake.nodes.values()].find((n) => n.kind === 'Menu') as Node;
		// The default "&File" was replaced in its place.
		expect(bar.children.indexOf(file.rid)).toBe(1);
		const titles = bar.children.map((c) => (fake.nodes.get(c) as Node).text);
		expect(titles).toEqual(['Pellimar', 'File', 'Edit', 'View', 'Window', 'Help']);
		const windowMenu = fake.nodes.get(bar.children[4] as number) as Node;
		expect(windowMenu.children.map((c) => (fake.nodes.get(c) as Node).id)).toEqual(['', 'pl-window-close']);
		expect(fake.byId('pl-app-quit').kind).toBe('MenuItem');
		expect(fake.byId('pl-app-quit').accelerator).toBe('CmdOrCtrl+Q');
		const help = fake.nodes.get(bar.children[5] as number) as Node;
		expect(help.children.map((c) => (fake.nodes.get(c) as Node).text)).toEqual(['Pellimar Documentation', 'Welcome to Pellimar', 'Send Feedback…']);
		const view = fake.nodes.get(bar.children[3] as number) as Node;
		expect(view.children.map((c) => (fake.nodes.get(c) as Node).text)).toEqual(['Toggle Full Screen', '', 'Zoom In', 'Zoom Out', 'Actual Size']);
		// Every custom item is in the installed snapshot, with the options it was made with.
		const snap = fake.snapshot() as MenuSnapshot;
		expect(new Set(snap.items.map((i) => i.id)).size).toBe(snap.items.length);
		expect(snap.items.find((i) => i.id === 'pl-file-open')?.options).toEqual({ text: 'Open…', enabled: true, accelerator: 'CmdOrCtrl+O' });
	});

	it('follows the page: handlers enable their items, a dialog or the onboarding disables them all', async () => {
		const { menu, fake, onboarding } = setup();
		await menu.init();
		menu.setCommands(record());
		await menu.idle();
		expect(fake.byId('pl-file-save').enabled).toBe(true);
		expect(fake.byId('pl-file-save-as').enabled).toBe(false);
		expect(fake.byId('pl-file-open-recent').enabled).toBe(false);
		onboarding.set(true);
		await menu.idle();
		for (const id of ['pl-file-new', 'pl-file-save', 'pl-tab-1', 'pl-help-docs', 'pl-view-zoom-in']) expect(fake.byId(id).enabled, id).toBe(false);
		expect(fake.byId('pl-file-close-window').enabled).toBe(true);
		onboarding.set(false);
		menu.setCommands(record({ readingMode: false }));
		await menu.idle();
		expect(fake.byId('pl-file-toggle-editing').text).toBe('Stop Editing');
		// A record that derives the same state queues nothing.
		const before = fake.log.length;
		menu.setCommands(record({ readingMode: false }));
		await menu.idle();
		expect(fake.log.length).toBe(before);
	});

	it('shows the first ten recent files and ignores a change in the eleventh', async () => {
		const { menu, fake, recents, opened } = setup();
		await menu.init();
		const entries = Array.from({ length: 11 }, (_, i) => ({ id: `f${i}`, name: `Note ${i}.md` }));
		recents.set(entries);
		await menu.idle();
		expect(fake.recents()?.texts).toEqual(entries.slice(0, 10).map((e) => e.name));
		expect(fake.recents()?.enabled).toBe(true);
		const rebuilds = menu.stats().recentRebuilds;
		expect(rebuilds).toBe(1);
		recents.set([...entries.slice(0, 10), { id: 'other', name: 'Other.md' }]);
		await menu.idle();
		expect(menu.stats().recentRebuilds).toBe(0);
		fake.click('pl-file-recent-2');
		expect(opened).toContain('file f2');
		recents.set([]);
		await menu.idle();
		expect(fake.recents()).toEqual({ texts: [], enabled: false });
	});

	it('parks New File and Open without a page, for at most five seconds', async () => {
		const { menu, fake, opened, advance } = setup();
		await menu.init();
		fake.click('pl-file-open');
		expect(opened).toEqual(['empty']);
		advance(PENDING_COMMAND_TTL_MS);
		expect(menu.consumePendingCommand()).toBe('openFile');
		fake.click('pl-file-new');
		advance(PENDING_COMMAND_TTL_MS + 1);
		expect(menu.consumePendingCommand()).toBeNull();
		expect(menu.consumePendingCommand()).toBeNull();
	});

	it('a reload adopts the installed menu; a changed definition builds afresh', async () => {
		const first = setup();
		await first.menu.init();
		const snap = first.fake.snapshot() as MenuSnapshot;
		const created = first.fake.log.filter((l) => l.startsWith('create')).length;

		const again = setup({ host: first.fake });
		await again.menu.init();
		expect(first.fake.log.filter((l) => l.startsWith('create')).length).toBe(created);
		again.menu.setCommands(record());
		await again.menu.idle();
		expect(first.fake.byId('pl-file-save').enabled).toBe(true);

		const changed = { ...snap, items: snap.items.map((i) => (i.id === 'pl-file-open' ? { ...i, options: { ...(i.options as ItemOptions), text: 'Open' } } : i)) };
		const stale = fakeHost();
		const third = setup({ host: stale });
		await (stale.host as MenuHost).install(0, changed);
		await third.menu.init();
		expect(stale.log.some((l) => l === 'create pl-file-new')).toBe(true);
	});

	it('Close Tab with one tab closes the window', async () => {
		const { menu, fake, opened } = setup();
		await menu.init();
		menu.setCommands(record());
		fake.click('pl-tab-close');
		await new Promise((resolve) => setTimeout(resolve, 0));
		expect(opened).toContain('close-window');
	});
});
