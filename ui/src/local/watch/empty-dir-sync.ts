/**
 * Keeps each running folder watch told which of the folder's directories are
 * known to be empty: the host reports a file appearing in one of them as a
 * change of that directory, which the tree needs to drop the empty row.
 * Updates of one folder go out one after another, and only when the list
 * changed by content.
 */
import type { Readable } from 'svelte/store';

export interface EmptyDirSyncDeps {
	emptyDirs: Readable<ReadonlyMap<string, ReadonlySet<string>>>;
	send(folderId: string, dirs: string[]): Promise<unknown>;
	log(message: string, ...details: unknown[]): void;
}

interface Subscription {
	stop: () => void;
	sent: string;
	chain: Promise<void>;
}

export interface EmptyDirSync {
	/** The watch of the folder runs (it was started with `initial`): follow the folder's list. */
	start(folderId: string, initial?: readonly string[]): void;
	/** Stops following, after an update already under way. */
	stop(folderId: string): Promise<void>;
	dispose(): void;
}

export function createEmptyDirSync(deps: EmptyDirSyncDeps): EmptyDirSync {
	const subscriptions = new Map<string, Subscription>();

	function start(folderId: string, initial: readonly string[] = []): void {
		void stop(folderId);
		const entry: Subscription = { stop: () => {}, sent: JSON.stringify([...initial].sort()), chain: Promise.resolve() };
		subscriptions.set(folderId, entry);
		entry.stop = deps.emptyDirs.subscribe((all) => {
			const dirs = [...(all.get(folderId) ?? [])].sort();
			const key = JSON.stringify(dirs);
			if (key === entry.sent || subscriptions.get(folderId) !== entry) return;
			entry.sent = key;
			entry.chain = entry.chain
				.then(() => deps.send(folderId, dirs))
				.then(
					() => undefined,
					(error: unknown) => deps.log('Updating the watch’s empty directories failed:', error)
				);
		});
	}

	async function stop(folderId: string): Promise<void> {
		const entry = subscriptions.get(folderId);
		if (entry === undefined) return;
		subscriptions.delete(folderId);
		entry.stop();
		await entry.chain;
	}

	return {
		start,
		stop,
		dispose() {
			for (const entry of subscriptions.values()) entry.stop();
			subscriptions.clear();
		}
	};
}
