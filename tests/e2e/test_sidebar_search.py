"""The sidebar's search in the real window: a word found in three notes lists
them under the content group with the word marked in their snippets; opening
one keeps the query in the address and scrolls the note to the match; quick
keys cost one search, 350 ms after the last of them; clearing the box clears
the results at once; filters and short queries behave as the box promises."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

WORD = "quillwort"
FILLER = "".join(f"Paragraph {i} of plain filler text about nothing in particular.\n\n" for i in range(120))

FILES = {
    "Notes/alpha.md": f"# Alpha\n\nA short note that names the {WORD} plant.\n",
    "Notes/deep/beta.md": f"# Beta\n\n{FILLER}The {WORD.capitalize()} grows at the very end of this note.\n",
    "Notes/gamma.md": f"# Gamma\n\nSome text first.\n\nThen {WORD} and more.\n",
    "Notes/delta.md": "# Delta\n\nNothing to find here.\n",
    "Notes/tasks.yaml": "status: done\ntitle: Release notes\n",
    "Notes/open.yaml": "status: open\ntitle: More notes\n",
    "Notes/due.md": "---\ndue: 2020-01-05\n---\n# Due\n\nOld.\n",
    "Notes/later.md": "---\ndue: 2999-01-01\n---\n# Later\n\nNot yet.\n",
    "Notes/plans/q3.md": "# Q3\n\nQuarter plans.\n",
    "Notes/old/plans-archive.md": "# Archive\n\nNothing.\n",
    "Notes/roadmap.md": "# Roadmap\n\nOur plans for the year.\n",
}

GROUP_LABEL = """const g = document.querySelector(`[data-testid="search-group-${arguments[0]}"]`);
if (!g) return null; const l = g.querySelector('[data-testid="search-group-label"]'); return l ? l.textContent : g.textContent.trim();"""
ROW_NAMES = """const g = document.querySelector(`[data-testid="search-group-${arguments[0]}"]`);
return g ? [...g.querySelectorAll('[data-testid="search-row"] .name')].map((n) => n.textContent.trim()).sort() : [];"""
SETTLED = """const r = document.querySelector('[data-testid="search-results"]');
return !!r && r.dataset.query === arguments[0] && r.dataset.pending === 'false';"""


class SidebarSearchTest(PellimarTestCase):
    launch_mode = "manual"
    home_files = FILES

    def setUp(self):
        super().setUp()
        self.app = self.launch_with_folder_answers(["Notes"])
        self.click_add_folder(self.app)
        self.app.wait_for_script("return !!document.querySelector('[data-folder-id]')", timeout=20, message="the folder listed")

    def type_query(self, text):
        box = self.app.find('[data-testid="search-input"]')
        self.app.script("const i = document.querySelector('[data-testid=\"search-input\"]'); i.value = '';"
                        "i.dispatchEvent(new Event('input', {bubbles: true})); return true")
        if text:
            box.send_keys(text)

    def search(self, text, timeout=20):
        self.type_query(text)
        self.app.wait_for_script(SETTLED, text, timeout=timeout, message=f"results for {text!r}")

    def test_a_word_in_three_notes_lists_them_with_marked_snippets_and_opens_at_the_match(self):
        app = self.app
        self.search(WORD)
        self.assertEqual(app.script(GROUP_LABEL, "content"), "Matches in content · 3")
        # The content group starts closed unless filters are active.
        app.find('[data-testid="search-group-content"] button[aria-expanded="false"]').click()
        self.assertEqual(app.script(ROW_NAMES, "content"), ["alpha.md", "beta.md", "gamma.md"])
        marks = app.script("return [...document.querySelectorAll('[data-testid=\"search-group-content\"] [data-testid=\"search-snippet\"]')]"
                           ".map((s) => [...s.querySelectorAll('mark')].map((m) => m.textContent.toLowerCase()))")
        self.assertEqual(marks, [[WORD]] * 3)
        app.find('[data-testid="search-group-content"] a[aria-label="Open beta.md"]').click()
        app.wait_for_script("return !!document.querySelector('[data-testid=\"reading-body\"] [data-pl-search-jump]')",
                            timeout=20, message="the match marked in the opened note")
        url = app.current_url()
        self.assertIn(f"q={WORD}", url)
        self.assertIn("jump=true", url)
        seen = app.script("""const c = document.querySelector('.editor-scroll');
const m = document.querySelector('[data-pl-search-jump]');
const a = c.getBoundingClientRect(), b = m.getBoundingClientRect();
return {top: c.scrollTop, inside: b.top >= a.top && b.bottom <= a.bottom, text: m.textContent};""")
        self.assertGreater(seen["top"], 0)
        self.assertTrue(seen["inside"], seen)
        self.assertIn(WORD.capitalize(), seen["text"])
        # The box still holds the query after the navigation.
        self.assertEqual(app.find('[data-testid="search-input"]').property("value"), WORD)

    def test_quick_keys_run_one_search_after_the_last_key_and_clearing_is_immediate(self):
        app = self.app
        app.script("""window.__searchProbe = {keys: [], runs: []};
