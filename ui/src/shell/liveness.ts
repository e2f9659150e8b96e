/**
 * Whether a page session still lives in another window of this origin: the
 * asking window writes a question into local storage, and the window whose
 * session it names answers through a storage event. Keeps one living window
 * from being reported as crashed by another.
 */
import { localStore, removeKey, writeKey, type KeyValueStore } from './safe-storage';

const PING = 'pwa-diagnostics-ping';
const PONG = 'pwa-diagnostics-pong';
export const LIVENESS_WAIT_MS = 500;

interface Question {
	sid: string;
	nonce: string;
}

export interface LivenessEnv {
	store: KeyValueStore | null;
	target: Pick<Window, 'addEventListener' | 'removeEventListener'> | null;
	now(): number;
	random(): number;
	after(run: () => void, ms: number): () => void;
}

const browserEnv = (): LivenessEnv => ({
	store: localStore(),
	target: typeof window === 'undefined' ? null : window,
	now: () => Date.now(),
	random: Math.random,
	after(run, ms) {
		const id = setTimeout(run, ms);
		return () => clearTimeout(id);
	}
});

/** Answers questions about `sessionId` from other windows; returns the stop function. */
export function answerLivenessPings(sessionId: string, env: LivenessEnv = browserEnv()): () => void {
	const target = env.target;
	if (!target || sessionId === '') return () => {};
	const onStorage = (event: Event) => {
		const { key, newValue } = event as StorageEvent;
		if (key !== PING || newValue === null) return;
		try {
			const question = JSON.parse(newValue) as Question;
			if (question.sid === sessionId) writeKey(env.store, PONG, JSON.stringify(question));
		} catch {
			// Not a question of ours.
		}
	};
	target.addEventListener('storage', onStorage);
	return () => target.removeEventListener('storage', onStorage);
}

/** True when another window answered for `sessionId` within `wait` ms. */
export function isSessionAlive(sessionId: string, wait = LIVENESS_WAIT_MS, env: LivenessEnv = browserEnv()): Promise<boolean> {
	const target = env.target;
	if (sessionId === '' || !target) return Promise.resolve(false);
	const question: Question = { sid: sessionId, nonce: `${env.now()}-${env.random().toString(36).slice(2)}` };
	return new Promise<boolean>((resolve) => {
		let cancelTimer = () => {};
		const end = (alive: boolean) => {
			target.removeEventListener('storage', onStorage);
			cancelTimer();
			removeKey(env.store, PING);
			removeKey(env.store, PONG);
			resolve(alive);
		};
		const onStorage = (event: Event) => {
			const { key, newValue } = event as StorageEvent;
			if (key !== PONG || newValue === null) return;
			const answer = (() => {
				try {
					return JSON.parse(newValue) as Question;
				} catch {
					return null;
				}
			})();
			if (answer?.sid === question.sid && answer.nonce === question.nonce) end(true);
		};
		target.addEventListener('storage', onStorage);
		if (!writeKey(env.store, PING, JSON.stringify(question))) {
			end(false);
			return;
		}
		cancelTimer = env.after(() => end(false), wait);
	});
}

