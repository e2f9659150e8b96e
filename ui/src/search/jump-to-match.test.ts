import { afterEach, describe, expect, it } from 'vitest';
import { openDocumentRoot } from './jump-to-match';

afterEach(() => {
	document.body.innerHTML = '';
	history.replaceState(null, '', '/');
});

function page(shows: string | null): HTMLElement {
	document.body.innerHTML = `<div data-testid="local-editor-page" data-mode="reading"${shows === null ? '' : ` data-shows-file="${shows}"`}><div class="editor-scroll"><div data-testid="reading-body"><p>the word</p></div></div></div>`;
	return document.querySelector('[data-testid="reading-body"]')!;
}

describe('the open note a jump to a match looks in', () => {
	it.each([
		['the page shows the note', '/f/beta', 'beta', true],
		['the page still shows the note before', '/f/beta', 'alpha', false],
		['the page shows no note yet', '/f/beta', null, false],
		['the address is still the note before', '/f/alpha', 'beta', false]
	])('%s', (_name, path, shows, found) => {
		const body = page(shows);
		history.replaceState(null, '', path);
		expect(openDocumentRoot('beta')?.root ?? null).toBe(found ? body : null);
	});

	it('takes whatever note is open when no note is named', () => {
		const body = page(null);
		expect(openDocumentRoot()?.root).toBe(body);
	});
});
