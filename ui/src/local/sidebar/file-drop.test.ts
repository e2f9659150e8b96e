import { describe, expect, it } from 'vitest';
import { dropNotices, importFolderMessage, planFileDrop, walkDroppedEntries, type DropEntry, type DroppedFile } from './file-drop';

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

describe('a folder dropped from the desktop', () => {
	const fileEntry = (name: string, content = 'text'): DropEntry => ({
		isFile: true,
		isDirectory: false,
		name,
		file: (ok) => ok(new File([content], name))
	});
	const dirEntry = (name: string, children: DropEntry[]): DropEntry => {
		// Handed out in two batches, as the engine does for large directories.
		const batches = [children.slice(0, 2), children.slice(2), []];
		return { isFile: false, isDirectory: true, name, createReader: () => ({ readEntries: (ok) => ok(batches.shift() ?? []) }) };
	};

	it('keeps the notes below the folder name, skips ignored directories, and counts what is no note', async () => {
		const trip = dirEntry('Trip', [
			fileEntry('day1.md', '# Day 1'),
			dirEntry('photos', [fileEntry('a.jpg'), fileEntry('caption.md', 'x')]),
			fileEntry('list.txt'),
			dirEntry('node_modules', [fileEntry('pkg.md')]),
			fileEntry('empty.md', ''),
			fileEntry('map.pdf')
		]);
		const folder = await walkDroppedEntries([trip]);
		expect(folder.name).toBe('Trip');
		const plan = await planFileDrop(folder.files, folder);
		expect(plan.notes).toEqual([
			{ relativePath: 'Trip/day1.md', content: '# Day 1' },
			{ relativePath: 'Trip/photos/caption.md', content: 'x' }
		]);
		expect(importFolderMessage(plan, folder.name, 'Notes / box')).toBe(
			[
				'Import 2 notes from "Trip" into Notes / box?',
				'1 file will be skipped (too large or empty).',
				'1 file will be skipped — not imported into tracked folders yet.',
				'2 entries in the folder were not a supported file and were not counted above.'
			].join('\n')
		);
		expect(dropNotices(plan)).toEqual(['1 skipped — not imported into tracked folders yet', '1 skipped']);
	});

	it('refuses a folder without notes, and stops at 500 files', async () => {
		const bare = await walkDroppedEntries([dirEntry('Pics', [fileEntry('a.png')])]);
		expect((await planFileDrop(bare.files, bare)).refusal).toBe('No .md or .txt files found in this folder');
		const many = await walkDroppedEntries([
			{
				...dirEntry('Big', []),
				createReader: () => {
			let done = false;
			return {
				readEntries: (ok) => {
					const batch = done ? [] : Array.from({ length: 501 }, (_, i) => fileEntry(`n${i}.md`));
					done = true;
					ok(batch);
				}
			};
				}
			}
		]);
		expect(many.files).toHaveLength(500);
		const plan = await planFileDrop(many.files, many);
		expect(importFolderMessage(plan, 'Big', 'Notes').split('\n').at(-1)).toBe('Only the first 500 files are taken; drop fewer files at once to import the rest.');
		expect(dropNotices(plan)).toEqual(['Scan stopped at 500 files. Drop fewer files at once to import the rest.']);
	});
});
