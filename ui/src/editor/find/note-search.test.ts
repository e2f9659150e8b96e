import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Editor } from '@tiptap/core';
import { markdownToEditorHtml } from '../../markdown';
import { editorExtensions } from '../extensions/editor-extensions';
import { SEARCH_DRAW_ALL_LIMIT, searchMatchCount, searchMatches } from '../extensions';
import { clearReadingMatches, findReadingMatches, markReadingMatches } from './reading-marks';
import { createNoteSearchController, findCountLabel, APPLY_DELAY_MS, CURRENT_HIGHLIGHT, MATCH_HIGHLIGHT } from './note-search';

afterEach(() => document.body.replaceChildren());

describe('reading-view marks', () => {
	it('match across a line break, a formatting tag and a double blank, and clearing gives the text back', () => {
		const body = document.createElement('div');
		body.innerHTML = '<p>Flights to New\nYork and <em>new</em> york.</p><p>No new</p><p>york across blocks.</p>';
		const before = body.innerHTML;
		const matches = markReadingMatches(body, 'new  york');
		expect(matches.map((pieces) => pieces.map((m) => m.textContent).join(''))).toEqual(['New\nYork', 'new york']);
		// The second match spans the emphasis and the text after it: two pieces, one match.
		expect(matches[1]!.length).toBe(2);
		clearReadingMatches(body);
		expect(body.innerHTML).toBe(before);
		expect(body.querySelectorAll('p')[0]!.childNodes.length).toBe(3);
	});

	it('a search after the page changed reads the changed text', () => {
		const body = document.createElement('div');
		body.innerHTML = '<p>alpha one</p><p>beta</p>';
		expect(findReadingMatches(body, 'alpha')).toHaveLength(1);
		(body.lastChild!.firstChild as Text).data = 'beta alpha';
		expect(findReadingMatches(body, 'alpha')).toHaveLength(2);
		body.append(Object.assign(document.createElement('p'), { textContent: 'alpha three' }));
		expect(findReadingMatches(body, 'alpha').map((m) => m[0]!.node.parentElement?.textContent)).toEqual(['alpha one', 'beta alpha', 'alpha three']);
		// Marks made by a search are a change too: the next search finds the same three.
		expect(markReadingMatches(body, 'alpha')).toHaveLength(3);
		expect(markReadingMatches(body, 'alpha')).toHaveLength(3);
	});

	it('leaves diagram text alone', () => {
		const body = document.createElement('div');
		body.innerHTML = '<p>alpha beta</p><div class="mermaid-diagram-frame"><svg><text>alpha beta</text></svg></div>';
		expect(markReadingMatches(body, 'alpha')).toHaveLength(1);
	});
});

describe('the find count', () => {
	it.each([
		['nothing typed', { query: '', countQuery: '', matchCount: 0, currentMatchIndex: -1 }, ''],
		['a one-character query', { query: 'a', countQuery: '', matchCount: 0, currentMatchIndex: -1 }, ''],
		['a count that belongs to an older query', { query: 'abc', countQuery: 'ab', matchCount: 3, currentMatchIndex: -1 }, ''],
		['no match', { query: 'abc', countQuery: 'abc', matchCount: 0, currentMatchIndex: -1 }, 'No results'],
		['one match', { query: 'abc', countQuery: 'abc', matchCount: 1, currentMatchIndex: -1 }, '1 match'],
		['several', { query: ' abc ', countQuery: 'abc', matchCount: 4, currentMatchIndex: -1 }, '4 matches'],
		['after a jump', { query: 'abc', countQuery: 'abc', matchCount: 500, currentMatchIndex: 6 }, '7/500']
	])('%s', (_name, state, expected) => {
		expect(findCountLabel(state)).toBe(expected);
	});
});

