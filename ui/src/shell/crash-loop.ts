/**
 * The crash-loop breaker: when a page dies without any lifecycle event twice
 * within 90 s on the same route (the web view crashing each time it opens a
 * note, say), the next start opens the home route instead and says why once,
 * so the user is not locked in a loop. A deliberate quit or an applied update
 * is not a crash.
 */
import { launchInfo } from '../desktop/bridge';
import { clearRememberedCloudRoute } from './cloud-return';
import { reportError } from './error-tracker';
import { isSessionAlive as askAlive, LIVENESS_WAIT_MS } from './liveness';
import { DESKTOP_SHELL } from './platform';
import { localStore, readJson, readKey, writeKey, type KeyValueStore } from './safe-storage';

const KEY = 'pwa-crash-loop-breaker';
const DIAGNOSTICS = 'pwa-diagnostics';
const HEARTBEAT = 'pwa-diagnostics-heartbeat';
export const CRASH_LOOP_WINDOW_MS = 90_000;
const THRESHOLD = 2;
const HEARTBEAT_MIN_AGE_MS = 2000;
const HEARTBEAT_MAX_AGE_MS = 30_000;

/** Where a start goes instead of a page that keeps crashing: the local files on the desktop. */
export const CRASH_LOOP_HOME = DESKTOP_SHELL ? '/edit' : '/notes';

export const CRASH_LOOP_MESSAGE = 'The app crashed repeatedly opening this page — opened home instead';

const KEPT_SEGMENTS = new Set([
	'',
	'notes',
	'local',
	'folder',
	'folders',
	'billing',
	'org',
	'orgs',
	'personal',
	'settings',
	's',
	'auth',
	'login',
	'callback',
	'invite',
	'contact',
	'mcp',
	'oauth',
	'privacy',
	'terms',
	'tunnel'
]);

export interface CrashLoopNotice {
	routePattern: string;
	count: number;
	windowMs: number;
	ts: number;
}

interface Restart {
	route: string;
	ts: number;
	sid: string;
}

interface BreakerRecord {
	restarts: Restart[];
	notice?: CrashLoopNotice;
	deliberateLaunch?: string;
}

export interface CrashLoopEnv {
	store: KeyValueStore | null;
	home: string;
	launch(): { id?: string; deliberatePreviousExit?: boolean; afterAppliedUpdate?: boolean } | undefined;
	isSessionAlive(sessionId: string, wait: number): Promise<boolean>;
	/** Forgets the remembered cloud route, so the next cloud visit does not return to the crashing page. */
	forgetRoute(): void;
	report(message: string, context: Parameters<typeof reportError>[1]): void;
}

/** A route with every segment that could name a record replaced by "[id]". */
export function routePattern(path: string): string {
	return path
		.split('/')
		.map((segment) => (KEPT_SEGMENTS.has(segment) ? segment : '[id]'))
		.join('/');
}

