import { describe, expect, it } from 'vitest';
import { createReturnMarkers, EDIT_RETURN_KEY, RETURN_MARKER_TTL_MS } from './return-markers';

function setup() {
	const data = new Map<string, string>();
	let clock = 1_000_000;
	const storage = { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: (k: string) => void data.delete(k) };
	return { data, markers: createReturnMarkers(() => storage, () => clock), advance: (ms: number) => (clock += ms) };
}

describe('return markers', () => {
	it('a fresh edit return gives the address once', () => {
		const h = setup();
		h.markers.markEditReturn('a b');
		expect(h.markers.takeEditReturn()).toBe('/edit/a%20b');
		expect(h.markers.takeEditReturn()).toBeNull();
	});

	it('a marker older than ten minutes is removed and ignored', () => {
		const h = setup();
		h.markers.markSyncReturn();
		h.markers.markEditReturn('a');
		h.advance(RETURN_MARKER_TTL_MS + 1);
		expect([h.markers.takeSyncReturn(), h.markers.takeEditReturn()]).toEqual([false, null]);
		expect(h.data.size).toBe(0);
	});

	it.each(['{', '{"fileId": "", "ts": 1000000}', '{"fileId": 7, "ts": 1000000}', '{"fileId": "a"}'])('%s is no way back', (text) => {
		const h = setup();
		h.data.set(EDIT_RETURN_KEY, text);
		expect(h.markers.takeEditReturn()).toBeNull();
	});

	it('follows a record id change', () => {
		const h = setup();
		h.markers.markEditReturn('old');
		h.markers.renameEditReturn('old', 'new');
		expect(h.markers.takeEditReturn()).toBe('/edit/new');
	});
});
