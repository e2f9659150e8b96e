/** The page's one performance log, over the host's file commands. */
import { errorMessage, invokeCommand, isDesktop, takeBridgeCallbacks } from '../desktop/bridge';
import { createPerfLog } from './perf-log';
import { createPerfTraces } from './perf-traces';
import { createResponsivenessMonitor } from './responsiveness-monitor';

/** The directory code of the application's log folder in the path plug-in. */
const APP_LOG_DIRECTORY = 17;

async function call<T>(command: string, args: Record<string, unknown>): Promise<T> {
	const answer = await invokeCommand<T>(command, args);
	if (!answer.ok) throw new Error(errorMessage(answer.error));
	return answer.value;
}

export const perfLog = createPerfLog({
	logDirectory: () => call<string>('plugin:path|resolve_directory', { directory: APP_LOG_DIRECTORY }),
	createDirAll: async (path) => void (await call('fs_create_dir_all', { path })),
	pathExists: (path) => call<boolean>('fs_path_exists', { path }),
	readText: async (path) => (await call<{ content: string }>('fs_read_text_file', { path })).content,
	writeText: async (path, content) => void (await call('fs_write_text_file', { path, content })),
	now: () => Date.now(),
	schedule(run, ms) {
		const id = setTimeout(run, ms);
		return () => clearTimeout(id);
	}
});

export const logPerfRow = perfLog.logRow.bind(perfLog);
export const logMemorySnapshot = perfLog.logMemorySnapshot.bind(perfLog);
export const registerHealthSampler = perfLog.registerHealthSampler.bind(perfLog);

const monitor = createResponsivenessMonitor(perfLog, {
	target: window,
	mono: () => performance.now(),
	wall: () => Date.now(),
	timeOrigin: performance.timeOrigin,
	visible: () => document.visibilityState === 'visible',
	focused: () => document.hasFocus(),
	dpr: () => window.devicePixelRatio,
	elementCount: () => document.getElementsByTagName('*').length,
	heapBytes: () => (performance as Performance & { memory?: { usedJSHeapSize?: number } }).memory?.usedJSHeapSize,
	windowExists: () => typeof window !== 'undefined' && !window.closed,
	every(run, ms) {
		const id = setInterval(run, ms);
		return () => clearInterval(id);
	},
	after(run, ms) {
		const id = setTimeout(run, ms);
		return () => clearTimeout(id);
	},
	frame: (run) => void requestAnimationFrame(run),
	ping: () => (isDesktop() ? invokeCommand('plugin:app|version').then((answer) => answer.ok) : null),
	bridge: takeBridgeCallbacks
});

/** Starts the health rows when the log is on; answers whether it did. */
export const startResponsivenessMonitor = (): boolean => monitor.start();
export const stopResponsivenessMonitor = (): void => monitor.stop();

const traces = createPerfTraces(perfLog, {
	now: () => performance.now(),
	wall: () => Date.now(),
	frame: (run) => void requestAnimationFrame(run)
});

export const beginOpenTrace = traces.beginOpenTrace;
export const currentOpenTrace = traces.currentOpenTrace;
export const beginDiffTrace = traces.beginDiffTrace;
export const logDiffRail = traces.logDiffRail;
export const createLastChangesLogger = traces.createLastChangesLogger;
export const isPerfLogEnabled = (): boolean => perfLog.isEnabled();
