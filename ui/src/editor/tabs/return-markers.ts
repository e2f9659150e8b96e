/**
 * Short-lived markers that bring the user back to the local editor after a
 * detour (sign-in in the browser, the Sync view, the cloud pages). Each read
 * consumes its marker; a marker older than ten minutes counts as none.
 */
export const RETURN_MARKER_TTL_MS = 600_000;
export const EDIT_RETURN_KEY = 'pending-edit-return-file-id';
export const SYNC_RETURN_KEY = 'pending-sync-return';
export const CLOUD_RETURN_KEY = 'pending-cloud-return';

export type MarkerStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export interface ReturnMarkers {
	markEditReturn(fileId: string): void;
	/** The address to go back to, or null. */
	takeEditReturn(): string | null;
	markSyncReturn(): void;
	takeSyncReturn(): boolean;
	markCloudReturn(): void;
	takeCloudReturn(): boolean;
	/** A record id changed: a pending return follows it. */
	renameEditReturn(oldId: string, newId: string): void;
}

export function createReturnMarkers(storage: () => MarkerStorage | null, now: () => number = Date.now): ReturnMarkers {
	function write(key: string, value: object): void {
		try {
			storage()?.setItem(key, JSON.stringify(value));
		} catch {
			// Without storage there is simply no way back after a restart.
		}
	}
	function take(key: string): Record<string, unknown> | null {
		let text: string | null = null;
		try {
			const store = storage();
			text = store?.getItem(key) ?? null;
			store?.removeItem(key);
		} catch {
			return null;
		}
		if (text === null) return null;
		try {
			const value = JSON.parse(text) as Record<string, unknown>;
			const ts = value?.ts;
			if (typeof ts !== 'number' || !Number.isFinite(ts) || now() - ts > RETURN_MARKER_TTL_MS || now() < ts - RETURN_MARKER_TTL_MS) return null;
			return value;
		} catch {
			return null;
		}
	}
	return {
		markEditReturn: (fileId) => write(EDIT_RETURN_KEY, { fileId, ts: now() }),
		takeEditReturn() {
			const value = take(EDIT_RETURN_KEY);
			const fileId = value?.fileId;
			return typeof fileId === 'string' && fileId !== '' ? `/edit/${encodeURIComponent(fileId)}` : null;
		},
		markSyncReturn: () => write(SYNC_RETURN_KEY, { ts: now() }),
		takeSyncReturn: () => take(SYNC_RETURN_KEY) !== null,
		markCloudReturn: () => write(CLOUD_RETURN_KEY, { ts: now() }),
		takeCloudReturn: () => take(CLOUD_RETURN_KEY) !== null,
		renameEditReturn(oldId, newId) {
			try {
				const text = storage()?.getItem(EDIT_RETURN_KEY) ?? null;
				if (text === null) return;
				const value = JSON.parse(text) as { fileId?: unknown; ts?: unknown };
				if (value.fileId === oldId) write(EDIT_RETURN_KEY, { ...value, fileId: newId });
			} catch {
				// A broken marker is dropped at its next read.
			}
		}
	};
}
