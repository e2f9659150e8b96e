/**
 * Recovery when the app's own code fails to load (a page of an old build
 * asking for a module the server no longer has, or a stale cache). It goes in
 * stages that survive the reloads they cause: first reload with the caches
 * cleared, then, when that did not help within two minutes, also drop the
 * service workers, and after that stop and show a failure screen with a manual
 * reload instead of reloading forever. Never offline (a missing chunk there is
 * not stale), and never while the editor's conflict dialog is open (a reload
 * would lose the resolution in progress).
 */
import { reportError } from './error-tracker';
import { deleteAllCaches, unregisterServiceWorkers } from './cache-reset';
import { readKey, sessionStore, writeKey, type KeyValueStore } from './safe-storage';

const ATTEMPT_KEY = 'pl_chunk_reload';
const ESCALATED_KEY = 'pl_chunk_escalated';
const CONFLICT_KEY = 'pl_conflict_modal';
const PARAM = '_pl_recovery';
const WINDOW_MS = 120_000;
const FUTURE_TOLERANCE_MS = 5000;
const WORKERS_BOUND_MS = 3000;
const CACHES_BOUND_MS = 3000;
const FLUSH_BOUND_MS = 1500;

export type RecoveryStage = 'attempt' | 'escalate' | 'persist';

export interface RecoveryEnv {
	session: KeyValueStore | null;
	href(): string;
	navigate(url: string): void;
	online(): boolean;
	now(): number;
	unregisterWorkers(): Promise<void>;
	deleteCaches(): Promise<void>;
	flushTracker(): Promise<void>;
	overlay(): void;
	failureScreen(reload: () => void): void;
	report(message: string, level: 'warning' | 'error', tags: Record<string, string>, extras: Record<string, unknown>): void;
	log(message: string): void;
}

/** The stage a recovery starting now takes, from the address and the stored stage times. */
export function recoveryStage(href: string, session: KeyValueStore | null, now: number): RecoveryStage {
	let param: { stage: string; time: number } | null = null;
	try {
		const value = new URL(href).searchParams.get(PARAM);
		const match = value === null ? null : /^(attempt|escalate):(-?\d+)$/.exec(value);
		if (match) param = { stage: match[1] as string, time: Number(match[2]) };
	} catch {
		param = null;
	}
	const fresh = (time: number) => Number.isSafeInteger(time) && time <= now + FUTURE_TOLERANCE_MS && now - time < WINDOW_MS;
	const paramStage = param && fresh(param.time) ? param.stage : null;
	const stored = (key: string) => {
		const text = readKey(session, key);
		return text !== null && text !== '' && fresh(Number(text));
	};
	if (paramStage === 'escalate' || stored(ESCALATED_KEY)) return 'persist';
	if (paramStage === 'attempt' || stored(ATTEMPT_KEY)) return 'escalate';
	return 'attempt';
}

/** Resolves when `work` settles or after `ms`, whichever comes first ("recovery step timeout"). */
async function bounded(work: () => Promise<void>, ms: number): Promise<void> {
	let timer: ReturnType<typeof setTimeout> | undefined;
	const timeout = new Promise<void>((resolve) => (timer = setTimeout(resolve, ms)));
	try {
		await Promise.race([work().catch(() => undefined), timeout]);
	} finally {
		clearTimeout(timer);
	}
}

function withParam(href: string, stage: 'attempt' | 'escalate', now: number): string {
	const url = new URL(href);
	url.searchParams.set(PARAM, `${stage}:${now}`);
	return url.toString();
}

const REPORTS: Record<RecoveryStage, [string, 'warning' | 'error']> = {
	attempt: ['Stale-deploy chunk recovery', 'warning'],
	escalate: ['Stale-deploy chunk recovery escalated (unregistering service worker)', 'warning'],
	persist: ['Stale-deploy chunk recovery failed (persists after reload)', 'error']
};

export function createChunkRecovery(env: RecoveryEnv) {
	let running = false;

	function report(stage: RecoveryStage, info: { source: string; asset: string | null }): void {
		try {
			const [message, level] = REPORTS[stage];
			env.report(message, level, { recovery: 'stale_deploy_chunk', source: info.source, outcome: stage }, { asset: info.asset, userAgent: typeof navigator === 'undefined' ? '' : navigator.userAgent });
		} catch {
			// Reports are best effort.
		}
	}

	/** The failure screen's button: straight to the escalated stage, by hand. */
	async function reloadByHand(): Promise<void> {
		const now = env.now();
		writeKey(env.session, ESCALATED_KEY, String(now));
		await bounded(env.unregisterWorkers, WORKERS_BOUND_MS);
		await bounded(env.deleteCaches, CACHES_BOUND_MS);
		env.navigate(withParam(env.href(), 'escalate', now));
	}

	return {
		isRunning: () => running,
		async start(info: { source: string; asset: string | null }): Promise<void> {
			if (running) return;
			if (readKey(env.session, CONFLICT_KEY) !== null) {
				env.log('[chunk-recovery] Skipping auto-reload: conflict modal is open');
				return;
			}
			if (!env.online()) {
				env.log('[chunk-recovery] Skipping recovery while offline (chunk missing from cache, not stale)');
				return;
			}
			const now = env.now();
			const stage = recoveryStage(env.href(), env.session, now);
			running = true;
			if (stage === 'persist') {
				env.log('[chunk-recovery] Chunk error persists after SW unregister + reload, showing failure UI');
				report(stage, info);
				env.failureScreen(() => void reloadByHand());
				return;
			}
			try {
				report(stage, info);
				env.overlay();
				writeKey(env.session, stage === 'attempt' ? ATTEMPT_KEY : ESCALATED_KEY, String(now));
				if (stage === 'escalate') await bounded(env.unregisterWorkers, WORKERS_BOUND_MS);
				await bounded(env.deleteCaches, CACHES_BOUND_MS);
				await bounded(env.flushTracker, FLUSH_BOUND_MS);
				env.navigate(withParam(env.href(), stage, env.now()));
			} catch (error) {
				running = false;
				throw error;
			}
		}
	};
}

