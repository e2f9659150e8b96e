import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Editor } from '@tiptap/core';
import { markdownToEditorHtml } from '../../markdown';
import { closeTestEditors, openTestEditor, selectWord } from '../test-editor';
import type { FileRecord } from '../../local/types';
import { bareNameMatch, rankByName } from './name-match';
import { climbsOutOfFolder, relativeLinkBetween, resolveRelativeMarkdownLink, resolveWikilink, shortestWikilink } from './wikilinks';
import { applyLink, readLinkAtCaret } from './link-edit';
import { BLOCKED_LINK, handleDocumentLinkClick, openHref, openWikilink, type LinkOpenPorts } from './link-open';

function file(id: string, relativePath: string, folderId: string | null = 'f1'): FileRecord {
	const name = relativePath.split('/').pop()!;
	return { id, folderId, name, relativePath, absolutePath: `/home/u/${folderId ?? 'loose'}/${relativePath}`, lastSynced: 0, lastModified: 0, status: 'synced' } as FileRecord;
}

const FILES = [
	file('a', 'Plan.md'),
	file('b', 'projects/plan.md'),
	file('c', 'projects/alpha/notes.md'),
	file('d', 'daily/notes.md'),
	file('e', 'my-ideas.md'),
	file('x', 'Plan.md', 'f2'),
	file('img', 'projects/pic.png')
];

describe('wikilink resolution', () => {
	it.each([
		['a name in the current folder', 'Plan', 'f1', 'a'],
		['a path suffix beats a bare name', 'projects/plan', 'f1', 'b'],
		['the shorter path wins a tie', 'notes', 'f1', 'd'],
		['the preferred folder wins', 'Plan', 'f2', 'x'],
		['a label after the bar is not the target', 'my-ideas|Ideas', 'f1', 'e'],
		['hyphens read as blanks', 'my ideas', 'f1', 'e'],
		['a missing note', 'Missing', 'f1', null],
		['an empty target', '  ', 'f1', null]
	])('%s', (_name, target, folder, expected) => {
		expect(resolveWikilink(target, FILES, folder).file?.id ?? null).toBe(expected);
	});

	it('gives the shortest suffix that leads back to the same note', () => {
		expect(shortestWikilink(FILES[2]!, FILES, 'f1')).toBe('alpha/notes');
		expect(shortestWikilink(FILES[4]!, FILES, 'f1')).toBe('my-ideas');
		expect(shortestWikilink(file('s', 'loose.md', null), FILES, 'f1')).toBeNull();
	});
});

describe('relative links', () => {
	it.each([
		['beside the note', 'projects/plan.md', 'projects/other.md', './other.md'],
		['one folder down', 'Plan.md', 'projects/plan.md', './projects/plan.md'],
		['two folders up', 'projects/alpha/notes.md', 'Plan.md', '../../Plan.md'],
		['up and across', 'projects/alpha/notes.md', 'daily/notes.md', '../../daily/notes.md']
	])('%s', (_name, from, to, expected) => {
		expect(relativeLinkBetween(from, to)).toBe(expected);
	});

	it('resolve inside the folder, decoded, and never above its root', () => {
		const source = FILES[2]!;
		expect(resolveRelativeMarkdownLink(source, '../../Plan.md', FILES)?.id).toBe('a');
		expect(resolveRelativeMarkdownLink(source, '../../daily/notes.md#top', FILES)?.id).toBe('d');
		expect(resolveRelativeMarkdownLink(FILES[0]!, 'projects%2Fplan.md', FILES)?.id).toBe('b');
		expect(resolveRelativeMarkdownLink(source, '../../../Plan.md', FILES)).toBeNull();
		expect(climbsOutOfFolder(source, '../../../Plan.md')).toBe(true);
		expect(climbsOutOfFolder(source, '../../Plan.md')).toBe(false);
	});
});

describe('name match tiers', () => {
	it.each([
		['plan.md', 'plan', 0],
		['planning.md', 'plan', 1],
		['my-plan.md', 'plan', 2],
		['myPlan.md', 'plan', 2],
		['explanation.md', 'plan', 3],
		['plan of action.md', 'action plan', 3.5],
		['notes.md', 'plan', 4],
		['a-b.md', 'b', 2],
		['ab.md', 'b', 4]
	])('%s for %s is tier %s', (name, query, tier) => {
		expect(bareNameMatch(name, query).tier).toBe(tier);
	});

	it('ranks the best names first, then list order, and keeps path matches', () => {
		const items = ['explanation.md', 'docs/x.md', 'plan.md', 'my-plan.md', 'planning.md'];
		expect(rankByName(items, 'plan', (p) => p.split('/').pop()!, (p) => p)).toEqual(['plan.md', 'planning.md', 'my-plan.md', 'explanation.md']);
		expect(rankByName(items, 'docs', (p) => p.split('/').pop()!, (p) => p)).toEqual(['docs/x.md']);
	});
});

