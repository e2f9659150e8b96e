import { afterEach, describe, expect, it, vi } from 'vitest';
import { hasPersistedSession, isPublicPage, routeIdPattern } from './public-pages';

describe('isPublicPage', () => {
	it.each([
		['/docs', true],
		['/docs/', true],
		['/docs/getting-started', true],
		['/docs/a/b', false],
		['/how-to-open-md-file/', true],
		['/how-to-open-md-file/x', false],
		['/not-a-guide', false],
		['/s/abc123', true],
		['/pricing', true],
		['/notes', false],
		['/notes/abc', false],
		['/', false],
		['/edit', false],
		['/%70ricing', true],
		['/docs/100%25', true],
		['/docs/%E0%A4%A', false]
	])('%s → %s', (path, expected) => {
		expect(isPublicPage(path)).toBe(expected);
	});

	it('compiles layout groups away and refuses an unknown matcher', () => {
		expect(routeIdPattern('/(app)/org/[orgId]').test('/org/42')).toBe(true);
		expect(routeIdPattern('/[x=unknown]').test('/anything')).toBe(false);
	});
});

describe('hasPersistedSession', () => {
	afterEach(() => {
		vi.restoreAllMocks();
		localStorage.clear();
	});

	it.each([
		[{ 'sb-project-auth-token': '{}' }, true],
		[{ 'sb-auth-token': '{}', 'theme': 'dark' }, false],
		[{ 'x-sb-project-auth-token': '{}' }, false],
		[{}, false]
	])('%o → %s', (entries, expected) => {
		for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
		expect(hasPersistedSession()).toBe(expected);
	});

	it('treats blocked storage as signed out', () => {
		localStorage.setItem('sb-project-auth-token', '{}');
		vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
			throw new DOMException('denied', 'SecurityError');
		});
		expect(hasPersistedSession()).toBe(false);
	});
});