const box = document.querySelector('[data-testid="search-input"]');
box.addEventListener('input', () => window.__searchProbe.keys.push(performance.now()));
const root = document.querySelector('[data-testid="sidebar-search"]');
window.__searchProbe.start = Number(root.dataset.searches);
new MutationObserver(() => window.__searchProbe.runs.push([performance.now(), Number(root.dataset.searches)]))
  .observe(root, {attributes: true, attributeFilter: ['data-searches']});
return true""")
        app.find('[data-testid="search-input"]').send_keys("quil")
        app.wait_for_script(SETTLED, "quil", timeout=20, message="the search for quil")
        probe = app.script("return window.__searchProbe")
        keys = probe["keys"]
        self.assertEqual(len(keys), 4)
        # A loaded machine can leave a pause between two keys longer than the wait,
        # and a search then runs in it: each search must come at least the wait
        # after the key before it, and keys that come quicker than that run none.
        for at, _ in probe["runs"]:
            before = [key for key in keys if key <= at]
            self.assertTrue(before, probe)
            self.assertGreaterEqual(at - before[-1], 340, probe)
        if all(b - a < 340 for a, b in zip(keys, keys[1:])):
            self.assertEqual(len(probe["runs"]), 1, probe)
        delay = probe["runs"][-1][0] - keys[-1]
        self.assertGreaterEqual(delay, 340)
        self.assertLess(delay, 1500)
        # Clearing: the results go in the same turn, no pause.
        cleared = app.async_script("""const done = arguments[arguments.length - 1];
document.querySelector('[data-testid="search-clear"]').click();
requestAnimationFrame(() => done(document.querySelectorAll('[data-testid="search-results"]').length));""")
        self.assertEqual(cleared, 0)

    def test_filters_short_queries_and_exact_names(self):
        app = self.app
        self.search("@yaml status:done notes")
        self.assertEqual(app.script(ROW_NAMES, "content"), ["tasks.yaml"])
        self.assertEqual(app.script(GROUP_LABEL, "content"), "Files matching filters · 1")
        self.search("due:<today")
        self.assertEqual(app.script(ROW_NAMES, "content"), ["due.md"])
        self.search("due:<2024-02-30")
        self.assertEqual(app.script("return document.querySelector('[data-testid=\"search-none\"]')?.textContent.trim()"),
                         "No files match your search")
        # While a key's value is typed, the values the notes hold are offered; picking one fills it in.
        self.type_query("status:")
        app.wait_for_script("return !!document.querySelector('[data-testid=\"search-suggestions\"]')", message="the value list")
        self.assertEqual(app.script("return [...document.querySelectorAll('[data-testid=\"search-suggestions\"] button')].map((b) => b.textContent).sort()"),
                         ["done", "open"])
        app.find('[data-testid="search-suggestions"] button').click()
        self.assertIn(app.find('[data-testid="search-input"]').property("value"), ("status:done", "status:open"))
        self.assertEqual(len(app.script("return [...document.querySelectorAll('[data-testid=\"search-chip\"]')].map((c) => c.title)")), 1)
        self.search("colour:red")
        chip = app.find('[data-testid="search-chip"]')
        self.assertEqual(chip.attribute("title"), "No document has the colour field")
        self.search("al")
        self.assertEqual(app.script(GROUP_LABEL, "content"), "Type 3 or more characters to search file contents")
        self.assertIn("alpha.md", app.script(ROW_NAMES, "names"))
        self.search("gamma")
        self.assertEqual(app.script(
            "return document.querySelector('[data-testid=\"search-group-names\"] [data-testid=\"search-row\"] .name').textContent.trim()"),
            "gamma.md")

    def test_the_tree_shows_the_matches_in_place_and_the_lists_filter_while_typing(self):
        app = self.app
        folder = app.script("return document.querySelector('[data-folder-id]').dataset.folderId")
        self.search("plans")
        tree = """const t = document.querySelector('[data-testid="folder-tree"]');
