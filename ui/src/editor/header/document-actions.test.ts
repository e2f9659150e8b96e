import { describe, expect, it, vi } from 'vitest';
import { copyForLinkedIn, copyMarkdown, copyRichText, downloadMarkdown, markdownDownloadName, type DocumentActionPorts } from './document-actions';
import { splitTitleName } from './title-name';

function ports(overrides: Partial<DocumentActionPorts> & { rich?: 'ok' | 'refused' } = {}) {
	const clipboard: { text?: string; html?: string } = {};
	const notices = { error: vi.fn(() => ''), info: vi.fn(() => ''), success: vi.fn(() => '') };
	const saved: { filename: string; text: string; mime: string }[] = [];
	const p: DocumentActionPorts = {
		markdown: () => '# Title\n\nSome **bold** text.\n',
		editingHtml: () => '<h1>Title</h1><p>Some <strong>bold</strong> text.</p>',
		flush: () => true,
		absolutePath: () => '/home/u/Notes/My Report.md',
		title: () => 'My Report.v2 (final)',
		notices,
		clipboard: {
			writeText: async (text) => {
				clipboard.text = text;
			},
			writeRich: async (html, text) => {
				if (overrides.rich === 'refused') throw new Error('refused');
				clipboard.html = html;
				clipboard.text = text;
			}
		},
		saveFile: async (file) => {
			saved.push({ filename: file.filename, text: new TextDecoder().decode(file.bytes), mime: file.mime });
			return 'saved';
		},
		...overrides
	};
	return { p, clipboard, notices, saved };
}

describe('document actions', () => {
	it.each([
		['My Report.v2 (final)', 'my-report-v2-final.md'],
		['Café Notes v1.2', 'cafe-notes-v1-2.md'],
		['???', 'untitled.md']
	])('the Markdown download of %s is named %s', (title, name) => {
		expect(markdownDownloadName(title)).toBe(name);
	});

	it('downloads the current Markdown under that name', async () => {
		const { p, saved } = ports();
		await downloadMarkdown(p);
		expect(saved).toEqual([{ filename: 'my-report-v2-final.md', text: '# Title\n\nSome **bold** text.\n', mime: 'text/markdown' }]);
	});

	it('rich copy puts styled HTML and the Markdown on the clipboard', async () => {
		const { p, clipboard, notices } = ports();
		await copyRichText(p);
		expect(clipboard.text).toBe('# Title\n\nSome **bold** text.\n');
		expect(clipboard.html).toContain('<strong style="font-weight: bold;">bold</strong>');
		expect(notices.success).toHaveBeenCalledWith('Copied as Rich Text');
	});

	it('rich copy falls back to plain Markdown where rich items are refused', async () => {
		const { p, clipboard, notices } = ports({ rich: 'refused' });
		await copyRichText(p);
		expect(clipboard).toEqual({ text: '# Title\n\nSome **bold** text.\n' });
		expect(notices.success).toHaveBeenCalledWith('Copied as plain text (Rich Text not supported)');
	});

	it('a buffer that cannot be converted copies and downloads nothing', async () => {
		const { p, clipboard, notices, saved } = ports({ markdown: () => null });
		expect(await copyMarkdown(p)).toBe(false);
		expect(await copyRichText(p)).toBe(false);
		expect(await downloadMarkdown(p)).toBe(false);
		expect(clipboard).toEqual({});
		expect(saved).toEqual([]);
		expect(notices.error.mock.calls).toEqual([['Failed to copy'], ['Failed to download file']]);
	});

	it('the post copy is plain text of the editing HTML, after the edits are flushed', async () => {
		const { p, clipboard } = ports();
		await copyForLinkedIn(p);
		// Bold survives in a post as mathematical bold letters, not as Markdown marks.
		expect(clipboard.text).toBe('𝐓𝐢𝐭𝐥𝐞\n\nSome 𝐛𝐨𝐥𝐝 text.');
		const refused = ports({ flush: () => false });
		expect(await copyForLinkedIn(refused.p)).toBe(false);
		expect(refused.clipboard).toEqual({});
	});
});

describe('the title name', () => {
	it.each([
		['notes.md', 'notes', '.md'],
		['Plan.MD', 'Plan', '.MD'],
		['README', 'README', ''],
		['.md', '.md', '']
	])('%s shows %s with the suffix %s kept apart', (name, stem, suffix) => {
		expect(splitTitleName(name)).toEqual({ stem, suffix });
	});
});
