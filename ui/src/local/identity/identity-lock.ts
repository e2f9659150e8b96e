/**
 * The chain on which identity-changing operations run in this window (open
 * by path, Add folder, renames, relocations, the start-up sweep), and the
 * Web Lock that orders identity-sensitive writes across windows.
 */
import type { Clock } from '../clock';

export type IdentityOperation = 'open' | 'folder-add' | 'sweep' | 'relocate' | 'rename';

export const IDENTITY_LOCK_STALL_MS = 30000;
export const CROSS_WINDOW_IDENTITY_LOCK = 'pellimar-local-file-identity';

export interface IdentityLockWait {
	/** From the call to the start of the operation. */
	waitedMs: number;
	/** The holder when the call was made. */
	heldBy: IdentityOperation | null;
}

/**
 * Runs operations strictly one after another in call order; a failure does
 * not block the next. Not re-entrant: an operation that waits for another
 * locked operation waits for itself.
 */
export class IdentityLock {
	private tail: Promise<unknown> = Promise.resolve();
	private holder: IdentityOperation | null = null;

	constructor(
		private readonly clock: Clock,
		private readonly logError: (message: string) => void
	) {}

	get heldBy(): IdentityOperation | null {
		return this.holder;
	}

	run<T>(name: IdentityOperation, operation: (wait: IdentityLockWait) => Promise<T>): Promise<T> {
		const calledAt = this.clock.now();
		const heldBy = this.holder;
		let started = false;
		const stall = this.clock.setTimeout(() => {
			if (started) return;
			this.logError(
				`identity lock has not advanced in ${IDENTITY_LOCK_STALL_MS}ms — \`${name}\` is stalled; currently held by ` +
					`${this.holder === null ? 'nothing' : `\`${this.holder}\``}. A slow holder (a large sweep over a network mount) ` +
					'finishes on its own; a holder that is the operation being waited on is the re-entrancy deadlock described above withIdentityLock.'
			);
		}, IDENTITY_LOCK_STALL_MS);
		const result = this.tail.then(async () => {
			started = true;
			this.clock.clearTimeout(stall);
			this.holder = name;
			try {
				return await operation({ waitedMs: this.clock.now() - calledAt, heldBy });
			} finally {
				this.holder = null;
			}
		});
		this.tail = result.catch(() => undefined);
		return result;
	}
}

interface LockManagerLike {
	request<T>(name: string, callback: () => Promise<T>): Promise<T>;
}

function pageLocks(): LockManagerLike | null {
	const locks = (globalThis.navigator as (Navigator & { locks?: LockManagerLike }) | undefined)?.locks;
	return locks !== undefined && typeof locks.request === 'function' ? locks : null;
}

/**
 * Runs `task` under the Web Lock shared by all windows, chained behind the
 * previous task of this window; without Web Locks the tasks only chain.
 */
export function createCrossWindowIdentityLock(locks: () => LockManagerLike | null = pageLocks) {
	let tail: Promise<unknown> = Promise.resolve();
	return function withCrossWindowIdentityLock<T>(task: () => Promise<T>): Promise<T> {
		const run = async (): Promise<T> => {
			const manager = locks();
			return manager === null ? task() : manager.request(CROSS_WINDOW_IDENTITY_LOCK, task);
		};
		const result = tail.then(run);
		tail = result.catch(() => undefined);
		return result;
	};
}

export const withCrossWindowIdentityLock = createCrossWindowIdentityLock();