return [...t.querySelectorAll('[role="treeitem"]')].map((r) => {
  const n = r.querySelector('.name'); return [n ? n.textContent.trim() : r.textContent.trim(), [...r.querySelectorAll('mark')].map((m) => m.textContent)];
});"""
        # The subfolder named like the query is marked, the way to the matching file opened; nothing else shows.
        # q3.md shows under plans when the user had plans open: all its files, matched or not.
        want = [["Notes", []], ["old", []], ["plans-archive.md", ["plans"]], ["plans", ["plans"]]]
        app.wait_for(lambda: app.script(tree) in (want, want + [["q3.md", []]]), message="the tree's matches", timeout=10)
        # A content hit inside the matching subfolder stays in the tree; the other one is listed apart.
        self.assertEqual(app.script(GROUP_LABEL, "content"), "Matches in content · 1")
        app.find('[data-testid="search-group-content"] button[aria-expanded="false"]').click()
        self.assertEqual(app.script(ROW_NAMES, "content"), ["roadmap.md"])
        if app.script(tree) == want:
            app.find(f'[data-tree-key="{folder}:plans"] button[aria-label="Expand plans"]').click()
        app.wait_for(lambda: app.script(tree) == want + [["q3.md", []]], message="q3.md under plans", timeout=10)
        # A folder the search opened can be closed during it.
        app.find(f'[data-tree-key="{folder}:old"] button[aria-label="Collapse old"]').click()
        app.wait_for(lambda: ["plans-archive.md", ["plans"]] not in app.script(tree), message="old closed", timeout=10)
        # Clearing the box brings the whole tree back.
        self.type_query("")
        app.wait_for(lambda: ["delta.md", []] in app.script(tree), message="the whole tree again", timeout=10)

        for name in ["alpha.md", "gamma.md"]:
            app.script(f"document.querySelector('[data-testid=\"folder-tree\"] a[title=\"{name}\"]').parentElement"
                       ".querySelector('[aria-label=\"Add to Favorites\"]').click(); return true")
        app.script("[...document.querySelectorAll('[role=\"tab\"]')].find((t) => t.textContent.trim() === 'Favorites').click(); return true")
        favourites = "return [...document.querySelectorAll('[data-testid=\"favorites-list\"] [data-list-id] .name')].map((n) => n.textContent).sort()"
        app.wait_for(lambda: app.script(favourites) == ["alpha.md", "gamma.md"], message="both starred", timeout=10)
        self.type_query("gam")
        # The list follows the typed text before the search answers.
        app.wait_for(lambda: app.script(favourites) == ["gamma.md"], message="favourites filtered", timeout=2)
        self.type_query("@yaml")
        app.wait_for(lambda: app.script(favourites) == [], message="nothing with a kind filter", timeout=2)
        self.assertEqual(app.script("return document.querySelector('[data-testid=\"favorites-list\"] .empty')?.textContent.trim()"),
                         "No files match your search")


class SearchPagingTest(PellimarTestCase):
    launch_mode = "manual"
    home_files = {f"Many/note-{i:03}.md": f"# Note {i}\n\nThe word sandpiper appears here.\n" for i in range(130)}

    def test_content_rows_page_by_sixty_as_the_list_scrolls(self):
        app = self.launch_with_folder_answers(["Many"])
        self.click_add_folder(app)
        app.wait_for_script("return !!document.querySelector('[data-folder-id]')", timeout=20, message="the folder listed")
        app.find('[data-testid="search-input"]').send_keys("appears here")
        app.wait_for_script(SETTLED, "appears here", timeout=20, message="the results")
        self.assertEqual(app.script(GROUP_LABEL, "content"), "Matches in content · 130")
        app.find('[data-testid="search-group-content"] button[aria-expanded="false"]').click()
        rows = "return document.querySelectorAll('[data-testid=\"search-group-content\"] [data-testid=\"search-row\"]').length"
        counts = [app.wait_for(lambda: app.script(rows), message="the first rows")]
        # The rows scroll in a box of their own, one a wheel can move, and the folder tree stays in the
        # window below it (the sidebar itself does not scroll: rows past its end could not be reached).
        layout = app.script("""const box = document.querySelector('[data-testid="search-results"]');
const tree = document.querySelector('[data-testid="folder-tree"]').getBoundingClientRect();
return {overflow: getComputedStyle(box).overflowY, scrolls: box.scrollHeight > box.clientHeight,
        treeTop: tree.top, treeBottom: tree.bottom, window: window.innerHeight};""")
        self.assertIn(layout["overflow"], ("auto", "scroll"))
        self.assertTrue(layout["scrolls"], layout)
        self.assertLess(layout["treeTop"], layout["window"] - 50, layout)
        for _ in range(2):
            # Scrolled down to the end of the group's rows.
            app.script("const box = document.querySelector('[data-testid=\"search-results\"]');"
                       "box.scrollTop = box.scrollHeight; return true")
            before = counts[-1]
            counts.append(app.wait_for(lambda: (lambda n: n if n > before else None)(app.script(rows)), timeout=10,
                                       message="the next page of rows"))
        self.assertEqual(counts, [60, 120, 130])


if __name__ == "__main__":
    unittest.main()