describe('the find controller on the editing surface', () => {
	let editor: Editor;
	let container: HTMLDivElement;
	beforeEach(() => {
		vi.useFakeTimers();
		container = document.createElement('div');
		document.body.append(container);
		const lines = Array.from({ length: 500 }, (_, i) => `Line ${i} mentions New\nYork once.`).join('\n\n');
		editor = new Editor({ element: container, extensions: editorExtensions, content: markdownToEditorHtml(lines + '\n').html });
	});
	afterEach(() => {
		editor.destroy();
		vi.useRealTimers();
	});

	function controller(reading = false, clearSidebarSearch?: () => void) {
		return createNoteSearchController({
			getEditor: () => editor,
			isReading: () => reading,
			getReadingBody: () => null,
			getScrollContainer: () => container,
			...(clearSidebarSearch ? { clearSidebarSearch } : {})
		});
	}

	it("a query handed over by the sidebar jumps to its first match, and ending it ends the sidebar's search", () => {
		const cleared = vi.fn();
		const search = controller(false, cleared);
		let state = { open: false, query: '', countQuery: '', matchCount: 0, currentMatchIndex: -1 };
		search.subscribe((s) => (state = s));
		search.takeHandedQuery('york once', true);
		vi.advanceTimersByTime(APPLY_DELAY_MS);
		expect(findCountLabel(state)).toBe('1/500');
		const escape = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
		expect(search.handleKeydown(escape, false)).toBe(true);
		expect(cleared).toHaveBeenCalledTimes(1);
		expect(state.countQuery).toBe('');
		// The open bar keeps its own query, and closing it leaves the sidebar alone.
		search.openFindBar();
		search.setQuery('line 4');
		search.takeHandedQuery('york', true);
		vi.advanceTimersByTime(APPLY_DELAY_MS);
		expect(state.query).toBe('line 4');
		search.closeFindBar();
		expect(cleared).toHaveBeenCalledTimes(1);
	});

	it('counts 500 matches after the delay and visits every one with next, wrapping', () => {
		const search = controller();
		let state = { matchCount: 0, currentMatchIndex: -1, countQuery: '', query: '' };
		search.subscribe((s) => (state = s));
		search.setQuery('new  york');
		expect(state.matchCount).toBe(0);
		vi.advanceTimersByTime(APPLY_DELAY_MS);
		expect(state.matchCount).toBe(500);
		expect(findCountLabel(state)).toBe('500 matches');
		const seen = new Set<number>();
		for (let i = 0; i < 500; i++) {
			search.next();
			seen.add(state.currentMatchIndex);
		}
		expect(seen.size).toBe(500);
		expect(findCountLabel(state)).toBe('500/500');
		search.next();
		expect(state.currentMatchIndex).toBe(0);
		search.previous();
		expect(findCountLabel(state)).toBe('500/500');
		expect(container.querySelectorAll('.search-highlight-current')).toHaveLength(1);
		// 500 steps through a real editor: slow on a loaded machine, not wrong.
	}, 60_000);

	it('Escape clears the highlights and closes the bar; a one-letter query finds nothing', () => {
		const search = controller();
		let state = { open: false, matchCount: 0, countQuery: '' };
		search.subscribe((s) => (state = s));
		search.openFindBar();
		search.setQuery('y');
		vi.advanceTimersByTime(APPLY_DELAY_MS);
		expect(state.matchCount).toBe(0);
		search.setQuery('york');
		vi.advanceTimersByTime(APPLY_DELAY_MS);
		expect(container.querySelectorAll('.search-highlight').length).toBe(500);
		const escape = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
		expect(search.handleKeydown(escape, false)).toBe(true);
		expect(escape.defaultPrevented).toBe(true);
		expect(state.open).toBe(false);
		expect(container.querySelectorAll('.search-highlight').length).toBe(0);
	});

	it('leaves the keys alone while a dialog owns the keyboard, and opens the bar on Ctrl+F', () => {
		const search = controller();
		let open = false;
		search.subscribe((s) => (open = s.open));
		expect(search.handleKeydown(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true }), true)).toBe(false);
		expect(open).toBe(false);
		expect(search.handleKeydown(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, cancelable: true }), false)).toBe(true);
		expect(open).toBe(true);
	});

	it('follows edits: a deleted match leaves the count', () => {
		const search = controller();
		let count = 0;
		search.subscribe((s) => (count = s.matchCount));
		search.setQuery('Line 7 mentions');
		search.applyNow();
		expect(count).toBe(1);
		let at = -1;
		editor.state.doc.descendants((node, pos) => {
			if (at < 0 && node.isText && node.text?.startsWith('Line 7 mentions')) at = pos;
		});
		editor.view.dispatch(editor.state.tr.delete(at, at + 7));
		search.refreshAfterContentChange();
		expect(count).toBe(0);
	});
});

