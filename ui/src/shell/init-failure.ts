import { reportError } from './error-tracker';
import { toastStore } from './toast-store';

/**
 * The one way start-up steps report a failure: a console line under the
 * step's tag, an error report tagged with the step, and, when the user has to
 * act, an error notice with `message`. Never throws.
 */
export function reportInitFailure(tag: string, error: unknown, message?: string): void {
	try {
		console.error(`[${tag}] failed:`, error);
		reportError(error, { tags: { init: tag } });
		if (message) toastStore.error(message);
	} catch {
		// Reporting must never become the failure.
	}
}
