/**
 * A stand-in for the desktop host, for tests. It puts a `__PELLIMAR_IPC__` on
 * `window` that answers commands from a script, and lets the test push events
 * and channel messages to the page.
 *
 * Arguments, results, errors, event payloads and channel messages all go
 * through JSON on the way, as they do across the real host's boundary, so a
 * test fails when the page relies on something that would not survive it.
 */
import type { HostChannel, PellimarIpc, PellimarLaunch } from '../desktop/host-types';

/** Answers one command. Return (or resolve) the result; throw (or reject) the error value. */
export type CommandHandler = (args: unknown) => unknown;

export interface FakeHostOptions {
	commands?: Record<string, CommandHandler>;
	isWindows?: boolean;
	launch?: PellimarLaunch;
}

export interface RecordedCall {
	command: string;
	/** The arguments as the host received them, after serialisation. */
	args: unknown;
}

export interface FakeHost {
	readonly ipc: PellimarIpc;
	readonly calls: RecordedCall[];
	/** Scripts a command; replaces any earlier answer for it. */
	answer(command: string, handler: CommandHandler): void;
	resolveWith(command: string, value: unknown): void;
	rejectWith(command: string, error: unknown): void;
	/** Delivers an event to every current listener. */
	emit(event: string, payload?: unknown): void;
	listenerCount(event: string): number;
	/** Sends a message down a channel the page opened. Throws for an unknown id. */
	send(channelId: number, message: unknown): void;
	uninstall(): void;
}

const GLOBALS = ['__PELLIMAR_IPC__', '__PL_IS_WINDOWS__', '__PELLIMAR_LAUNCH__'] as const;

let current: FakeHost | undefined;

function overJson<T>(value: T): T {
	return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

/** The channel id in a serialised argument value, e.g. `channelIdOf(call.args.onProgress)`. */
export function channelIdOf(serialised: unknown): number {
	const id = (serialised as { __channel__?: unknown } | null)?.__channel__;
	if (typeof id !== 'number') throw new Error(`not a serialised channel: ${JSON.stringify(serialised)}`);
	return id;
}

export function installFakeHost(options: FakeHostOptions = {}): FakeHost {
	current?.uninstall();

	const handlers = new Map<string, CommandHandler>(Object.entries(options.commands ?? {}));
	const listeners = new Map<string, Set<(payload: unknown) => void>>();
	const channels = new Map<number, (message: unknown) => void>();
	const calls: RecordedCall[] = [];
	let nextChannelId = 1;

	const ipc: PellimarIpc = Object.freeze({
		invoke(command: string, args?: object): Promise<unknown> {
			const received = overJson(args ?? {});
			calls.push({ command, args: received });
			const handler = handlers.get(command);
			if (!handler) return Promise.reject(`unknown command: ${command}`);
			return new Promise<unknown>((resolve) => resolve(handler(received))).then(
				(value) => overJson(value ?? null),
				(error: unknown) => Promise.reject(error instanceof Error ? error : overJson(error))
			);
		},
		listen(event: string, handler: (payload: unknown) => void): () => void {
			// Each subscription is its own entry, even for a handler seen before.
			const entry = (payload: unknown) => handler(payload);
			let set = listeners.get(event);
			if (!set) listeners.set(event, (set = new Set()));
			set.add(entry);
			return () => {
				set.delete(entry);
			};
		},
		channel(onMessage: (message: unknown) => void): HostChannel {
			const id = nextChannelId++;
			channels.set(id, onMessage);
			return Object.freeze({ id, toJSON: () => ({ __channel__: id }) });
		}
	});

	const host: FakeHost = {
		ipc,
		calls,
		answer(command, handler) {
			handlers.set(command, handler);
		},
		resolveWith(command, value) {
			handlers.set(command, () => value);
		},
		rejectWith(command, error) {
			handlers.set(command, () => {
				throw error;
			});
		},
		emit(event, payload = null) {
			for (const entry of [...(listeners.get(event) ?? [])]) entry(overJson(payload));
		},
		listenerCount(event) {
			return listeners.get(event)?.size ?? 0;
		},
		send(channelId, message) {
			const onMessage = channels.get(channelId);
			if (!onMessage) throw new Error(`no channel ${channelId}`);
			onMessage(overJson(message));
		},
		uninstall() {
			for (const name of GLOBALS) Reflect.deleteProperty(window, name);
			if (current === host) current = undefined;
		}
	};

	const define = (name: (typeof GLOBALS)[number], value: unknown) =>
		Object.defineProperty(window, name, { value, configurable: true, enumerable: false, writable: false });
	define('__PELLIMAR_IPC__', ipc);
	if (options.isWindows !== undefined) define('__PL_IS_WINDOWS__', options.isWindows);
	if (options.launch !== undefined) define('__PELLIMAR_LAUNCH__', Object.freeze({ ...options.launch }));

	current = host;
	return host;
}

/** Removes whichever fake host is installed; the test setup calls it after every test. */
export function uninstallFakeHost(): void {
	current?.uninstall();
}
