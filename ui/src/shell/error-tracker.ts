/**
 * Where error reports go. This build configures no error tracker, so reports
 * are dropped unless one is set (tests set one to see what would be sent).
 */

export interface ErrorReportContext {
	tags?: Record<string, string>;
	extras?: Record<string, unknown>;
}

export type ErrorTracker = (error: unknown, context: ErrorReportContext) => void;

let tracker: ErrorTracker | null = null;

export function setErrorTracker(next: ErrorTracker | null): void {
	tracker = next;
}

/** Hands the error to the tracker, if any; never throws. */
export function reportError(error: unknown, context: ErrorReportContext = {}): void {
	try {
		tracker?.(error, context);
	} catch {
		// A broken tracker must not break the code that reports to it.
	}
}
