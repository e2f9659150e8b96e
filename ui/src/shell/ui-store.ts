/**
 * Shared state of the window chrome: sidebar, navigation bar, layout width,
 * command palette and the application-wide dialogs. The layout choices
 * persist in local storage; dialogs live only in memory.
 */
import { writable, type Readable } from 'svelte/store';

/** An organisation plan-limit error as the cloud service returns it. */
export interface OrgLimitRecord {
	error_type: 'org_creation_limit' | 'org_people_limit' | 'org_note_limit' | 'org_version_limit';
	message: string;
	current_usage?: number;
	limit?: number;
	org_name?: string;
	upgrade_message?: string;
	superadmin_email?: string;
	can_upgrade?: boolean;
}

export interface CreateFolderModalData {
	mode: string;
	spaceId: string | null;
	parentId: string | null;
}

export interface UpgradeModalData {
	errorType: string;
	limit: number;
	usage?: number;
	refusalMessage?: string;
}

export interface DeleteTarget {
	type: string;
	id: string;
	name: string;
}

export interface UiState {
	sidebarOpen: boolean;
	sidebarWidth: number;
	/** Also the local editor's focus mode. */
	navbarHidden: boolean;
	wideLayout: boolean;
	requestedSidebarViewMode: string | null;
	highlightedFolderId: string | null;
	highlightedRootId: string | null;
	createFolderModalOpen: boolean;
	createFolderModalData: CreateFolderModalData | null;
	createNoteModalOpen: boolean;
	createNoteModalData: Record<string, unknown> | null;
	upgradeModalOpen: boolean;
	upgradeModalData: UpgradeModalData | null;
	orgLimitModalOpen: boolean;
	orgLimitModalData: OrgLimitRecord | null;
	sidebarDialogOpen: boolean;
	deleteConfirmModalOpen: boolean;
	itemToDelete: DeleteTarget | null;
	commandPaletteOpen: boolean;
}

export const DEFAULT_SIDEBAR_WIDTH = 288;

const KEYS = {
	sidebarOpen: 'sidebar-open',
	sidebarWidth: 'sidebar-width',
	navbarHidden: 'navbar-hidden',
	wideLayout: 'wide-layout',
	sidebarViewMode: 'sidebar-view-mode'
} as const;

function read(key: string): string | null {
	try {
		return typeof window === 'undefined' ? null : localStorage.getItem(key);
	} catch {
		return null;
	}
}

// Writes are not guarded: the page runs where storage works, and a failure
// here is a fault worth seeing.
function write(key: string, value: string): void {
	if (typeof window !== 'undefined') localStorage.setItem(key, value);
}

function initialState(): UiState {
	const width = Number.parseInt(read(KEYS.sidebarWidth) ?? '', 10);
	return {
		sidebarOpen: read(KEYS.sidebarOpen) === 'true',
		sidebarWidth: Number.isFinite(width) ? width : DEFAULT_SIDEBAR_WIDTH,
		navbarHidden: read(KEYS.navbarHidden) === 'true',
		wideLayout: read(KEYS.wideLayout) === 'true',
		requestedSidebarViewMode: null,
		highlightedFolderId: null,
		highlightedRootId: null,
		createFolderModalOpen: false,
		createFolderModalData: null,
		createNoteModalOpen: false,
		createNoteModalData: null,
		upgradeModalOpen: false,
		upgradeModalData: null,
		orgLimitModalOpen: false,
		orgLimitModalData: null,
		sidebarDialogOpen: false,
		deleteConfirmModalOpen: false,
		itemToDelete: null,
		commandPaletteOpen: false
	};
}

export interface UiStore extends Readable<UiState> {
	toggleSidebar(): void;
	openSidebar(): void;
	closeSidebar(): void;
	/** Opens the sidebar only when the user has never opened or closed it. */
	openSidebarIfUnset(): void;
	requestSidebarViewMode(mode: string): void;
	clearRequestedSidebarViewMode(): void;
	/** During a drag: state only. */
	setSidebarWidthLive(width: number): void;
	setSidebarWidth(width: number): void;
	hideNavbar(): void;
	showNavbar(): void;
	toggleNavbar(): void;
	toggleWideLayout(): void;
	highlightFolder(id: string): void;
	clearHighlightedFolder(): void;
	highlightRoot(id: string): void;
	clearHighlightedRoot(): void;
	openCommandPalette(): void;
	closeCommandPalette(): void;
	toggleCommandPalette(): void;
	openCreateFolderModal(options?: { mode?: string; spaceId?: string | null; parentId?: string | null }): void;
	closeCreateFolderModal(): void;
	openCreateNoteModal(data: Record<string, unknown>): void;
	closeCreateNoteModal(): void;
	openUpgradeModal(errorType?: string, limit?: number, usage?: number, refusalMessage?: string): void;
	closeUpgradeModal(): void;
	openOrgLimitModal(record: OrgLimitRecord): void;
	closeOrgLimitModal(): void;
	setSidebarDialogOpen(open: boolean): void;
	openDeleteConfirmModal(type: string, id: string, name: string): void;
	closeDeleteConfirmModal(): void;
	/** Back to the state computed when the store was created. */
	reset(): void;
}

