import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { createUiStore } from './ui-store';

afterEach(() => localStorage.clear());

function storeWith(entries: Record<string, string>) {
	for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
	return createUiStore();
}

describe('uiStore', () => {
	it.each([
		[{}, { sidebarOpen: false, sidebarWidth: 288, navbarHidden: false, wideLayout: false }],
		[
			{ 'sidebar-open': 'true', 'sidebar-width': '312', 'navbar-hidden': 'true', 'wide-layout': 'true' },
			{ sidebarOpen: true, sidebarWidth: 312, navbarHidden: true, wideLayout: true }
		],
		[{ 'sidebar-width': 'wide', 'sidebar-open': 'yes' }, { sidebarOpen: false, sidebarWidth: 288 }]
	])('starts from storage %o', (entries, expected) => {
		expect(get(storeWith(entries))).toMatchObject(expected);
	});

	it('persists layout choices but not live widths', () => {
		const store = storeWith({});
		store.toggleSidebar();
		store.hideNavbar();
		store.toggleWideLayout();
		store.setSidebarWidthLive(400);
		expect(localStorage.getItem('sidebar-width')).toBeNull();
		store.setSidebarWidth(350);
		store.requestSidebarViewMode('favourites');

		expect({ ...localStorage }).toEqual({
			'sidebar-open': 'true',
			'navbar-hidden': 'true',
			'wide-layout': 'true',
			'sidebar-width': '350',
			'sidebar-view-mode': 'favourites'
		});
		expect(get(store)).toMatchObject({ sidebarWidth: 350, requestedSidebarViewMode: 'favourites' });
	});

	it.each([
		[{}, true],
		[{ 'sidebar-open': 'false' }, false]
	])('openSidebarIfUnset with %o opens: %s', (entries, opens) => {
		const store = storeWith(entries);
		store.openSidebarIfUnset();
		expect(get(store).sidebarOpen).toBe(opens);
	});

	it('dialogs carry their data, closing clears it, reset returns to the start', () => {
		const store = storeWith({ 'sidebar-open': 'true' });
		store.openCreateFolderModal({ spaceId: 's1' });
		store.openUpgradeModal();
		store.openUpgradeModal('org_note_limit', 5, 5);
		store.openDeleteConfirmModal('note', 'n1', 'Plans');
		expect(get(store)).toMatchObject({
			createFolderModalData: { mode: 'notes', spaceId: 's1', parentId: null },
			upgradeModalData: { errorType: 'org_note_limit', limit: 5, usage: 5 },
			itemToDelete: { type: 'note', id: 'n1', name: 'Plans' }
		});
		store.closeDeleteConfirmModal();
		expect(get(store)).toMatchObject({ deleteConfirmModalOpen: false, itemToDelete: null });

		store.closeSidebar();
		store.reset();
		expect(get(store)).toEqual(get(storeWith({ 'sidebar-open': 'true' })));
	});

	it('setSidebarDialogOpen publishes only a change', () => {
		const store = storeWith({});
		const listener = vi.fn();
		store.subscribe(listener);
		store.setSidebarDialogOpen(false);
		store.setSidebarDialogOpen(true);
		store.setSidebarDialogOpen(true);
		expect(listener).toHaveBeenCalledTimes(2);
	});
});
