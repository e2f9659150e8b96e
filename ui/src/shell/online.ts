/**
 * The browser's online state, and what the root layout does when it changes:
 * say so, and replay the cloud write queue once the connection is back.
 */
import { readable, type Readable } from 'svelte/store';

/** The navigator's online flag, following the window's online and offline events. */
export const isOnline: Readable<boolean> = readable(typeof navigator === 'undefined' ? true : navigator.onLine, (set) => {
	if (typeof window === 'undefined') return;
	const online = () => set(true);
	const offline = () => set(false);
	window.addEventListener('online', online);
	window.addEventListener('offline', offline);
	return () => {
		window.removeEventListener('online', online);
		window.removeEventListener('offline', offline);
	};
});

/** The outcome of replaying queued cloud writes. */
export interface QueueOutcome {
	stoppedByPlanLimit?: boolean;
	succeeded: number;
	conflicts: number;
	failed: number;
}

export interface OnlineReactionDeps {
	target: Pick<Window, 'addEventListener' | 'removeEventListener'>;
	signedIn(): boolean;
	/** Replays the cloud write queue; absent while the build has no cloud queue. */
	processQueue: (() => Promise<QueueOutcome>) | null;
	notify(kind: 'success' | 'error' | 'info', message: string, duration: number): void;
	wait(ms: number): Promise<void>;
	log(...args: unknown[]): void;
}

/** Runs the queue and tells the user what came of it. */
export async function replayOfflineQueue(deps: OnlineReactionDeps): Promise<void> {
	if (!deps.processQueue) return;
	try {
		const outcome = await deps.processQueue();
		if (outcome.stoppedByPlanLimit) return;
		if (outcome.succeeded > 0) deps.notify('success', `Synced ${outcome.succeeded} offline changes`, 3000);
		if (outcome.conflicts > 0) deps.notify('error', `⚠️ ${outcome.conflicts} changes had conflicts - please refresh to see latest data`, 10000);
		else if (outcome.failed > 0) deps.notify('error', `Failed to sync ${outcome.failed} changes`, 5000);
	} catch (error) {
		deps.log('[PWA] Failed to process offline queue:', error);
		if (!deps.signedIn()) return;
		const blocked = error instanceof Error && error.name === 'OfflineStorageUpgradeBlockedError';
		deps.notify('error', blocked ? error.message : 'Failed to sync offline changes', 5000);
	}
}

/** Listens for the connection going and coming back; returns the stop function. */
export function startOnlineReactions(deps: OnlineReactionDeps): () => void {
	const online = () => {
		deps.log('[PWA] Network back online, waiting for token refresh...');
		void deps.wait(500).then(() => replayOfflineQueue(deps));
	};
	const offline = () => {
		deps.log('[PWA] Network offline');
		if (deps.signedIn()) deps.notify('info', 'Offline mode - changes will sync when back online', 3000);
	};
	deps.target.addEventListener('online', online);
	deps.target.addEventListener('offline', offline);
	return () => {
		deps.target.removeEventListener('online', online);
		deps.target.removeEventListener('offline', offline);
	};
}
