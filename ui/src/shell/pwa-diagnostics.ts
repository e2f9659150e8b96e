/**
 * A short, persisted log of the page session: lifecycle events, sleeps, long
 * tasks, service-worker health. The next start reads it to tell whether the
 * previous session ended without any lifecycle event (a crash or a freeze
 * during use), reports such an unclean restart once, and the crash-loop
 * breaker counts it. Nothing here may throw into the application.
 */
import { launchInfo } from '../desktop/bridge';
import { reportError } from './error-tracker';
import { answerLivenessPings, isSessionAlive as askAlive } from './liveness';
import { localStore, readJson, readKey, removeKey, sessionStore, writeKey, type KeyValueStore } from './safe-storage';

const LOG_KEY = 'pwa-diagnostics';
const HEARTBEAT_KEY = 'pwa-diagnostics-heartbeat';
const PENDING_KEY = 'pwa-diagnostics-pending-reports';
const DELIBERATE_KEY = 'pwa-diagnostics-deliberate-launch';
const RECOVERY_TIME_KEY = 'pwa_last_auto_recovery';
const RECOVERY_COUNT_KEY = 'pwa_auto_recovery_count';

const MAX_EVENTS = 100;
const HEARTBEAT_MS = 1000;
const SLEEP_MS = 5000;
const PREVIOUS_AGE_LIMIT_MS = 300_000;
const UNCLEAN_MIN_MS = 2000;
const UNCLEAN_MAX_MS = 30_000;
const REPORT_EVENTS = 25;
const PENDING_LIMIT = 5;
const PENDING_VALID_MS = 300_000;
const DOM_EVERY_BEATS = 10;
const LONG_TASKS_LOGGED = 10;
const SW_REPAIR_AFTER = 3;
const SW_REPAIRS_MAX = 2;
const SW_REPAIR_COOLDOWN_MS = 120_000;
const NETWORK_CHECK_MS = 5000;

export interface DiagnosticsEvent {
	timestamp: number;
	type: string;
	data?: unknown;
}

interface StoredSession {
	events: DiagnosticsEvent[];
	lastHeartbeat: number;
	sessionId: string;
	cleanExit: boolean;
	route: string | null;
}

interface PendingReport {
	sessionId: string;
	events: DiagnosticsEvent[];
	timeSinceHeartbeatMs: number;
	ts: number;
}

export interface DiagnosticsEnv {
	local: KeyValueStore | null;
	session: KeyValueStore | null;
	now(): number;
	random(): number;
	window: Window | null;
	launch(): { id?: string; deliberatePreviousExit?: boolean; afterAppliedUpdate?: boolean } | undefined;
	isSessionAlive(sessionId: string): Promise<boolean>;
	answerPings(sessionId: string): () => void;
	report(message: string, context: Parameters<typeof reportError>[1]): void;
	/** Whether the crash-loop breaker fired in this page. */
	breakerFired(): boolean;
	debug(message: string, data?: unknown): void;
	warn(...args: unknown[]): void;
}

const SEQUENCE_NAMED = new Set(['perf-mark', 'perf-measure', 'longtask-detected', 'instance-created', 'instance-destroyed', 'navigation']);

export function newSessionId(now: number, random: () => number): string {
	let tail = '';
	while (tail.length < 9) tail += random().toString(36).slice(2);
	return `${now}-${tail.slice(0, 9)}`;
}