export function createUiStore(): UiStore {
	const initial = initialState();
	const { subscribe, set, update } = writable<UiState>(initial);
	const patch = (changes: Partial<UiState>) => update((state) => ({ ...state, ...changes }));

	const setSidebarOpen = (open: boolean) => {
		patch({ sidebarOpen: open });
		write(KEYS.sidebarOpen, String(open));
	};
	const setNavbarHidden = (hidden: boolean) => {
		patch({ navbarHidden: hidden });
		write(KEYS.navbarHidden, String(hidden));
	};
	let current = initial;
	subscribe((state) => (current = state));

	return {
		subscribe,
		toggleSidebar: () => setSidebarOpen(!current.sidebarOpen),
		openSidebar: () => setSidebarOpen(true),
		closeSidebar: () => setSidebarOpen(false),
		openSidebarIfUnset() {
			if (read(KEYS.sidebarOpen) === null) setSidebarOpen(true);
		},
		requestSidebarViewMode(mode) {
			patch({ sidebarOpen: true, requestedSidebarViewMode: mode });
			write(KEYS.sidebarOpen, 'true');
			write(KEYS.sidebarViewMode, mode);
		},
		clearRequestedSidebarViewMode: () => patch({ requestedSidebarViewMode: null }),
		setSidebarWidthLive: (width) => patch({ sidebarWidth: width }),
		setSidebarWidth(width) {
			patch({ sidebarWidth: width });
			write(KEYS.sidebarWidth, String(width));
		},
		hideNavbar: () => setNavbarHidden(true),
		showNavbar: () => setNavbarHidden(false),
		toggleNavbar: () => setNavbarHidden(!current.navbarHidden),
		toggleWideLayout() {
			const wide = !current.wideLayout;
			patch({ wideLayout: wide });
			write(KEYS.wideLayout, String(wide));
		},
		highlightFolder: (id) => patch({ highlightedFolderId: id }),
		clearHighlightedFolder: () => patch({ highlightedFolderId: null }),
		highlightRoot: (id) => patch({ highlightedRootId: id }),
		clearHighlightedRoot: () => patch({ highlightedRootId: null }),
		openCommandPalette: () => patch({ commandPaletteOpen: true }),
		closeCommandPalette: () => patch({ commandPaletteOpen: false }),
		toggleCommandPalette: () => patch({ commandPaletteOpen: !current.commandPaletteOpen }),
		openCreateFolderModal(options = {}) {
			patch({
				createFolderModalOpen: true,
				createFolderModalData: {
					mode: options.mode ?? 'notes',
					spaceId: options.spaceId ?? null,
					parentId: options.parentId ?? null
				}
			});
		},
		closeCreateFolderModal: () => patch({ createFolderModalOpen: false, createFolderModalData: null }),
		openCreateNoteModal: (data) => patch({ createNoteModalOpen: true, createNoteModalData: { ...data } }),
		closeCreateNoteModal: () => patch({ createNoteModalOpen: false, createNoteModalData: null }),
		openUpgradeModal(errorType = 'prompt_limit', limit = 20, usage, refusalMessage) {
			const data: UpgradeModalData = { errorType, limit };
			if (usage !== undefined) data.usage = usage;
			if (refusalMessage !== undefined) data.refusalMessage = refusalMessage;
			patch({ upgradeModalOpen: true, upgradeModalData: data });
		},
		closeUpgradeModal: () => patch({ upgradeModalOpen: false, upgradeModalData: null }),
		openOrgLimitModal: (record) => patch({ orgLimitModalOpen: true, orgLimitModalData: record }),
		closeOrgLimitModal: () => patch({ orgLimitModalOpen: false, orgLimitModalData: null }),
		setSidebarDialogOpen(open) {
			if (current.sidebarDialogOpen !== open) patch({ sidebarDialogOpen: open });
		},
		openDeleteConfirmModal: (type, id, name) =>
			patch({ deleteConfirmModalOpen: true, itemToDelete: { type, id, name } }),
		closeDeleteConfirmModal: () => patch({ deleteConfirmModalOpen: false, itemToDelete: null }),
		reset: () => set(initial)
	};
}

export const uiStore: UiStore = createUiStore();
