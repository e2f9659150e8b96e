import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installFakeHost } from '$testing/fake-host';
import { classifyLink, isRelativeLink, normalizeExternalUrl, openExternalLink } from './links';
import { toastStore } from './toast-store';

describe('classifyLink', () => {
	it.each([
		[' JaVaScRiPt:x', { kind: 'blocked', href: 'JaVaScRiPt:x' }],
		['java\nscript:alert(1)', { kind: 'blocked', href: 'javascript:alert(1)' }],
		['\u0000\tdata:text/html,x ', { kind: 'blocked', href: 'data:text/html,x' }],
		['file:///etc/passwd', { kind: 'blocked', href: 'file:///etc/passwd' }],
		['FTP:host/x', { kind: 'blocked', href: 'FTP:host/x' }],
		['HTTPS:\\\\example.com/a', { kind: 'open-external', href: 'HTTPS:\\\\example.com/a' }],
		['https:example.com', { kind: 'open-external', href: 'https:example.com' }],
		['//example.com/x', { kind: 'open-external', href: '//example.com/x' }],
		['\\\\example.com', { kind: 'open-external', href: '\\\\example.com' }],
		['mailto:a@b.c', { kind: 'open-external', href: 'mailto:a@b.c' }],
		['tel:+441234', { kind: 'open-external', href: 'tel:+441234' }],
		['note://abc', { kind: 'note-link', noteId: 'abc' }],
		['NOTE:// ', { kind: 'note-link', noteId: null }],
		['docs/a.md', { kind: 'maybe-internal', href: 'docs/a.md' }],
		['/etc/hosts', { kind: 'maybe-internal', href: '/etc/hosts' }],
		['httpsx://a', { kind: 'maybe-internal', href: 'httpsx://a' }]
	])('%j', (href, expected) => {
		expect(classifyLink(href)).toEqual(expected);
	});
});

describe('normalizeExternalUrl', () => {
	it.each([
		['HTTPS:\\\\example.com/a', 'https://example.com/a'],
		['Http:/example.com', 'http://example.com'],
		['//example.com/x?y', 'https://example.com/x?y'],
		['  https://example.com/A  ', 'https://example.com/A'],
		['MAILTO:a@b.c', 'mailto:a@b.c']
	])('%j → %s', (href, expected) => {
		expect(normalizeExternalUrl(href)).toBe(expected);
	});
});

describe('isRelativeLink', () => {
	it.each([
		['', false],
		['#heading', false],
		['HTTP://x', false],
		['note://n', false],
		['javascript:x', false],
		['mailto:a@b', false],
		['../img/a.png', true],
		['a.md', true]
	])('%j → %s', (href, expected) => {
		expect(isRelativeLink(href)).toBe(expected);
	});
});

describe('openExternalLink', () => {
	it('hands the repaired address to the system browser', async () => {
		const host = installFakeHost({ commands: { 'plugin:opener|open_url': () => null } });
		await openExternalLink('//example.com/p');
		expect(host.calls).toEqual([{ command: 'plugin:opener|open_url', args: { url: 'https://example.com/p' } }]);
	});

	it.each([
		{ edition: 'desktop', log: '[links] Failed to open in system browser:' },
		{ edition: 'web', log: '[links] Failed to open in a new tab:' }
	])('a failure on the $edition logs and shows a notice', async ({ edition, log }) => {
		if (edition === 'desktop') installFakeHost().rejectWith('plugin:opener|open_url', 'Not allowed to open url');
		else vi.spyOn(window, 'open').mockImplementation(() => { throw new Error('blocked'); });
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});

		await openExternalLink('https://example.com');

		expect(error).toHaveBeenCalledWith(log, expect.anything());
		expect(get(toastStore).toasts.map((t) => t.message)).toEqual(['Failed to open the link. Please try again.']);
		toastStore.dismissAll();
	});
});