// ---- the page's overlay and failure screen: plain DOM, the app's own code may be what failed ----

const LAYER = '2147483646';

function column(id: string, role: string, live: string): HTMLElement {
	const box = document.createElement('div');
	box.id = id;
	box.setAttribute('role', role);
	box.setAttribute('aria-live', live);
	Object.assign(box.style, {
		position: 'fixed',
		inset: '0',
		zIndex: LAYER,
		display: 'flex',
		flexDirection: 'column',
		alignItems: 'center',
		justifyContent: 'center',
		gap: '1rem',
		background: 'var(--surface, #faf9f5)',
		color: 'var(--text, #1f1e1d)'
	});
	const logo = document.createElement('img');
	logo.src = '/pellimar-black.svg';
	logo.alt = '';
	logo.width = 72;
	box.append(logo);
	return box;
}

function showOverlay(): void {
	if (document.getElementById('pl-recovery-overlay')) return;
	const box = column('pl-recovery-overlay', 'status', 'polite');
	const spinner = document.createElement('div');
	Object.assign(spinner.style, {
		width: '28px',
		height: '28px',
		boxSizing: 'border-box',
		border: '2px solid var(--border, #e5e3dc)',
		borderTopColor: 'var(--primary, #c2410c)',
		borderRadius: '50%'
	});
	spinner.animate?.([{ transform: 'rotate(0deg)' }, { transform: 'rotate(360deg)' }], { duration: 800, iterations: Infinity });
	const text = document.createElement('p');
	text.textContent = 'Updating...';
	Object.assign(text.style, { margin: '0', fontFamily: 'var(--font-mono, ui-monospace, monospace)', fontSize: '1rem', fontWeight: '500' });
	box.append(spinner, text);
	document.body.append(box);
}

function showFailureScreen(reload: () => void): void {
	document.getElementById('pl-recovery-overlay')?.remove();
	if (document.getElementById('pl-recovery-failed')) return;
	const box = column('pl-recovery-failed', 'alertdialog', 'assertive');
	box.style.padding = '2rem';
	const title = document.createElement('h2');
	title.textContent = 'Update failed to load';
	Object.assign(title.style, { margin: '0', fontSize: '1.1rem', fontWeight: '600' });
	const text = document.createElement('p');
	text.textContent = 'The app could not load its new version. Check your connection and try again.';
	Object.assign(text.style, { margin: '0', maxWidth: '320px', fontSize: '0.9rem', color: 'var(--text-muted, #6b6a66)', textAlign: 'center' });
	const button = document.createElement('button');
	button.type = 'button';
	button.textContent = 'Reload';
	Object.assign(button.style, { padding: '0.6rem 1.4rem', border: '0', borderRadius: '6px', background: 'var(--primary, #c2410c)', color: '#fff', font: 'inherit', cursor: 'pointer' });
	button.addEventListener('click', () => {
		button.disabled = true;
		button.textContent = 'Reloading...';
		reload();
	});
	box.append(title, text, button);
	document.body.append(box);
}

const pageRecovery = createChunkRecovery({
	session: sessionStore(),
	href: () => location.href,
	navigate: (url) => location.assign(url),
	online: () => (typeof navigator === 'undefined' ? true : navigator.onLine !== false),
	now: () => Date.now(),
	unregisterWorkers: unregisterServiceWorkers,
	deleteCaches: deleteAllCaches,
	// This build configures no error tracker: nothing is queued to flush.
	flushTracker: async () => {},
	overlay: showOverlay,
	failureScreen: showFailureScreen,
	report: (message, level, tags, extras) => reportError(new Error(message), { tags: { ...tags, level }, extras }),
	log: (message) => console.warn(message)
});

export function isChunkRecoveryRunning(): boolean {
	return pageRecovery.isRunning();
}

/** Starts the recovery once per page; a thrown error means the caller should reload plainly. */
export function startChunkRecovery(info: { source: string; asset: string | null }): Promise<void> {
	return pageRecovery.start(info);
}
