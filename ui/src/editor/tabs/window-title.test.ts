import { describe, expect, it } from 'vitest';
import { createWindowTitle, windowTitleFor } from './window-title';

describe('the window title', () => {
	it.each([
		[null, false, 'Pellimar'],
		['a.md', false, 'a.md'],
		['a.md', true, '• a.md']
	])('%s unsaved %s → %s', (name, unsaved, title) => {
		expect(windowTitleFor(name, unsaved)).toBe(title);
	});

	it('asks the window only when the title changes', () => {
		const sent: string[] = [];
		const set = createWindowTitle(async (title) => sent.push(title));
		for (const title of ['a.md', 'a.md', '• a.md', '• a.md', 'a.md']) set(title);
		expect(sent).toEqual(['a.md', '• a.md', 'a.md']);
	});
});
