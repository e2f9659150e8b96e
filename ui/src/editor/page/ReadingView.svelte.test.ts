import { describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import ReadingView from './ReadingView.svelte';

const TEXT = '# List\r\n\r\n- [ ] first\r\n- [x] second\r\n\r\nSome text.\r\n';

function render(text = TEXT) {
	const onToggleTask = vi.fn();
	const onEdit = vi.fn();
	const notices = { error: vi.fn(() => ''), info: vi.fn(() => ''), success: vi.fn(() => '') };
	const props = $state({ text, fontSize: 16, editAvailable: true, notices, onToggleTask, onEdit });
	const component = mount(ReadingView, { target: document.body, props });
	flushSync();
	const boxes = () => [...document.querySelectorAll<HTMLInputElement>('[data-static-reader-body] input[type="checkbox"]')];
	return { component, props, boxes, onToggleTask, onEdit };
}

describe('reading view task boxes', () => {
	it('a click asks for the toggle of that marker and the box follows the file, not the click', async () => {
		const { component, props, boxes, onToggleTask } = render();
		const [first, second] = boxes();
		expect([first?.checked, second?.checked]).toEqual([false, true]);
		first?.click();
		await new Promise((r) => setTimeout(r, 0));
		const lf = TEXT.replace(/\r\n/g, '\n');
		expect(onToggleTask).toHaveBeenCalledWith(lf.indexOf('[ ] first') + 1, TEXT, 'task');
		expect(boxes()[0]?.checked).toBe(false);

		const firstBox = boxes()[0];
		props.text = TEXT.replace('- [ ] first', '- [x] first');
		flushSync();
		// Only the marker changed: the same box is updated in place.
		expect(boxes()[0]).toBe(firstBox);
		expect(boxes()[0]?.checked).toBe(true);
		unmount(component);
	});

	it('a click on the label is neither a toggle nor an edit offer', () => {
		const { component, onToggleTask } = render();
		document.querySelector<HTMLElement>('li[data-type="taskItem"] > label span')?.click();
		expect(onToggleTask).not.toHaveBeenCalled();
		expect(document.querySelector('.reading-edit-affordance')).toBeNull();
		unmount(component);
	});

	it('a box that cannot be ticked by one character opens editing at its task, and changes nothing', () => {
		const { component, boxes, onToggleTask, onEdit } = render('- [ ] wraps\n  onto two lines\n- [ ] parent\n  - child\n');
		const [wrapped, parent] = boxes();
		expect(wrapped?.hasAttribute('data-task-offset')).toBe(false);
		expect(parent?.hasAttribute('data-task-offset')).toBe(true);
		wrapped?.click();
		expect(onToggleTask).not.toHaveBeenCalled();
		expect(wrapped?.checked).toBe(false);
		expect(onEdit).toHaveBeenCalledWith(expect.objectContaining({ tag: 'p', offset: 0 }), null);
		expect(onEdit.mock.calls[0]?.[0].text).toContain('wraps');
		unmount(component);
	});

	it('a code block shows its language and a copy button', () => {
		const { component } = render('```python\nprint(1)\n```\n\n```\nplain\n```\n\n```zig\nx\n```\n');
		const labels = [...document.querySelectorAll('.code-block-toolbar-static .code-block-language')].map((l) => l.textContent);
		expect(labels).toEqual(['Python', 'Plain Text', 'zig']);
		expect(document.querySelectorAll('.code-block-toolbar-static .code-block-copy-btn[aria-label="Copy code"]')).toHaveLength(3);
		unmount(component);
	});

	it('marks the front matter lines among the last changes', () => {
		localStorage.setItem('local-metadata-expanded', 'true');
		const notices = { error: vi.fn(() => ''), info: vi.fn(() => ''), success: vi.fn(() => '') };
		const props = $state({
			text: '---\ntitle: New\ntags: [a]\n---\nBody.\n',
			fontSize: 16,
			editAvailable: true,
			notices,
			onToggleTask: vi.fn(),
			onEdit: vi.fn(),
			frontmatterInserted: new Set([0]) as ReadonlySet<number> | null
		});
		const component = mount(ReadingView, { target: document.body, props });
		flushSync();
		const yaml = document.querySelector('.frontmatter-yaml');
		expect(yaml?.textContent).toBe('title: New\ntags: [a]');
		expect([...(yaml?.querySelectorAll('.diff-insert') ?? [])].map((e) => e.textContent)).toEqual(['title: New']);
		props.frontmatterInserted = null;
		flushSync();
		expect(document.querySelector('.frontmatter-yaml .diff-insert')).toBeNull();
		unmount(component);
		localStorage.clear();
	});
});
