/** The page's one performance log, over the host's file commands. */
import { errorMessage, invokeCommand } from '../desktop/bridge';
import { createPerfLog } from './perf-log';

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
