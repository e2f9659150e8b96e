/** The page's one updater, over the host's signed self-update plug-in. */
import { errorMessage, invokeCommand, invokeRaw } from './bridge';
import { createDesktopUpdater } from './updater';
import { reportInitFailure } from '../shell/init-failure';

export const desktopUpdater = createDesktopUpdater({
	async check(timeout) {
		const found = (await invokeRaw('plugin:updater|check', { timeout })) as { version: string } | null;
		return found ? { version: found.version } : null;
	},
	download: async (_update, timeout) => void (await invokeRaw('plugin:updater|download', { timeout })),
	install: async () => void (await invokeRaw('plugin:updater|install', {})),
	// The host keeps one update at a time and forgets it at the next check: nothing to release.
	close: async () => {},
	async logEvent(event, version) {
		const answer = await invokeCommand<null>('log_update_event', { event, version });
		if (!answer.ok) throw new Error(errorMessage(answer.error));
	},
	async restart() {
		// Answers only if the restart could not start: the quit it begins ends this page.
		const answer = await invokeCommand<null>('restart_for_update');
		if (!answer.ok) throw new Error(errorMessage(answer.error));
	},
	report: (tag, error) => reportInitFailure(tag, error),
	now: () => Date.now(),
	setTimer(run, ms) {
		const id = setInterval(run, ms);
		return () => clearInterval(id);
	},
	onFocus(run) {
		window.addEventListener('focus', run);
		return () => window.removeEventListener('focus', run);
	},
	setDeadline(run, ms) {
		const id = setTimeout(run, ms);
		return () => clearTimeout(id);
	}
});