export function createCrashLoopBreaker(env: CrashLoopEnv) {
	let fired = false;
	let taken = false;

	const read = (): BreakerRecord => {
		const record = readJson<BreakerRecord>(env.store, KEY);
		return record && Array.isArray(record.restarts) ? record : { restarts: [] };
	};
	const write = (record: BreakerRecord) => writeKey(env.store, KEY, JSON.stringify(record));
	const recent = (restarts: Restart[], now: number) =>
		restarts.filter((r) => typeof r?.ts === 'number' && now - r.ts >= 0 && now - r.ts < CRASH_LOOP_WINDOW_MS);

	/**
	 * The previous page session when it ended without any lifecycle event, shortly
	 * before `now`: its id, and the route it showed when it recorded one.
	 */
	function uncleanPreviousSession(now: number): { sid: string; route: string | null } | null {
		const previous = readJson<{ sessionId?: unknown; cleanExit?: unknown; route?: unknown }>(env.store, DIAGNOSTICS);
		const beat = Number(readKey(env.store, HEARTBEAT));
		if (!previous || !Number.isFinite(beat) || beat <= 0) return null;
		const age = now - beat;
		if (previous.cleanExit !== false || age < HEARTBEAT_MIN_AGE_MS || age >= HEARTBEAT_MAX_AGE_MS) return null;
		if (typeof previous.sessionId !== 'string' || previous.sessionId === '') return null;
		const route = typeof previous.route === 'string' && previous.route.startsWith('/') ? previous.route : null;
		return { sid: previous.sessionId, route };
	}

	async function confirm(path: string, now: number, wait: number, wrote: boolean, restarts: Restart[]): Promise<boolean> {
		try {
			const sessions = [...new Set(restarts.filter((r) => r.route === path).map((r) => r.sid))];
			const alive = new Set<string>();
			await Promise.all(sessions.map(async (sid) => (await env.isSessionAlive(sid, wait)) && alive.add(sid)));
			const record = wrote ? read() : { restarts };
			record.restarts = recent(record.restarts, now).filter((r) => !alive.has(r.sid));
			const count = record.restarts.filter((r) => r.route === path).length;
			if (count < THRESHOLD) {
				write(record);
				return false;
			}
			fired = true;
			record.restarts = record.restarts.filter((r) => r.route !== path);
			record.notice = { routePattern: routePattern(path), count, windowMs: CRASH_LOOP_WINDOW_MS, ts: now };
			env.forgetRoute();
			write(record);
			return true;
		} catch {
			return false;
		}
	}

	return {
		/**
		 * Counts this start when the previous session died uncleanly; false, or a
		 * promise that answers true when the breaker fired for the crashing route.
		 * The restart counts against the route the crashed session showed: a page
		 * reloaded after a crash starts there, and a desktop launch starts at home
		 * and would reopen it on its own.
		 */
		checkCrashLoop(path: string, now: number, wait = LIVENESS_WAIT_MS): false | Promise<boolean> {
			try {
				const record = read();
				record.restarts = recent(record.restarts, now);
				const launch = env.launch();
				let deliberate = false;
				if (launch && typeof launch.id === 'string' && launch.id !== '' && launch.id !== record.deliberateLaunch) {
					record.deliberateLaunch = launch.id;
					deliberate = launch.deliberatePreviousExit === true || launch.afterAppliedUpdate === true;
				}
				const previous = deliberate ? null : uncleanPreviousSession(now);
				const route = previous?.route ?? path;
				if (previous !== null && !record.restarts.some((r) => r.sid === previous.sid)) record.restarts.push({ route, ts: now, sid: previous.sid });
				const wrote = write(record);
				if (route === env.home || record.restarts.filter((r) => r.route === route).length < THRESHOLD) return false;
				return confirm(route, now, wait, wrote, record.restarts);
			} catch {
				return false;
			}
		},

		/**
		 * The stored notice, once, to show at mount; nothing when the breaker fired
		 * in this page (which is leaving for home), unless `firedHere` says this page
		 * already is home and stays.
		 */
		takeCrashLoopNotice(firedHere = false): CrashLoopNotice | null {
			if (fired && !firedHere) return null;
			const record = read();
			const notice = record.notice;
			if (!notice) return null;
			delete record.notice;
			write(record);
			taken = true;
			env.report('PWA crash-loop breaker fired — auto-open of crashing route suppressed', {
				tags: { level: 'warning', fingerprint: `pwa-crash-loop-breaker ${notice.routePattern}`, pwa_event: 'crash_loop_breaker', route_pattern: notice.routePattern },
				extras: { count: notice.count, window: notice.windowMs }
			});
			return notice;
		},

		/** While true, nothing reopens the last document on its own. */
		isCrashLoopBreakerActive(): boolean {
			return fired || taken || read().notice !== undefined;
		},

		/** Whether the breaker fired in this page (the diagnostics then skip their own report). */
		hasFired: () => fired
	};
}

export type CrashLoopBreaker = ReturnType<typeof createCrashLoopBreaker>;

function browserBreaker(): CrashLoopBreaker {
	return createCrashLoopBreaker({
		store: localStore(),
		home: CRASH_LOOP_HOME,
		launch: launchInfo,
		isSessionAlive: (sid, wait) => askAlive(sid, wait),
		forgetRoute: clearRememberedCloudRoute,
		report: (message, context) => reportError(new Error(message), context)
	});
}

export const crashLoopBreaker: CrashLoopBreaker = browserBreaker();
