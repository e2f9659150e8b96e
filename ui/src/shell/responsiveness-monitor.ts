/**
 * Periodic "health" rows in the performance log: how fast keys reach the page
 * and the next frame, how late the event loop runs, how long a host round
 * trip takes, sleeps of the machine, and how big the document is. It runs only
 * while the log is on, and every part of it is guarded: it must never disturb
 * the program it watches.
 */
import { SampleRing } from './sample-ring';

const TICK_MS = 1000;
const GAP_MS = 10_000;
const GAP_ROW_EVERY_MS = 600_000;
const AFTER_GAP_MS = 60_000;
const INTERVAL_ROW_MS = 300_000;
const FOCUS_ROW_MS = 600_000;
const PING_EVERY_TICKS = 10;
const PING_STALL_MS = 60_000;
const FRAME_LOST_MS = 2000;
const HOUR_MS = 3_600_000;
const KEY_RING = 64;

/** What the monitor needs of the performance log. */
export interface HealthLog {
	isEnabled(): boolean;
	logRow(row: { type: string } & Record<string, unknown>): void;
	healthSamples(): Record<string, unknown>;
	takeWriteStats(): { writes: number; bytes: number; maxMs: number };
}

/** The page around the monitor; tests hand in their own. */
export interface MonitorEnv {
	target: Pick<Window, 'addEventListener' | 'removeEventListener'>;
	mono(): number;
	wall(): number;
	timeOrigin: number;
	visible(): boolean;
	focused(): boolean;
	dpr(): number;
	elementCount(): number;
	heapBytes(): number | undefined;
	windowExists(): boolean;
	every(run: () => void, ms: number): () => void;
	after(run: () => void, ms: number): () => void;
	frame(run: () => void): void;
	/** One cheap host round trip; null without a host bridge. Resolves false when the call failed. */
	ping(): Promise<boolean> | null;
	bridge(): { callbacks: number; callbacksMax: number };
}

const KINDS = ['keydown', 'beforeinput', 'input'] as const;
const CATEGORIES = ['del', 'ins', 'other'] as const;
const INPUT_TYPES = ['deleteContentBackward', 'insertText', 'insertReplacementText', 'other'] as const;
const TEXT_INPUT_TYPES = new Set(['text', 'search', 'email', 'url', 'tel', 'password', 'number', '']);

function isEditable(target: EventTarget | null): boolean {
	const element = target as HTMLElement | null;
	if (!element || typeof element.tagName !== 'string') return false;
	if (element.isContentEditable) return true;
	if (element.tagName === 'TEXTAREA') return true;
	return element.tagName === 'INPUT' && TEXT_INPUT_TYPES.has((element.getAttribute('type') ?? '').toLowerCase());
}

function isPlainTextKey(event: KeyboardEvent): boolean {
	if (event.metaKey || event.ctrlKey || event.altKey) return false;
	return event.key.length === 1 || event.key === 'Backspace' || event.key === 'Delete' || event.key === 'Enter';
}

function inputTypeCode(type: string): number {
	const at = INPUT_TYPES.indexOf(type as (typeof INPUT_TYPES)[number]);
	return at < 0 ? 3 : at;
}

export interface ResponsivenessMonitor {
	/** Starts when the log is on; answers whether it did. */
	start(): boolean;
	stop(): void;
}

