/**
 * A fold of several records of one physical file into one, as the store
 * follows it: before, every write of the folded records settles and the
 * open document's save waits; after, what the store knew of the dropped
 * records moves to the survivor.
 */
import { withTimeout } from '../clock';
import type { FileRecord } from '../types';
import { readCurrentBuffer } from './editor-buffer';
import type { StoreContext } from './store-context';

/** Registers the store as an observer of identity folds; the returned call ends it. */
export function observeIdentityFolds(c: StoreContext): () => void {
	return c.deps.identity.registerIdentityObserver({
		before: (ids, deadline) => holdForFold(c, ids, deadline),
		after: (kept, droppedIds) => followFold(c, kept, droppedIds)
	});
}

async function holdForFold(c: StoreContext, ids: readonly string[], deadline: number): Promise<() => void> {
	const held = new Set(ids);
	const openHeld = () => {
		const id = c.state().currentFileId;
		return id !== null && held.has(id);
	};
	if (openHeld() && readCurrentBuffer(c) === null) throw new Error('Cannot fold an unserializable live buffer');
	c.autosave.cancel();
	let open: () => void = () => {};
	const hold = { ids: held, gate: new Promise<void>((resolve) => (open = resolve)) };
	c.foldHolds.push(hold);
	let released = false;
	const release = () => {
		if (released) return;
		released = true;
		c.foldHolds.splice(c.foldHolds.indexOf(hold), 1);
		open();
		if (c.state().hasUnsavedChanges && c.state().syncStatus !== 'missing') c.autosave.schedule();
	};
	try {
		const settled = Promise.all([c.saveChain, ...ids.map((id) => c.pipeline.writeQueues.get(id) ?? Promise.resolve())]);
		if (Number.isFinite(deadline)) {
			await withTimeout(c.clock, settled, deadline - c.clock.now(), 'Local identity writes timed out; fold deferred');
		} else {
			await settled;
		}
		if (openHeld() && readCurrentBuffer(c) === null) throw new Error('Cannot fold an unserializable live buffer');
	} catch (error) {
		release();
		throw error;
	}
	return release;
}

function followFold(c: StoreContext, kept: FileRecord, droppedIds: readonly string[]): void {
	const dropped = new Set(droppedIds.filter((id) => id !== kept.id));
	const openId = c.state().currentFileId;
	const wasOpen = openId !== null && dropped.has(openId);
	if (wasOpen) {
		c.deps.identity.carryEditorIdentity(openId, kept.id);
		c.deps.editorModes.carryEditorMode(openId, kept.id);
	}
	for (const id of dropped) {
		c.deps.editorModes.dropEditorMode(id);
		const typed = c.userTyped.get(id);
		if (typed !== undefined) c.userTyped.set(kept.id, typed);
		c.userTyped.delete(id);
		const known = c.pipeline.accepted.get(id);
		if (known !== undefined && !c.pipeline.accepted.has(kept.id)) c.pipeline.accepted.set(kept.id, known);
		c.pipeline.accepted.delete(id);
		const conflict = c.pipeline.conflicts.get(id);
		if (conflict !== undefined) c.pipeline.conflicts.set(kept.id, conflict);
		c.pipeline.conflicts.delete(id);
		c.deps.contentIndex.remove(id);
	}
	if (wasOpen && c.cleanBaseline !== null) c.cleanBaseline = { ...c.cleanBaseline, fileId: kept.id };
	c.openRevision += 1;
	const old = c.state().files.find((file) => file.id === kept.id);
	const survivor: FileRecord = { ...old, ...kept };
	if (
		kept.hiddenByGitignore === undefined &&
		old?.hiddenByGitignore !== undefined &&
		old.folderId === kept.folderId &&
		old.relativePath === kept.relativePath
	) {
		survivor.hiddenByGitignore = old.hiddenByGitignore;
	}
	const files = [...c.state().files.filter((file) => !dropped.has(file.id) && file.id !== kept.id), survivor];
	const adoption = c.state().lastExternalAdoption;
	c.write({
		files,
		...(wasOpen
			? {
					currentFileId: kept.id,
					syncStatus:
						c.state().syncStatus === 'missing' && kept.status !== 'missing'
							? c.state().hasUnsavedChanges
								? ('unsaved' as const)
								: ('synced' as const)
							: c.state().syncStatus
				}
			: {}),
		searchResults: [],
		lastExternalAdoption: adoption !== null && dropped.has(adoption.fileId) ? { ...adoption, fileId: kept.id } : adoption
	});
}
