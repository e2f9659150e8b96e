import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => undefined) }));

import { goto } from '$app/navigation';
import NoteContent from './NoteContent.svelte';

afterEach(() => document.body.replaceChildren());

describe('NoteContent', () => {
	it('shows the note sanitised, follows in-note anchors and opens shared-note links inside the program', async () => {
		const component = mount(NoteContent, {
			target: document.body,
			props: { content: '# Intro\n\n<script>window.__x = 1</script>\n\n[jump](#intro) [shared](note://abc-123)\n', fontSize: 21 }
		});
		flushSync();
		await new Promise((r) => setTimeout(r, 0));
		const root = document.querySelector<HTMLElement>('.note-content.prose');
		expect(root?.style.fontSize).toBe('21px');
		expect(root?.querySelector('h1#intro')).not.toBeNull();
		expect(root?.querySelector('script')).toBeNull();
		const heading = root?.querySelector('h1') as HTMLElement;
		heading.scrollIntoView = vi.fn();
		root?.querySelector<HTMLAnchorElement>('a[href="#intro"]')?.click();
		expect(heading.scrollIntoView).toHaveBeenCalledWith({ behavior: 'smooth', block: 'start' });
		root?.querySelector<HTMLAnchorElement>('a[href="/s/abc-123"]')?.click();
		expect(goto).toHaveBeenCalledWith('/s/abc-123');
		unmount(component);
	});
});