export function createResponsivenessMonitor(log: HealthLog, env: MonitorEnv): ResponsivenessMonitor {
	let running = false;
	let stopTimer: (() => void) | null = null;
	let startMono = 0;
	let startWall = 0;
	let lastRowMono = 0;
	let lastRowWall = 0;
	let seq = 0;
	let lastTickMono = 0;
	let lastTickWall = 0;
	let ticks = 0;
	let hiddenTicks = 0;
	let tickErrors = 0;
	let stalls100 = 0;
	let stalls500 = 0;
	const lag = new SampleRing();
	// Gaps (sleeps) are totals of the whole run.
	const gaps = { count: 0, totalWallMs: 0, suppressedRows: 0, lastWall: -1, lastMono: -1, lastRowWall: -Infinity };
	let afterGapDue = -1;
	// Keys.
	const delivery = new SampleRing();
	const keyToRaf = new SampleRing();
	let keyCount = 0;
	let unstamped = 0;
	let badStamp = 0;
	let outOfOrder = 0;
	let maxBackMs = 0;
	let latestStamp = 0;
	let framesLost = 0;
	let framePending = false;
	const ringKind = new Uint8Array(KEY_RING);
	const ringCategory = new Uint8Array(KEY_RING);
	const ringInputType = new Uint8Array(KEY_RING);
	const ringStamp = new Float64Array(KEY_RING);
	const ringNow = new Float64Array(KEY_RING);
	const ringTrusted = new Uint8Array(KEY_RING);
	let ringCount = 0;
	// Ping.
	const pingMs = new SampleRing();
	let pingErrors = 0;
	let pingStalls = 0;
	let pingStallMs = 0;
	let pingStart = -1;
	let pingStalled = false;

	function remember(kind: number, category: number, inputType: number, event: Event, now: number): void {
		const at = ringCount % KEY_RING;
		ringKind[at] = kind;
		ringCategory[at] = category;
		ringInputType[at] = inputType;
		ringStamp[at] = event.timeStamp;
		ringNow[at] = now;
		ringTrusted[at] = event.isTrusted ? 1 : 0;
		ringCount++;
	}

	// One key's frame is measured at a time, through callbacks made once: nothing is allocated per key.
	let frameFrom = 0;
	const frameCame = () => {
		if (!framePending) return;
		framePending = false;
		keyToRaf.add(env.mono() - frameFrom);
	};
	const frameLate = () => {
		if (!framePending || env.mono() - frameFrom < FRAME_LOST_MS) return;
		framePending = false;
		framesLost++;
	};

	function measureFrame(): void {
		if (framePending || !env.visible()) return;
		framePending = true;
		frameFrom = env.mono();
		env.frame(frameCame);
		env.after(frameLate, FRAME_LOST_MS);
	}

	const onKeydown = (event: Event) => {
		try {
			const key = event as KeyboardEvent;
			const now = env.mono();
			const name = key.key ?? '';
			const category = name === 'Backspace' ? 0 : name.length === 1 ? 1 : 2;
			remember(0, category, 3, event, now);
			keyCount++;
			const stamp = event.timeStamp;
			if (stamp > 1) {
				const delay = now - stamp;
				if (delay >= 0 && delay < HOUR_MS) delivery.add(delay);
				else badStamp++;
				if (event.isTrusted) {
					if (stamp < latestStamp) {
						outOfOrder++;
						maxBackMs = Math.max(maxBackMs, latestStamp - stamp);
					} else latestStamp = stamp;
				}
			} else unstamped++;
			if (isPlainTextKey(key) && isEditable(event.target)) measureFrame();
		} catch {
			tickErrors++;
		}
	};

	const onInput = (event: Event) => {
		try {
			const inputType = (event as InputEvent).inputType ?? '';
			const code = inputTypeCode(inputType);
			const category = code === 0 ? 0 : code === 1 || code === 2 ? 1 : 2;
			remember(event.type === 'beforeinput' ? 1 : 2, category, code, event, env.mono());
		} catch {
			tickErrors++;
		}
	};

	const onFocus = () => {
		if (env.wall() - lastRowWall >= FOCUS_ROW_MS) writeRow('focus');
	};

	function keyOrder(): Record<string, unknown>[] {
		const kept = Math.min(ringCount, KEY_RING);
		const out: Record<string, unknown>[] = [];
		for (let i = ringCount - kept; i < ringCount; i++) {
			const at = i % KEY_RING;
			out.push({
				type: KINDS[ringKind[at] as number],
				category: CATEGORIES[ringCategory[at] as number],
				inputType: INPUT_TYPES[ringInputType[at] as number],
				timeStamp: ringStamp[at],
				now: ringNow[at],
				isTrusted: ringTrusted[at] === 1
			});
		}
		return out;
	}

	function restartCounters(): void {
		for (const ring of [lag, delivery, keyToRaf, pingMs]) ring.reset();
		ticks = hiddenTicks = tickErrors = stalls100 = stalls500 = 0;
		keyCount = unstamped = badStamp = outOfOrder = maxBackMs = framesLost = 0;
		pingErrors = pingStalls = pingStallMs = 0;
		ringCount = 0;
	}

	function domSample(): { nodes: number; countMs: number } {
		const from = env.mono();
		let nodes = -1;
		try {
			nodes = env.elementCount();
		} catch {
			nodes = -1;
		}
		return { nodes, countMs: Math.round((env.mono() - from) * 10) / 10 };
	}

	function writeRow(reason: string): void {
		try {
			const from = env.mono();
			const mono = from;
			const wall = env.wall();
			seq++;
			const row: { type: string } & Record<string, unknown> = {
				type: 'health',
				reason,
				seq,
				uptimeMs: Math.round(mono - startMono),
				uptimeWallMs: wall - startWall,
				sinceLastMs: Math.round(mono - lastRowMono),
				sinceLastWallMs: wall - lastRowWall,
				visible: env.visible(),
				focused: env.focused(),
				dpr: env.dpr(),
				clock: { wallDriftMs: Math.round((env.timeOrigin + mono - wall) * 10) / 10 },
				gaps: {
					count: gaps.count,
					totalWallMs: gaps.totalWallMs,
					suppressedRows: gaps.suppressedRows,
					last: gaps.count === 0 ? null : { agoMs: wall - gaps.lastWall, wallMs: gaps.lastWall, perfMs: Math.round(gaps.lastMono) }
				},
				keys: {
					count: keyCount,
					unstamped,
					badStamp,
					deliveryMs: delivery.summary(),
					outOfOrder: { n: outOfOrder, maxBackMs: Math.round(maxBackMs * 10) / 10 },
					keyToRafMs: keyToRaf.summary(),
					framesLost
				},
				keyOrder: keyOrder(),
				loop: { ticks, lagMs: lag.summary(), stalls100, stalls500, hiddenTicks, tickErrors },
				ping: { ms: pingMs.summary(), errors: pingErrors, stalls: pingStalls, stallMs: Math.round(pingStallMs), pendingAgeMs: pingStart < 0 ? 0 : Math.round(mono - pingStart) },
				bridge: env.bridge(),
				dump: log.takeWriteStats(),
				...log.healthSamples(),
				dom: domSample()
			};
			const heap = env.heapBytes();
			if (heap !== undefined) row.heapBytes = heap;
			row.selfMs = Math.round((env.mono() - from) * 10) / 10;
			log.logRow(row);
			lastRowMono = mono;
			lastRowWall = wall;
			restartCounters();
		} catch {
			tickErrors++;
		}
	}

	function ping(): void {
		if (!env.visible()) return;
		const now = env.mono();
		if (pingStart >= 0) {
			if (!pingStalled && now - pingStart >= PING_STALL_MS) {
				pingStalled = true;
				pingStalls++;
			}
			return;
		}
		const call = env.ping();
		if (call === null) return;
		pingStart = now;
		pingStalled = false;
		const started = now;
		void call
			.then(
				(ok) => !ok && pingErrors++,
				() => pingErrors++
			)
			.finally(() => {
				if (!running) return;
				const took = env.mono() - started;
				if (pingStalled) pingStallMs = Math.max(pingStallMs, took);
				else pingMs.add(took);
				pingStart = -1;
				pingStalled = false;
			});
	}

	function tick(): void {
		if (!env.windowExists()) {
			monitor.stop();
			return;
		}
		try {
			const mono = env.mono();
			const wall = env.wall();
			const wallStep = wall - lastTickWall;
			const monoStep = mono - lastTickMono;
			lastTickMono = mono;
			lastTickWall = wall;
			ticks++;
			if (wallStep > GAP_MS) {
				gaps.count++;
				gaps.totalWallMs += wallStep;
				gaps.lastWall = wall;
				gaps.lastMono = mono;
				afterGapDue = wall + AFTER_GAP_MS;
				if (wall - gaps.lastRowWall >= GAP_ROW_EVERY_MS) {
					gaps.lastRowWall = wall;
					writeRow('gap');
				} else gaps.suppressedRows++;
			} else if (env.visible()) {
				const late = Math.max(0, monoStep - TICK_MS);
				lag.add(late);
				if (late > 100) stalls100++;
				if (late > 500) stalls500++;
			} else hiddenTicks++;
			if (ticks % PING_EVERY_TICKS === 0 || pingStart >= 0) ping();
			if (afterGapDue >= 0 && wall >= afterGapDue) {
				afterGapDue = -1;
				writeRow('after-gap');
			} else if (wall - lastRowWall >= INTERVAL_ROW_MS) writeRow('interval');
		} catch {
			tickErrors++;
		}
	}

	const capture = { capture: true, passive: true } as const;

	const monitor: ResponsivenessMonitor = {
		start() {
			if (running) return true;
			if (!log.isEnabled()) return false;
			running = true;
			startMono = lastRowMono = lastTickMono = env.mono();
			startWall = lastRowWall = lastTickWall = env.wall();
			env.target.addEventListener('keydown', onKeydown, capture);
			env.target.addEventListener('beforeinput', onInput, capture);
			env.target.addEventListener('input', onInput, capture);
			env.target.addEventListener('focus', onFocus);
			stopTimer = env.every(tick, TICK_MS);
			writeRow('start');
			return true;
		},
		stop() {
			if (!running) return;
			running = false;
			env.target.removeEventListener('keydown', onKeydown, capture);
			env.target.removeEventListener('beforeinput', onInput, capture);
			env.target.removeEventListener('input', onInput, capture);
			env.target.removeEventListener('focus', onFocus);
			stopTimer?.();
			stopTimer = null;
			restartCounters();
			seq = 0;
			pingStart = -1;
			afterGapDue = -1;
			Object.assign(gaps, { count: 0, totalWallMs: 0, suppressedRows: 0, lastWall: -1, lastMono: -1, lastRowWall: -Infinity });
		}
	};
	return monitor;
}