describe('matches painted as custom highlights while editing', () => {
	let editor: Editor;
	let container: HTMLDivElement;
	let registry: Map<string, Set<Range>>;
	const saved = { CSS: (globalThis as { CSS?: unknown }).CSS, Highlight: (globalThis as { Highlight?: unknown }).Highlight };
	beforeEach(() => {
		vi.useFakeTimers();
		registry = new Map();
		Object.assign(globalThis, {
			CSS: { highlights: registry },
			Highlight: class extends Set<Range> {
				priority = 0;
				constructor(...ranges: Range[]) {
					super(ranges);
				}
			}
		});
		container = document.body.appendChild(document.createElement('div'));
		const lines = ['Intro on New\nYork and new york.', ...Array.from({ length: 30 }, (_, i) => `Line ${i} about new york.`)].join('\n\n');
		editor = new Editor({ element: container, extensions: editorExtensions, content: markdownToEditorHtml(lines + '\n').html });
	});
	afterEach(() => {
		editor.destroy();
		Object.assign(globalThis, saved);
		vi.useRealTimers();
	});
	const painted = (name: string) => [...(registry.get(name) ?? [])].map((r) => r.toString());

	it('paints without touching the document, follows an edit and the current match, and leaves with the surface', () => {
		let reading = false;
		const search = createNoteSearchController({ getEditor: () => editor, isReading: () => reading, getReadingBody: () => null, getScrollContainer: () => container });
		let state = { matchCount: 0, currentMatchIndex: -1 };
		search.subscribe((s) => (state = s));
		const before = container.innerHTML;
		search.setQuery('new  york');
		search.applyNow();
		expect(state.matchCount).toBe(32);
		// Nothing drawn into the editor: the matches around the view (here, without layout, the first block) are a highlight.
		expect(container.innerHTML).toBe(before);
		expect(painted(MATCH_HIGHLIGHT)).toEqual(['New York', 'new york']);
		search.next();
		expect(painted(CURRENT_HIGHLIGHT)).toEqual(['New York']);
		expect(container.querySelectorAll('.search-highlight, .search-highlight-current')).toHaveLength(0);
		// An edit redraws the paragraph: the painted ranges would sit on text that is gone, so they are painted again.
		editor.commands.insertContentAt(1, 'So ');
		search.refreshAfterContentChange();
		vi.advanceTimersToNextFrame();
		expect(painted(MATCH_HIGHLIGHT)).toEqual(['New York', 'new york']);
		expect(painted(CURRENT_HIGHLIGHT)).toEqual(['New York']);
		search.next();
		expect(painted(CURRENT_HIGHLIGHT)).toEqual(['new york']);
		search.clearSearch();
		expect(registry.size).toBe(0);
		// Applied again, then the reading view is shown: the editor's highlights go, and its edits no longer paint any.
		search.setQuery('new  york');
		search.applyNow();
		expect(painted(MATCH_HIGHLIGHT)).toHaveLength(2);
		reading = true;
		search.refreshAfterContentChange();
		expect(registry.size).toBe(0);
		editor.commands.insertContentAt(1, 'new york ');
		vi.advanceTimersToNextFrame();
		expect(registry.size).toBe(0);
	});

	it(`in the reading view wrap up to ${SEARCH_DRAW_ALL_LIMIT} matches in marks and paint more over the page`, () => {
		const body = document.body.appendChild(document.createElement('div'));
		body.getBoundingClientRect = () => new DOMRect(0, 0, 600, 100);
		const search = createNoteSearchController({ getEditor: () => null, isReading: () => true, getReadingBody: () => body, getScrollContainer: () => body });
		let state = { matchCount: 0, currentMatchIndex: -1 };
		search.subscribe((s) => (state = s));
		const note = (n: number) => Array.from({ length: n }, (_, i) => `<p>Line ${i} on New\nYork and <em>new</em> york.</p>`).join('');
		body.innerHTML = note(SEARCH_DRAW_ALL_LIMIT / 2);
		search.setQuery('new  york');
		search.applyNow();
		expect(state.matchCount).toBe(SEARCH_DRAW_ALL_LIMIT);
		expect(body.querySelectorAll('mark.search-highlight')).toHaveLength(SEARCH_DRAW_ALL_LIMIT + SEARCH_DRAW_ALL_LIMIT / 2);
		expect(registry.size).toBe(0);
		search.clearSearch();

		body.innerHTML = note(SEARCH_DRAW_ALL_LIMIT);
		const before = body.innerHTML;
		search.setQuery('new  york');
		search.applyNow();
		expect(state.matchCount).toBe(2 * SEARCH_DRAW_ALL_LIMIT);
		expect(body.innerHTML).toBe(before);
		// Without layout every match lies "in view" here; the second runs across the emphasis.
		expect(painted(MATCH_HIGHLIGHT).slice(0, 2)).toEqual(['New\nYork', 'new york']);
		expect(painted(MATCH_HIGHLIGHT)).toHaveLength(2 * SEARCH_DRAW_ALL_LIMIT);
		search.next();
		search.next();
		expect(state.currentMatchIndex).toBe(1);
		expect(painted(CURRENT_HIGHLIGHT)).toEqual(['new york']);
		search.clearSearch();
		expect(registry.size).toBe(0);
		expect(body.innerHTML).toBe(before);
	});
});

