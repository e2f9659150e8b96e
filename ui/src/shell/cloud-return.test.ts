import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '$testing/fake-host';

const navigation = vi.hoisted(() => ({ goto: vi.fn<(url: string) => Promise<void>>() }));
vi.mock('$app/navigation', () => navigation);

import {
	consumeCloudReturnFlag,
	gotoCloudWorkspace,
	readRememberedCloudRoute,
	rememberCloudRoute
} from './cloud-return';

const KEY = 'desktop-cloud-return';

beforeEach(() => {
	installFakeHost();
	navigation.goto.mockReset();
	navigation.goto.mockImplementation(async (url) => history.pushState(null, '', url));
});

afterEach(() => {
	localStorage.clear();
	history.replaceState(null, '', '/');
});

describe('remembered cloud route', () => {
	it.each([
		['/notes/abc?tab=2', '/notes/abc?tab=2'],
		['//evil.example/notes', null],
		['/\\evil.example/notes', null],
		['notes/abc', null],
		['/edit', null],
		['/edit/file-1', null],
		['/cloud/x', null],
		['/editor-notes', '/editor-notes']
	])('stored %s reads as %s', (stored, expected) => {
		localStorage.setItem(KEY, stored);
		expect(readRememberedCloudRoute()).toBe(expected);
	});

	it('remembers cloud pages only', () => {
		rememberCloudRoute({ pathname: '/notes/n1', search: '?q=1' });
		rememberCloudRoute({ pathname: '/edit/f1', search: '' });
		rememberCloudRoute({ pathname: '/cloud', search: '' });
		expect(localStorage.getItem(KEY)).toBe('/notes/n1?q=1');
	});

	it('the Cloud button goes to / when the remembered route is unusable', async () => {
		localStorage.setItem(KEY, '//evil.example/x');
		await expect(gotoCloudWorkspace()).resolves.toBe(true);
		expect(navigation.goto).toHaveBeenCalledWith('/');
		expect(consumeCloudReturnFlag()).toBe(false);
	});

	it('sets the return flag once for a remembered route that was reached', async () => {
		localStorage.setItem(KEY, '/notes/n1');
		await gotoCloudWorkspace();
		expect(navigation.goto).toHaveBeenCalledWith('/notes/n1');
		expect([consumeCloudReturnFlag(), consumeCloudReturnFlag()]).toEqual([true, false]);
	});

	it('drops the return flag when the navigation was refused or went elsewhere', async () => {
		localStorage.setItem(KEY, '/notes/n1');
		navigation.goto.mockRejectedValueOnce(new Error('refused'));
		await expect(gotoCloudWorkspace()).resolves.toBe(false);
		expect(consumeCloudReturnFlag()).toBe(false);

		navigation.goto.mockImplementationOnce(async () => history.pushState(null, '', '/cloud'));
		await expect(gotoCloudWorkspace()).resolves.toBe(true);
		expect(consumeCloudReturnFlag()).toBe(false);
	});

	it('does nothing in the web edition', () => {
		installFakeHost().uninstall();
		localStorage.setItem(KEY, '/notes/n1');
		rememberCloudRoute({ pathname: '/notes/n2', search: '' });
		expect([readRememberedCloudRoute(), localStorage.getItem(KEY)]).toEqual([null, '/notes/n1']);
	});
});