describe('writing a link', () => {
	afterEach(closeTestEditors);
	const open = openTestEditor;
	const select = (editor: Editor, word: string, caret = false) => selectWord(editor, word, caret ? 1 : undefined);

	it('a path with spaces is written so it still resolves after the save', () => {
		const { editor, save } = open('See the plan here.\n');
		select(editor, 'plan');
		applyLink(editor, { href: './my plan.md', text: 'plan', at: readLinkAtCaret(editor) });
		const saved = save();
		expect(saved).toBe('See the [plan](<./my plan.md>) here.\n');
		expect(markdownToEditorHtml(saved).html).toContain('href="./my plan.md"');
	});

	it.each([
		['a new text replaces the selection, keeping its bold', 'See **the plan** here.\n', 'plan', 'the plan', 'Doc', 'https://a.test/', 'See **the [Doc](https://a.test/)** here.\n'],
		['the same text links the selection', 'See the plan here.\n', 'plan', 'plan', 'plan', 'https://a.test/', 'See the [plan](https://a.test/) here.\n']
	])('%s', (_name, markdown, word, _sel, text, href, expected) => {
		const { editor, save } = open(markdown);
		select(editor, word);
		applyLink(editor, { href, text, at: readLinkAtCaret(editor) });
		expect(save()).toBe(expected);
	});

	it('editing a link reads it at the caret and replaces its address or its text', () => {
		const { editor, save } = open('See [the plan](a.md) here.\n');
		select(editor, 'plan', true);
		const at = readLinkAtCaret(editor);
		expect(at.href).toBe('a.md');
		expect(editor.state.doc.textBetween(at.linkRange!.from, at.linkRange!.to)).toBe('the plan');
		applyLink(editor, { href: 'b.md', text: 'the plan', at });
		expect(save()).toBe('See [the plan](b.md) here.\n');
		select(editor, 'plan', true);
		applyLink(editor, { href: 'b.md', text: 'new words', at: readLinkAtCaret(editor) });
		expect(save()).toBe('See [new words](b.md) here.\n');
	});
});

describe('opening links', () => {
	function ports(current: FileRecord | null = FILES[0]!): LinkOpenPorts & { errors: string[]; opened: [string, string | null][] } {
		const errors: string[] = [];
		const opened: [string, string | null][] = [];
		return {
			errors,
			opened,
			currentFile: () => current,
			files: () => FILES,
			openFile: (id, anchor) => opened.push([id, anchor]),
			scrollToId: () => true,
			openExternal: vi.fn(),
			error: (m) => errors.push(m),
			confirm: vi.fn(async () => false)
		};
	}

	it('a missing wikilink names the note, a found one opens with its heading', async () => {
		const p = ports();
		await openWikilink('Missing', null, p);
		await openWikilink('projects/plan', 'Next Steps', p);
		expect(p.errors).toEqual(['Note not found: Missing']);
		expect(p.opened).toEqual([['b', 'next-steps']]);
	});

	it.each(['javascript:alert(1)', 'JAVASCRIPT:void(0)', 'data:text/html,<b>x</b>', 'file:///etc/passwd'])('refuses %s', async (href) => {
		const p = ports();
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		await openHref(href, p);
		expect(p.errors).toEqual([BLOCKED_LINK]);
		expect(p.openExternal).not.toHaveBeenCalled();
		warn.mockRestore();
	});

	it('web links go to the browser, relative links open the note, and a link out of the folders asks first', async () => {
		const p = ports(FILES[2]!);
		await openHref('https://example.org/a', p);
		expect(p.openExternal).toHaveBeenCalledWith('https://example.org/a');
		await openHref('../../Plan.md', p);
		expect(p.opened).toEqual([['a', null]]);
		await openHref('../../../outside.md', p);
		expect(p.confirm).toHaveBeenCalledTimes(1);
		expect(p.opened).toHaveLength(1);
	});

	it('opens a file outside the folders as a standalone document once the user agrees', async () => {
		const p = ports(FILES[2]!);
		const paths: string[] = [];
		p.confirm = vi.fn(async () => true);
		p.openPath = async (path) => (paths.push(path), !path.includes('gone'));
		await openHref('../../../outside%20notes/x.md', p);
		await openHref('../../../gone.md', p);
		await openHref('/etc/../passwd.md', p);
		expect(paths).toEqual(['/home/u/outside notes/x.md', '/home/u/gone.md']);
		expect(p.errors).toEqual(['File not found: ../../../gone.md', `Links with "." or ".." in a full path aren't supported`]);
	});

	it('takes clicks on wikilinks and links, leaves anchors to the page', () => {
		const p = ports();
		const host = document.createElement('div');
		host.innerHTML = '<span data-type="wikiLink" data-target="Missing">Missing</span><a href="#top">top</a><a href="javascript:x">x</a>';
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		expect(handleDocumentLinkClick(host.children[0]!, p)).toBe(true);
		expect(handleDocumentLinkClick(host.children[1]!, p)).toBe(false);
		expect(handleDocumentLinkClick(host.children[2]!, p)).toBe(true);
	});
});
