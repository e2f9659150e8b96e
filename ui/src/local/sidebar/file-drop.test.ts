import { describe, expect, it } from 'vitest';
import { dropNotices, planFileDrop, type DroppedFile } from './file-drop';

const note = (name: string, content = 'text', size = content.length): DroppedFile => ({ name, size, read: async () => content });

describe('files dropped from the desktop', () => {
	it.each<[string, DroppedFile[], string[], string | null, string[]]>([
		['nothing readable', [], [], "Couldn't read what was dropped — try dragging from Files again", []],
		['no supported kind', [note('a.png')], [], 'Only .md and .txt files are supported', []],
		['a 600 KB note', [note('big.md', 'x', 600 * 1024)], [], 'No valid files to import', ['1 skipped']],
		['text files only', [note('a.txt')], [], ".txt files aren't imported into tracked folders yet (tracked folders index .md)", []],
		[
			'a mix',
			[note('a.md'), note('b.txt'), note('empty.md', '   '), note('c.MD', '# C'), note('x.pdf')],
			['a.md', 'c.MD'],
			null,
			['1 skipped — not imported into tracked folders yet', '1 skipped']
		]
	])('%s', async (_name, files, imported, refusal, notices) => {
		const plan = await planFileDrop(files);
		expect(plan.notes.map((entry) => entry.relativePath)).toEqual(imported);
		expect(plan.refusal).toBe(refusal);
		expect(dropNotices(plan)).toEqual(notices);
	});

	it('takes at most 500 files and says where it stopped', async () => {
		const plan = await planFileDrop(Array.from({ length: 501 }, (_, i) => note(`n${i}.md`)));
		expect(plan.notes).toHaveLength(500);
		expect(dropNotices(plan)).toEqual(['Scan stopped at 500 files. Drop fewer files at once to import the rest.']);
	});
});
