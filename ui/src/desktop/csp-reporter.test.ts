import { describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '$testing/fake-host';
import { CSP_REPORT_LIMIT, installCspViolationLogger } from './csp-reporter';

function violation(fields: Partial<SecurityPolicyViolationEvent>): Event {
	return Object.assign(new Event('securitypolicyviolation'), fields);
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('policy-violation reporter', () => {
	it('sends each distinct violation once and at most the limit per load', async () => {
		const target = new EventTarget();
		const invoke = vi.fn(async () => null);
		installCspViolationLogger(target, invoke);

		for (let i = 0; i < 100; i++)
			target.dispatchEvent(violation({ effectiveDirective: 'img-src', blockedURI: 'https://h.example/a.png' }));
		for (let i = 0; i < 25; i++)
			target.dispatchEvent(violation({ effectiveDirective: 'script-src-elem', blockedURI: `inline-${i}` }));
		await flush();

		expect(CSP_REPORT_LIMIT).toBe(20);
		expect(invoke).toHaveBeenCalledTimes(20);
		expect(invoke.mock.calls[0]).toEqual([
			'log_csp_violation',
			{ directive: 'img-src', blocked: 'https://h.example/a.png' }
		]);
	});

	it('falls back to the violated directive and empty texts, and ignores a refusal', async () => {
		const target = new EventTarget();
		const invoke = vi.fn(async () => {
			throw 'refused';
		});
		installCspViolationLogger(target, invoke);
		target.dispatchEvent(violation({ effectiveDirective: '', violatedDirective: 'style-src' }));
		target.dispatchEvent(violation({}));
		target.dispatchEvent(violation({}));
		await flush();
		expect(invoke.mock.calls).toEqual([
			['log_csp_violation', { directive: 'style-src', blocked: '' }],
			['log_csp_violation', { directive: '', blocked: '' }]
		]);
	});

	it('reaches the host through the bridge by default and stops when removed', async () => {
		const host = installFakeHost({ commands: { log_csp_violation: () => null } });
		const target = new EventTarget();
		const remove = installCspViolationLogger(target);
		target.dispatchEvent(violation({ effectiveDirective: 'img-src', blockedURI: 'data' }));
		await vi.waitFor(() => expect(host.calls).toHaveLength(1));
		remove();
		target.dispatchEvent(violation({ effectiveDirective: 'img-src', blockedURI: 'blob' }));
		await flush();
		expect(host.calls).toEqual([{ command: 'log_csp_violation', args: { directive: 'img-src', blocked: 'data' } }]);
	});
});
