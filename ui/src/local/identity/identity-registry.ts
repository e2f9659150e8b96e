/**
 * The page-wide state of file identity: the identity lock, the alias map from
 * folded ids to their survivor, the editor's identity of the open document,
 * and the fold observers. One registry serves every window's backend call, so
 * the store and the share mirror can follow folds without holding the backend.
 */
import { systemClock, type Clock } from '../clock';
import { IdentityLock, type IdentityLockWait, type IdentityOperation } from './identity-lock';
import type { FileRecord } from '../types';

/** Follows the moves of records into a survivor: the store and the share mirror register one each. */
export interface IdentityObserver {
	/** Called before the fold commits; returns the function that releases what it holds. */
	before(ids: readonly string[], deadline: number): (() => void) | Promise<() => void>;
	after(kept: FileRecord, droppedIds: readonly string[]): void | Promise<void>;
}

export class IdentityRegistry {
	readonly lock: IdentityLock;
	private readonly aliases = new Map<string, string>();
	private readonly editorIdentities = new Map<string, string>();
	private readonly observerList: IdentityObserver[] = [];

	constructor(clock: Clock = systemClock) {
		this.lock = new IdentityLock(clock, (message) => console.error(`[DesktopFS] ${message}`));
	}

	get observers(): readonly IdentityObserver[] {
		return this.observerList;
	}

	withIdentityLock<T>(name: IdentityOperation, operation: (wait: IdentityLockWait) => Promise<T>): Promise<T> {
		return this.lock.run(name, operation);
	}

	/** The id that survived the folds of `id`; an id never folded is its own survivor. */
	resolveFileAlias(id: string): string {
		let current = id;
		const seen = new Set<string>([id]);
		for (let next = this.aliases.get(current); next !== undefined && !seen.has(next); next = this.aliases.get(current)) {
			seen.add(next);
			current = next;
		}
		return current;
	}

	recordAlias(droppedId: string, survivorId: string): void {
		if (droppedId !== survivorId) this.aliases.set(droppedId, survivorId);
	}

	editorIdentityOf(id: string): string {
		return this.editorIdentities.get(id) ?? id;
	}

	carryEditorIdentity(from: string, to: string): void {
		this.editorIdentities.set(to, this.editorIdentityOf(from));
	}

	registerIdentityObserver(observer: IdentityObserver): () => void {
		this.observerList.push(observer);
		return () => {
			const at = this.observerList.indexOf(observer);
			if (at !== -1) this.observerList.splice(at, 1);
		};
	}

	/** Forgets aliases and editor identities (all local data was cleared). */
	clear(): void {
		this.aliases.clear();
		this.editorIdentities.clear();
	}
}

/** The page's one registry. */
export const identityRegistry = new IdentityRegistry();

export const withIdentityLock = identityRegistry.withIdentityLock.bind(identityRegistry);
export const resolveFileAlias = identityRegistry.resolveFileAlias.bind(identityRegistry);
export const editorIdentityOf = identityRegistry.editorIdentityOf.bind(identityRegistry);
export const carryEditorIdentity = identityRegistry.carryEditorIdentity.bind(identityRegistry);
export const registerIdentityObserver = identityRegistry.registerIdentityObserver.bind(identityRegistry);
