import { describe, expect, it } from 'vitest';
import { taskOffsetSource } from '../../markdown';
import { enhanceReadingBody, renderReadingBody } from './reading-render';

describe('reading body', () => {
	it.each([
		['LF', '---\ntitle: t\n---\n\n# Tasks\n\n- [ ] one\n- [x] two\n\n| a | b |\n|---|---|\n| x | [ ] |\n'],
		['CRLF', '---\r\ntitle: t\r\n---\r\n\r\n# Tasks\r\n\r\n- [ ] one\r\n- [x] two\r\n\r\n| a | b |\r\n|---|---|\r\n| x | [ ] |\r\n']
	])('gives every safe checkbox of a %s note the offset of its marker, and keeps it usable', (_eol, text) => {
		const root = document.createElement('div');
		root.append(renderReadingBody(text, document));
		enhanceReadingBody(root);
		const inputs = [...root.querySelectorAll<HTMLInputElement>('input[data-task-offset]')];
		expect(inputs.map((i) => i.getAttribute('data-task-kind'))).toEqual(['task', 'task', 'cell']);
		for (const input of inputs) {
			const kind = input.getAttribute('data-task-kind') as 'task' | 'cell';
			const view = taskOffsetSource(text, kind).text;
			const offset = Number(input.getAttribute('data-task-offset'));
			expect(view.slice(offset - 1, offset + 2)).toMatch(/^\[[ xX]\]$/);
			expect(input.disabled).toBe(false);
		}
	});
});
