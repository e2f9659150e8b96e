import { describe, expect, it } from 'vitest';
import { FOCUS_RECONCILE_GAP_MS, createFolderReconcile } from './folder-reconcile';
import { initialLocalFilesState } from '../store/local-files-store';
import type { LocalFilesState } from '../store/store-types';
import { ManualClock } from '../test-clock';
import type { FolderRecord } from '../types';

function setup(fingerprints: Record<string, string | null>, images: Record<string, string> = {}) {
	const clock = new ManualClock();
	const folders = Object.keys(fingerprints).map((id) => ({ id, name: id }) as FolderRecord);
	const state: LocalFilesState = { ...initialLocalFilesState(), folders, excludedPathsByFolder: { a: ['drafts/'] } };
	const refreshed: string[] = [];
	const asked: [string, readonly string[]][] = [];
	const imagesChanged: string[] = [];
	const reconcile = createFolderReconcile({
		store: {
			getState: () => state,
			refreshFolder: async (id, options) => {
				expect(options).toEqual({ silent: true });
				refreshed.push(id);
			}
		},
		fingerprint: async (id, rules) => {
			asked.push([id, rules]);
			const documents = fingerprints[id] ?? null;
			return images[id] === undefined ? documents : { documents, images: images[id] };
		},
		imagesChanged: (id) => void imagesChanged.push(id),
		clock,
		log: () => {}
	});
	return { clock, reconcile, refreshed, asked, fingerprints, images, imagesChanged, state };
}

describe('folder reconcile', () => {
	it('rescans every folder at start-up, and on focus only those whose fingerprint moved', async () => {
		const t = setup({ a: 'fa', b: 'fb', c: null });
		await t.reconcile.reconcileAll(false);
		expect(t.refreshed.sort()).toEqual(['a', 'b', 'c']);
		expect(t.asked).toContainEqual(['a', ['drafts/']]);

		t.refreshed.length = 0;
		t.fingerprints.b = 'fb2';
		t.clock.advance(FOCUS_RECONCILE_GAP_MS);
		await t.reconcile.focused();
		// "a" is unchanged; "b" moved; "c" offers no fingerprint, so it is always rescanned.
		expect(t.refreshed.sort()).toEqual(['b', 'c']);
	});

	it('on focus, images changed alone are announced without a rescan', async () => {
		const t = setup({ a: 'fa', b: 'fb' }, { a: 'ia', b: 'ib' });
		await t.reconcile.reconcileAll(false);
		t.refreshed.length = 0;
		t.clock.advance(FOCUS_RECONCILE_GAP_MS);
		await t.reconcile.focused();
		expect([t.refreshed, t.imagesChanged]).toEqual([[], []]);
		t.images.a = 'ia2';
		t.clock.advance(FOCUS_RECONCILE_GAP_MS);
		await t.reconcile.focused();
		expect([t.refreshed, t.imagesChanged]).toEqual([[], ['a']]);
	});

	it('skips a focus right after the last run, and rescans again once the rules change', async () => {
		const t = setup({ a: 'fa' });
		await t.reconcile.reconcileAll(false);
		t.refreshed.length = 0;
		t.clock.advance(FOCUS_RECONCILE_GAP_MS - 1);
		await t.reconcile.focused();
		expect(t.refreshed).toEqual([]);
		t.clock.advance(1);
		t.state.excludedPathsByFolder = { a: [] };
		await t.reconcile.focused();
		expect(t.refreshed).toEqual(['a']);
	});

	it('does not trust the fingerprint of a folder whose root went missing in its rescan', async () => {
		const t = setup({ a: 'fa' });
		t.state.missingRootFolderIds = new Set(['a']);
		await t.reconcile.reconcileAll(false);
		t.state.missingRootFolderIds = new Set();
		t.clock.advance(FOCUS_RECONCILE_GAP_MS);
		t.refreshed.length = 0;
		await t.reconcile.focused();
		expect(t.refreshed).toEqual(['a']);
	});
});