describe('highlights in a long note', () => {
	let editor: Editor;
	afterEach(() => editor.destroy());

	function fresh(term: string): { from: number; to: number }[] {
		const probe = new Editor({ extensions: editorExtensions, content: editor.getJSON() });
		probe.commands.setSearchTerm(term);
		const out = [...searchMatches(probe.state)];
		probe.destroy();
		return out;
	}

	it('follow edits block by block and agree with a fresh search', () => {
		const lines = Array.from({ length: 40 }, (_, i) => `Para ${i} has new york and New\nYork.`).join('\n\n');
		editor = new Editor({ element: document.body.appendChild(document.createElement('div')), extensions: editorExtensions, content: markdownToEditorHtml(lines).html });
		editor.commands.setSearchTerm('new york');
		expect(searchMatchCount(editor.state)).toBe(80);
		const edits: [number, string][] = [[5, 'new york '], [200, 'x'], [400, ' New York'], [3, 'ne']];
		for (const [at, text] of edits) {
			editor.commands.insertContentAt(Math.min(at, editor.state.doc.content.size - 1), text);
			expect(searchMatches(editor.state)).toEqual(fresh('new york'));
		}
		// Deleting a whole paragraph drops its matches.
		editor.view.dispatch(editor.state.tr.delete(1, editor.state.doc.child(0).nodeSize + 1));
		expect(searchMatches(editor.state)).toEqual(fresh('new york'));
	});

	it(`draws only the window's matches and the current one past ${SEARCH_DRAW_ALL_LIMIT}`, () => {
		const lines = Array.from({ length: 700 }, (_, i) => `Line ${i} ab ab.`).join('\n\n');
		const element = document.body.appendChild(document.createElement('div'));
		editor = new Editor({ element, extensions: editorExtensions, content: markdownToEditorHtml(lines).html });
		editor.commands.setSearchTerm('ab');
		expect(searchMatchCount(editor.state)).toBe(1400);
		expect(element.querySelectorAll('.search-highlight').length).toBe(SEARCH_DRAW_ALL_LIMIT);
		const matches = searchMatches(editor.state);
		editor.commands.setSearchWindow({ from: matches[10]!.from, to: matches[19]!.to });
		editor.commands.setSearchCurrent(1300);
		expect(element.querySelectorAll('.search-highlight').length).toBe(11);
		expect(element.querySelector('.search-highlight-current')?.parentElement?.textContent).toBe('Line 650 ab ab.');
	});
});