export function createPwaDiagnostics(env: DiagnosticsEnv) {
	let sessionId = '';
	let cleanExit = true;
	let events: DiagnosticsEvent[] = [];
	let lastHeartbeat = 0;
	let beats = 0;
	let lastDomCount = -1;
	let longTasks = 0;
	let lastTextKey = -1;
	let hiddenSince = -1;
	let offlineSince = -1;
	let crashRecovered = false;
	let noController = 0;
	let staleRefs = 0;
	let initialized = false;
	const instances = new Map<string, number>();
	const marks = new Map<string, number>();
	const teardown: (() => void)[] = [];

	const iso = (ms: number) => new Date(ms).toISOString();

	function persist(): void {
		// The route tells the crash-loop breaker which page the session died on.
		const stored: StoredSession = { events, lastHeartbeat, sessionId, cleanExit, route: env.window?.location.pathname ?? null };
		writeKey(env.local, LOG_KEY, JSON.stringify(stored));
	}

	function log(type: string, data?: unknown, options: { skipPersist?: boolean } = {}): void {
		try {
			const now = env.now();
			const event: DiagnosticsEvent = data === undefined ? { timestamp: now, type } : { timestamp: now, type, data };
			events.push(event);
			if (events.length > MAX_EVENTS) events = events.slice(-MAX_EVENTS);
			env.debug(`[PWA-Diag ${iso(now)}] ${type}`, data);
			if (!options.skipPersist) persist();
		} catch {
			// Diagnostics never throw into the application.
		}
	}

	function setClean(clean: boolean): void {
		cleanExit = clean;
	}

	function judgeLaunch(): boolean {
		const launch = env.launch();
		if (!launch || typeof launch.id !== 'string' || launch.id === '' || readKey(env.local, DELIBERATE_KEY) === launch.id) return false;
		writeKey(env.local, DELIBERATE_KEY, launch.id);
		return launch.deliberatePreviousExit === true || launch.afterAppliedUpdate === true;
	}

	function readPending(now: number): PendingReport[] {
		const list = readJson<PendingReport[]>(env.local, PENDING_KEY);
		return Array.isArray(list) ? list.filter((r) => typeof r?.sessionId === 'string' && now - r.ts < PENDING_VALID_MS) : [];
	}

	function writePending(list: PendingReport[]): void {
		if (list.length === 0) removeKey(env.local, PENDING_KEY);
		else writeKey(env.local, PENDING_KEY, JSON.stringify(list.slice(-PENDING_LIMIT)));
	}

	function addPending(report: PendingReport): void {
		writePending([...readPending(env.now()).filter((r) => r.sessionId !== report.sessionId), report]);
	}

	/** Taking a report off the pending list is the claim; answers whether this window took it. */
	function claim(report: PendingReport): boolean {
		const list = readPending(env.now());
		if (!list.some((r) => r.sessionId === report.sessionId)) return false;
		writePending(list.filter((r) => r.sessionId !== report.sessionId));
		return true;
	}

	async function settle(report: PendingReport): Promise<void> {
		try {
			const alive = await env.isSessionAlive(report.sessionId);
			const claimed = claim(report);
			if (!claimed || env.breakerFired() || alive) return;
			const first = report.events[0]?.timestamp ?? 0;
			const last = report.events[report.events.length - 1];
			const sequence = report.events.map((event) => {
				const data = (event.data ?? {}) as Record<string, unknown>;
				const step: Record<string, unknown> = { t: event.timestamp - first, type: event.type };
				for (const field of ['durationMs', 'hasRef', 'seq', 'count'] as const) if (data[field] !== undefined) step[field] = data[field];
				if (SEQUENCE_NAMED.has(event.type.replace(/^\[PREV\] /, '')) && data.name !== undefined) step.name = data.name;
				return step;
			});
			const standalone = (() => {
				try {
					return env.window?.matchMedia?.('(display-mode: standalone)').matches === true;
				} catch {
					return false;
				}
			})();
			env.report('PWA restart without lifecycle event (likely active-use crash)', {
				tags: {
					level: 'warning',
					fingerprint: `pwa-unclean-restart ${last?.type ?? 'none'}`,
					pwa_event: 'unclean_restart',
					last_event: last?.type ?? 'none',
					standalone: String(standalone)
				},
				extras: {
					previousSessionId: report.sessionId,
					timeSinceHeartbeatMs: report.timeSinceHeartbeatMs,
					timeSinceHeartbeatSec: Math.round(report.timeSinceHeartbeatMs / 1000),
					eventCount: report.events.length,
					sequence
				}
			});
		} catch {
			// Dropped like any report without a tracker.
		}
	}

	function recoverPreviousSession(now: number, deliberate: boolean): void {
		const stored = readJson<StoredSession>(env.local, LOG_KEY);
		const beat = Number(readKey(env.local, HEARTBEAT_KEY));
		if (!stored || !Number.isFinite(beat) || readKey(env.local, HEARTBEAT_KEY) === null) return;
		const age = now - beat;
		if (age > PREVIOUS_AGE_LIMIT_MS) {
			removeKey(env.local, LOG_KEY);
			removeKey(env.local, HEARTBEAT_KEY);
			return;
		}
		const previous = Array.isArray(stored.events) ? stored.events : [];
		if (previous.length > 0) {
			crashRecovered = true;
			env.warn('[PWA-Diag] ⚠️ RECOVERED PREVIOUS SESSION DATA - possible crash/freeze', stored.sessionId, `${Math.round(age / 1000)}s since heartbeat`, previous);
			log('CRASH-RECOVERY', {
				previousSessionId: stored.sessionId,
				previousEventCount: previous.length,
				timeSinceLastHeartbeatMs: age,
				timeSinceLastHeartbeatSec: Math.round(age / 1000),
				lastEvent: previous[previous.length - 1]
			});
			events = [...previous.map((e) => ({ ...e, type: `[PREV] ${e.type}` })), ...events].slice(-MAX_EVENTS);
			if (stored.cleanExit === false && age >= UNCLEAN_MIN_MS && age < UNCLEAN_MAX_MS && !deliberate && typeof stored.sessionId === 'string') {
				const report: PendingReport = { sessionId: stored.sessionId, events: previous.slice(-REPORT_EVENTS), timeSinceHeartbeatMs: age, ts: now };
				addPending(report);
				void settle(report);
			}
		}
		removeKey(env.local, LOG_KEY);
		removeKey(env.local, HEARTBEAT_KEY);
	}

	function heartbeat(): void {
		try {
			const now = env.now();
			const gap = lastHeartbeat > 0 ? now - lastHeartbeat : 0;
			lastHeartbeat = now;
			writeKey(env.local, HEARTBEAT_KEY, String(now));
			beats++;
			if (beats % DOM_EVERY_BEATS === 0) {
				const count = env.window?.document.getElementsByTagName('*').length ?? -1;
				if (count >= 0 && (lastDomCount < 0 || Math.abs(count - lastDomCount) >= lastDomCount * 0.05)) {
					lastDomCount = count;
					log('dom-node-count', { count }, { skipPersist: true });
				}
			}
			if (gap > SLEEP_MS) {
				log('wake-detected', { sleepDurationMs: gap - HEARTBEAT_MS, sleepDurationSec: Math.round((gap - HEARTBEAT_MS) / 1000), lastHeartbeat: iso(now - gap) });
				void checkServiceWorker();
				void checkNetwork();
			}
		} catch {
			// Next beat.
		}
	}

	async function checkServiceWorker(): Promise<void> {
		const container = env.window?.navigator.serviceWorker;
		if (!container) return;
		try {
			const registration = await container.getRegistration();
			const controller = container.controller;
			log('sw-health-check', {
				hasRegistration: !!registration,
				hasController: !!controller,
				controllerState: controller?.state ?? null,
				registrationActive: !!registration?.active,
				registrationWaiting: !!registration?.waiting,
				registrationInstalling: !!registration?.installing
			});
			if (controller) {
				noController = 0;
				removeKey(env.session, RECOVERY_COUNT_KEY);
				return;
			}
			if (!registration?.active) return;
			noController++;
			const lastRepair = Number(readKey(env.session, RECOVERY_TIME_KEY)) || 0;
			const repairs = Number(readKey(env.session, RECOVERY_COUNT_KEY)) || 0;
			const sinceRepair = lastRepair > 0 ? env.now() - lastRepair : null;
			log('sw-no-controller-warning', {
				message: 'Service worker registered but no controller - may need page reload',
				consecutiveCount: noController,
				timeSinceLastRecoveryMs: sinceRepair,
				recoveryCount: repairs
			});
			if (noController < SW_REPAIR_AFTER) return;
			if (repairs >= SW_REPAIRS_MAX || (sinceRepair !== null && sinceRepair < SW_REPAIR_COOLDOWN_MS)) {
				log('sw-auto-recovery-skipped', {
					reason: repairs >= SW_REPAIRS_MAX ? 'max retries reached' : 'within cooldown',
					recoveryCount: repairs,
					maxAllowed: SW_REPAIRS_MAX,
					cooldownRemainingMs: sinceRepair === null ? 0 : Math.max(0, SW_REPAIR_COOLDOWN_MS - sinceRepair)
				});
				return;
			}
			log('sw-auto-recovery-triggered');
			registration.active.postMessage({ type: 'CLAIM_CLIENTS' });
			await new Promise((resolve) => setTimeout(resolve, 500));
			if (container.controller) {
				log('sw-claim-success');
				noController = 0;
				return;
			}
			writeKey(env.session, RECOVERY_TIME_KEY, String(env.now()));
			writeKey(env.session, RECOVERY_COUNT_KEY, String(repairs + 1));
			log('sw-auto-recovery-reload');
			env.window?.location.reload();
		} catch (error) {
			log('sw-health-check-error', { error: String(error) });
		}
	}

	async function checkNetwork(): Promise<void> {
		const started = env.now();
		try {
			const response = await Promise.race([
				fetch('/manifest.json', { method: 'HEAD', cache: 'no-store' }),
				new Promise<never>((_, reject) => setTimeout(() => reject(new Error('Network health check timeout')), NETWORK_CHECK_MS))
			]);
			log('network-health-check', { success: response.ok, status: response.status, latencyMs: env.now() - started });
		} catch (error) {
			log('network-health-check-error', { error: error instanceof Error ? error.message : String(error), latencyMs: env.now() - started });
		}
	}

	function listen(target: EventTarget, type: string, handler: (event: Event) => void, options?: AddEventListenerOptions): void {
		target.addEventListener(type, handler, options);
		teardown.push(() => target.removeEventListener(type, handler, options));
	}

	function watchLifecycle(win: Window): void {
		const doc = win.document;
		listen(doc, 'visibilitychange', () => {
			const now = env.now();
			if (doc.visibilityState === 'hidden') {
				hiddenSince = now;
				setClean(true);
				log('visibility-change', { visible: false });
				return;
			}
			setClean(false);
			const hiddenFor = hiddenSince >= 0 ? now - hiddenSince : 0;
			hiddenSince = -1;
			log('visibility-change', { visible: true, hiddenDurationMs: hiddenFor, hiddenDurationSec: Math.round(hiddenFor / 1000) });
			if (hiddenFor > SLEEP_MS) {
				log('long-hidden-return', { hiddenDurationSec: Math.round(hiddenFor / 1000) });
				void checkServiceWorker();
				void checkNetwork();
			}
		});
		listen(win, 'online', () => {
			log('online', { offlineDurationMs: offlineSince >= 0 ? env.now() - offlineSince : 0 });
			offlineSince = -1;
			void checkServiceWorker();
		});
		listen(win, 'offline', () => {
			offlineSince = env.now();
			log('offline');
		});
		const lifecycle: [EventTarget, string, boolean][] = [
			[win, 'focus', false],
			[win, 'blur', true],
			[win, 'beforeunload', true],
			[win, 'pagehide', true],
			[doc, 'freeze', true],
			[doc, 'resume', false]
		];
		for (const [target, type, clean] of lifecycle) {
			listen(target, type, () => {
				setClean(clean);
				log(type);
			});
		}
		listen(
			win,
			'keydown',
			(event) => {
				const key = (event as KeyboardEvent).key ?? '';
				if (key.length === 1 || key === 'Backspace' || key === 'Delete' || key === 'Enter') lastTextKey = env.now();
			},
			{ capture: true, passive: true }
		);
	}

	function watchLongTasks(win: Window): void {
		const Observer = (win as Window & { PerformanceObserver?: typeof PerformanceObserver }).PerformanceObserver;
		if (!Observer || !Observer.supportedEntryTypes?.includes('longtask')) {
			log('longtask-observer-not-supported', undefined, { skipPersist: true });
			return;
		}
		try {
			const observer = new Observer((list) => {
				for (const entry of list.getEntries()) {
					longTasks++;
					if (longTasks > LONG_TASKS_LOGGED) continue;
					env.warn(`[LONG TASK #${longTasks}] ${Math.round(entry.duration)}ms at ${Math.round(entry.startTime)}ms`);
					log(
						'longtask-detected',
						{ durationMs: Math.round(entry.duration), startTime: Math.round(entry.startTime), name: entry.name, entryType: entry.entryType, taskNumber: longTasks },
						{ skipPersist: true }
					);
				}
			});
			observer.observe({ entryTypes: ['longtask'] });
			teardown.push(() => observer.disconnect());
		} catch {
			log('longtask-observer-error', undefined, { skipPersist: true });
		}
	}

	function watchServiceWorker(win: Window): void {
		const container = win.navigator.serviceWorker;
		if (!container) {
			log('sw-not-supported', undefined, { skipPersist: true });
			return;
		}
		log('sw-initial-state', { hasController: !!container.controller, controllerState: container.controller?.state ?? null });
		listen(container, 'controllerchange', () => log('sw-controller-change', { hasController: !!container.controller }));
	}

	return {
		/** Starts the session once; the crash-loop check has already read the previous one. */
		initialize(): void {
			if (initialized) return;
			initialized = true;
			try {
				const now = env.now();
				const win = env.window;
				sessionId = newSessionId(now, env.random);
				cleanExit = win?.document.visibilityState === 'hidden';
				teardown.push(env.answerPings(sessionId));
				const deliberate = judgeLaunch();
				const pending = readPending(now);
				recoverPreviousSession(now, deliberate);
				for (const report of pending) void settle(report);
				log('init', { userAgent: win?.navigator.userAgent ?? '', sessionId });
				if (!win) return;
				watchLifecycle(win);
				watchServiceWorker(win);
				heartbeat();
				const timer = win.setInterval(heartbeat, HEARTBEAT_MS);
				teardown.push(() => win.clearInterval(timer));
				watchLongTasks(win);
			} catch {
				// The page goes on without diagnostics.
			}
		},
		log,
		markCloseRequested() {
			setClean(true);
			log('closeRequested');
		},
		logNavigation: (routeId: string | null) => log('navigation', { name: routeId }),
		logAutosave: (kind: string, data?: unknown) => log(`autosave-${kind}`, data),
		logEditor: (kind: string, data?: unknown, options?: { skipPersist?: boolean }) => log(`editor-${kind}`, data, options),
		trackInstanceCreated(name: string): number {
			const seq = (instances.get(name) ?? 0) + 1;
			instances.set(name, seq);
			log('instance-created', { name, seq }, { skipPersist: true });
			return seq;
		},
		trackInstanceDestroyed: (name: string, seq: number) => log('instance-destroyed', { name, seq }, { skipPersist: true }),
		markStart: (name: string) => void marks.set(name, performance.now()),
		markEnd(name: string, threshold = 10): void {
			const from = marks.get(name);
			if (from === undefined) return;
			marks.delete(name);
			const durationMs = Math.round((performance.now() - from) * 100) / 100;
			if (durationMs >= threshold) log('perf-mark', { name, durationMs }, { skipPersist: true });
		},
		measure<T>(name: string, work: () => T, threshold = 10): T {
			const from = performance.now();
			try {
				return work();
			} finally {
				const durationMs = Math.round((performance.now() - from) * 100) / 100;
				if (durationMs >= threshold) log('perf-measure', { name, durationMs }, { skipPersist: true });
			}
		},
		trackStaleRef(component: string): boolean {
			staleRefs++;
			if (staleRefs > 1) return false;
			log('stale-ref-detected', { component, firstOccurrence: true });
			return true;
		},
		resetStaleRefCount(): void {
			if (staleRefs === 0) return;
			staleRefs = 0;
			log('stale-ref-reset');
		},
		getTimeSinceLastKeydown: () => (lastTextKey < 0 ? -1 : env.now() - lastTextKey),
		getRecentEvents: (count = 20) => events.slice(-count),
		hasCrashRecovery: () => crashRecovered,
		exportLog: () => JSON.stringify({ sessionId, exportedAt: iso(env.now()), hasCrashRecovery: crashRecovered, eventCount: events.length, events }, null, 2),
		clearLog(): void {
			events = [];
			removeKey(env.local, LOG_KEY);
			removeKey(env.local, HEARTBEAT_KEY);
			log('log-cleared');
		},
		sessionId: () => sessionId,
		destroy(): void {
			for (const stop of teardown.splice(0)) stop();
			initialized = false;
		}
	};
}

export type PwaDiagnostics = ReturnType<typeof createPwaDiagnostics>;

export function createBrowserDiagnostics(breakerFired: () => boolean): PwaDiagnostics {
	return createPwaDiagnostics({
		local: localStore(),
		session: sessionStore(),
		now: () => Date.now(),
		random: Math.random,
		window: typeof window === 'undefined' ? null : window,
		launch: launchInfo,
		isSessionAlive: (sid) => askAlive(sid),
		answerPings: (sid) => answerLivenessPings(sid),
		report: (message, context) => reportError(new Error(message), context),
		breakerFired,
		debug: (message, data) => console.debug(message, data ?? ''),
		warn: (...args) => console.warn(...args)
	});
}
