import { describe, expect, it } from 'vitest';
import { createEditorModes } from '../../local/editor-modes';
import { createFakeLocalStore } from './fake-local-store';
import { createModeToggle } from './mode-toggle';
import { noteFooterStats } from './footer-stats';

function setup(options: { refuse?: boolean; saveFails?: boolean } = {}) {
	const store = createFakeLocalStore({ a: 'text\n' });
	store.switchTo('a');
	const modes = createEditorModes();
	if (options.refuse) store.registerEditorBufferFlusher(() => false, () => {});
	if (options.saveFails) store.flushSave = async () => false;
	const toggle = createModeToggle({ store, modes, currentFileId: () => store.getState().currentFileId });
	return { store, modes, toggle };
}

describe('reading/editing switch', () => {
	it('a local file reads by default; a file created in the program starts in editing', () => {
		const modes = createEditorModes();
		expect(modes.getEditorMode('opened')).toBe('reading');
		modes.setEditorMode('created', 'editing');
		expect(modes.getEditorMode('created')).toBe('editing');
	});

	it.each([
		['a clean file', {}, false, 'reading'],
		['a buffer that cannot be converted', { refuse: true }, true, 'editing'],
		['a save that fails with unsaved text', { saveFails: true }, true, 'editing']
	])('leaving editing with %s ends in %s', async (_name, options, dirty, expected) => {
		const { store, modes, toggle } = setup(options);
		await toggle.toggle();
		expect(modes.getEditorMode('a')).toBe('editing');
		if (dirty) {
			store.updateContent('typed\n', { userEdit: true });
			store.markEditorBufferPending();
		}
		await toggle.toggle();
		expect(modes.getEditorMode('a')).toBe(expected);
	});

	it('a press while the switch is saving only waits for that save', async () => {
		const { modes, toggle } = setup();
		modes.setEditorMode('a', 'editing');
		const first = toggle.toggle();
		await toggle.toggle();
		await first;
		expect(modes.getEditorMode('a')).toBe('reading');
	});
});

describe('footer counts', () => {
	it.each([
		['abcd', false, '4 chars · ~1 tokens'],
		['a'.repeat(1001), false, '1k chars · ~251 tokens'],
		['a'.repeat(1250), false, '1.3k chars · ~313 tokens'],
		['one', true, '1 line · ~1 tokens'],
		['a\nb\n', true, '3 lines · ~1 tokens']
	])('%#: counts 4 characters per token and switches to k at 1000', (text, narrow, expected) => {
		expect(noteFooterStats(text, narrow)).toBe(expected);
	});
});
