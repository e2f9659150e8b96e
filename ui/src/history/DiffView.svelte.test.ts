import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import DiffView from './DiffView.svelte';
import { lineDiff, type DiffSegment } from './unified-diff';

let component: ReturnType<typeof mount> | null = null;
afterEach(() => {
	if (component) unmount(component);
	component = null;
	localStorage.clear();
});

function open(segments: DiffSegment[] | null, extra: Record<string, unknown> = {}) {
	const onClose = vi.fn();
	const chips = [
		{ key: 'c3', label: '3', title: 'third' },
		{ key: 'c2', label: '2', title: 'second' },
		{ key: 'c1', label: '1', title: 'first' }
	];
	component = mount(DiffView, {
		target: document.body,
		props: {
			title: 'Compare Versions',
			fileName: 'plan.md',
			segments,
			additions: 1,
			deletions: 1,
			loading: false,
			leftOptions: chips,
			rightOptions: chips,
			selectedLeft: 'c2',
			selectedRight: 'c3',
			onSelectLeft: vi.fn(),
			onSelectRight: vi.fn(),
			onClose,
			...extra
		}
	});
	flushSync();
	return { onClose };
}

describe('the comparison dialog', () => {
	it('shows 5000 changed lines side by side as 2000 rows with the cap note', () => {
		localStorage.setItem('diff-view-layout-v2', 'side-by-side');
		const lines = (w: string) => Array.from({ length: 5000 }, (_, i) => `${w} ${i}`).join('\n') + '\n';
		open([
			{ type: -1, text: lines('old') },
			{ type: 1, text: lines('new') }
		]);
		expect(document.querySelectorAll('[data-testid="diff-side"] tr')).toHaveLength(2000);
		expect(document.querySelector('[data-testid="diff-cap"]')?.textContent).toBe(
			'Side-by-side is capped at 2000 rows for large diffs — switch to Unified to see the rest.'
		);
	});

	it('renders the newer version with the changed word struck through before the new one', () => {
		open(lineDiff('# Plan\n\nWe meet on Monday.\n', '# Plan\n\nWe meet on Tuesday.\n').segments);
		const marks = [...document.querySelectorAll('[data-testid="diff-rendered"] .diff-delete, [data-testid="diff-rendered"] .diff-insert')];
		expect(marks.map((m) => `${m.tagName}:${m.textContent}`)).toEqual(['DEL:Monday', 'SPAN:Tuesday']);
		expect(document.querySelector('[role="dialog"]')?.getAttribute('aria-label')).toBe('Compare Versions · plan.md');
	});

	it('opens a stored rendered layout as Unified where rendering is not offered, and disables the chips that would compare nothing', () => {
		localStorage.setItem('diff-view-layout-v2', 'unified-render');
		open(lineDiff('a\n', 'b\n').segments, { renderLayoutAvailable: false });
		expect(document.querySelector('[data-testid="diff-view"]')?.getAttribute('data-layout')).toBe('unified');
		const to = document.querySelector<HTMLButtonElement>('[data-testid="diff-to-chips"] [data-chip="c1"]');
		const from = document.querySelector<HTMLButtonElement>('[data-testid="diff-from-chips"] [data-chip="c3"]');
		expect([to?.disabled, from?.disabled]).toEqual([true, true]);
	});

	it('closes on Escape and names its failure', () => {
		const { onClose } = open(null, { errorMessage: '' });
		expect(document.querySelector('[data-testid="diff-error"]')?.textContent).toBe('Failed to load diff');
		document.querySelector('[role="dialog"]')?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
		expect(onClose).toHaveBeenCalled();
	});
});
