/**
 * Forwards content-security-policy violations to the host's release log, each
 * distinct one once and at most `CSP_REPORT_LIMIT` per page load, so that a
 * violation inside a loop cannot flood the IPC channel or the log. The host
 * reduces what it is sent to the directive and the blocked scheme and host.
 */
export const CSP_REPORT_LIMIT = 20;

export type InvokeFunction = (command: string, args: object) => Promise<unknown>;

let bridgeInvoke: Promise<InvokeFunction> | null = null;

function defaultInvoke(): Promise<InvokeFunction> {
	bridgeInvoke ??= import('./bridge').then((bridge) => bridge.invokeRaw);
	return bridgeInvoke;
}

/** Listens on `target` (the document by default); the returned function stops listening. */
export function installCspViolationLogger(
	target: EventTarget = document,
	invoke?: InvokeFunction
): () => void {
	const seen = new Set<string>();
	const onViolation = (event: Event) => {
		const violation = event as Partial<SecurityPolicyViolationEvent>;
		const directive = violation.effectiveDirective || violation.violatedDirective || '';
		const blocked = violation.blockedURI || '';
		const key = `${directive}\u0000${blocked}`;
		if (seen.has(key) || seen.size >= CSP_REPORT_LIMIT) return;
		seen.add(key);
		// A failed report is not sent again: its key is already taken.
		const send = invoke ? Promise.resolve(invoke) : defaultInvoke();
		send
			.then((fn) => fn('log_csp_violation', { directive, blocked }))
			.catch(() => {});
	};
	target.addEventListener('securitypolicyviolation', onViolation);
	return () => target.removeEventListener('securitypolicyviolation', onViolation);
}
