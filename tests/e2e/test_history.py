"""Version history in the window: a note in a git folder lists its commits
newest first with "Uncommitted" first on a dirty tree; a note git never saw
lists the device's snapshots; two versions compare with the changed word
struck through before the new one; an older version previews read-only under
its banner and its tasks cannot be ticked."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402
from test_git import GIT_ENV, git  # noqa: E402,F401

V1 = "# Plan\n\nWe meet on Monday at noon.\n\n- [ ] book a room\n"
V2 = "# Plan\n\nWe meet on Tuesday at noon.\n\n- [ ] book a room\n"
V3 = V2 + "\nBring the slides.\n"
DIRTY = V3 + "\nA line nobody committed.\n"


JOURNAL = "# Journal\n\nCafé crème, never committed.\n"

# Makes the page's database one of the version before the snapshot summary index: the same stores and records, no
# such index, and no `size` on the snapshots (earlier versions did not always write it). The page's own connection
# closes when the database is deleted under it.
MAKE_OLDER_DATABASE = r"""
    const [name, version, dropIndex, done] = arguments;
    const fail = (e) => done({error: String(e)});
    const first = indexedDB.open(name);
    first.onerror = () => fail(first.error);
    first.onsuccess = () => {
      const db = first.result;
      const names = [...db.objectStoreNames];
      const tx = db.transaction(names, 'readonly');
      const layout = {}, rows = {};
      for (const n of names) {
        const s = tx.objectStore(n);
        layout[n] = {keyPath: s.keyPath, autoIncrement: s.autoIncrement,
                     indexes: [...s.indexNames].filter((i) => i !== dropIndex)
                       .map((i) => ({name: i, keyPath: s.index(i).keyPath, unique: s.index(i).unique}))};
        const all = s.getAll();
        all.onsuccess = () => { rows[n] = all.result; };
      }
      tx.onabort = () => fail(tx.error);
      tx.oncomplete = () => {
        db.close();
        // The page may open the database again between the delete and the older open (its next
        // read comes at any time): the newer database it made is deleted and the older one made again.
        const attempt = (tries) => {
          const gone = indexedDB.deleteDatabase(name);
          gone.onerror = () => fail(gone.error);
          gone.onsuccess = () => {
            const old = indexedDB.open(name, version);
            old.onerror = () => {
              if (old.error && old.error.name === 'VersionError' && tries < 5) attempt(tries + 1);
              else fail(old.error);
            };
            old.onupgradeneeded = () => {
              for (const n of names) {
                const s = old.result.createObjectStore(n, {keyPath: layout[n].keyPath, autoIncrement: layout[n].autoIncrement});
                for (const i of layout[n].indexes) s.createIndex(i.name, i.keyPath, {unique: i.unique});
              }
            };
            old.onsuccess = () => {
              const w = old.result.transaction(names, 'readwrite');
              for (const n of names) for (const r of rows[n]) {
                if (n === 'file-snapshots') delete r.size;
                w.objectStore(n).put(r);
              }
              w.onabort = () => fail(w.error);
              w.oncomplete = () => { old.result.close(); done({ok: true, snapshots: rows['file-snapshots'].length}); };
            };
          };
        };
        attempt(0);
      };
    };"""

SNAPSHOT_STORE = r"""
    const [name, done] = arguments;
    const request = indexedDB.open(name);
    request.onerror = () => done({error: String(request.error)});
    request.onsuccess = () => {
      const db = request.result;
      const store = db.transaction('file-snapshots', 'readonly').objectStore('file-snapshots');
      const all = store.getAll();
      all.onsuccess = () => {
        const answer = {version: db.version, indexes: [...store.indexNames].sort(),
                        sizes: all.result.map((r) => [r.size ?? null, new TextEncoder().encode(r.content).length])};
        db.close();
        done(answer);
      };
    };"""


RAIL_ITEMS = """
const rail = document.querySelector('[data-testid="version-rail"]');
if (!rail) return null;
return [...rail.querySelectorAll('[data-testid="history-items"] button')].map((b) =>
    b.dataset.testid === 'history-uncommitted' ? 'Uncommitted' : b.textContent.trim());
"""


_SCROLL_TREE = """
for (const v of document.querySelectorAll('[data-testid="folder-sidebar"] .viewport')) {
  const end = v.scrollTop + v.clientHeight >= v.scrollHeight - 1;
  v.scrollTop = end ? 0 : v.scrollTop + Math.max(1, v.clientHeight - 20);
}
return false;
"""


class HistoryTest(PellimarTestCase):
    launch_mode = "manual"

    @classmethod
    def prepare_home(cls, home):
        repo = home / "Notes"
        repo.mkdir()
        git(repo, "init", "-q", "-b", "main")
        (repo / "sub").mkdir()
        for text, message in ((V1, "first plan"), (V2, "move to Tuesday"), (V3, "slides")):
            (repo / "sub" / "plan.md").write_text(text)
            git(repo, "add", "sub/plan.md")
            git(repo, "commit", "-q", "-m", message)
        (repo / "sub" / "plan.md").write_text(DIRTY)
        (repo / "loose.md").write_text("# Loose\n\nNever committed.\n")
        (repo / "journal.md").write_text(JOURNAL)
        long_text = "---\ntitle: Long\n---\n# Long\n\n" + "\n\n".join(f"Paragraph {i} of a long note that needs scrolling." for i in range(300)) + "\n"
        early = long_text.replace("Paragraph 5 ", "Paragraph five ")
        for text, message in ((long_text, "long"), (early, "early edit")):
            (repo / "long.md").write_text(text)
            git(repo, "add", "long.md")
            git(repo, "commit", "-q", "-m", message)
        (repo / "long.md").write_text(early.replace("Paragraph 280 ", "Paragraph two-eighty ").replace("title: Long\n", "title: Long\nstatus: draft\n"))
        for text, message in (("title: Tasks\nstatus: open\n", "tasks"), ("title: Tasks\nstatus: open\nowner: sam\n", "owner")):
            (repo / "tasks.yaml").write_text(text)
            git(repo, "add", "tasks.yaml")
            git(repo, "commit", "-q", "-m", message)
        for text, message in (("# Clean\n\nFirst words.\n", "clean one"), ("# Clean\n\nFirst words, then more.\n", "clean two")):
            (repo / "clean.md").write_text(text)
            git(repo, "add", "clean.md")
            git(repo, "commit", "-q", "-m", message)

    def reveal(self, app, name):
        # Opens every collapsed folder of the tree until the note shows, scrolling the
        # windowed tree (it draws only the rows in view).
        expand = ("document.querySelectorAll('[data-testid=\"folder-sidebar\"] [role=\"treeitem\"][aria-expanded=\"false\"]')"
                  ".forEach((row) => { const b = row.querySelector('button.dir-name, button.folder-name, [data-tree-key]'); if (b) b.click(); });")
        app.wait_for(lambda: app.script(expand + " return true;") and app.script(
            "return !!document.querySelector(`a[title=\"${arguments[0]}\"]`)", name) or app.script(_SCROLL_TREE),
            timeout=20, message=f"{name} in the sidebar")

    def open_note(self, app, name, text):
        app.find(f'[data-testid="folder-sidebar"] [data-folder-id] a[title="{name}"]').click()
        app.wait_for_script(
            "const b = document.querySelector('[data-testid=\"reading-body\"]'); return !!b && b.textContent.includes(arguments[0])",
            text, timeout=20, message=f"the reading view showing {text!r}")

    def open_rail(self, app):
        if app.script("return !!document.querySelector('[data-testid=\"history-open\"]')"):
            app.find('[data-testid="history-open"]').click()
        app.wait_for_script("return !!document.querySelector('[data-testid=\"version-rail\"]')", message="the version rail")

    def rail_items(self, app, expected):
        app.wait_for(lambda: app.script(RAIL_ITEMS) == expected, timeout=15,
                     message=f"the rail listing {expected} (it shows {app.script(RAIL_ITEMS)})")

    def open_plan_with_its_rail(self):
        app = self.launch_with_folder_answers(["Notes"])
        self.click_add_folder(app)
        self.reveal(app, "sub/plan.md")
        self.open_note(app, "sub/plan.md", "A line nobody committed.")
        self.open_rail(app)
        self.rail_items(app, ["Uncommitted", "3", "2", "1"])
        return app

    def test_git_history_compare_and_preview(self):
        app = self.open_plan_with_its_rail()
        self.assertEqual(app.script("return document.querySelector('[data-testid=\"version-rail\"]').dataset.engine"), "git")
        titles = app.script("return [...document.querySelectorAll('[data-version-item]')].map((b) => b.title)")
        self.assertTrue(titles[0].startswith("slides · "), titles)
        self.assertTrue(titles[2].startswith("first plan · "), titles)

        # Version 2 against version 1: the changed word, rendered.
        second = app.script("return [...document.querySelectorAll('[data-version-item]')][1].dataset.versionItem")
        app.script("[...document.querySelectorAll('[data-version-item]')][1].click()")
        app.wait_for_script("return !!document.querySelector('[data-testid=\"version-preview-banner\"]')", message="the preview banner")
        self.assertEqual(app.find('[data-testid="version-preview-banner"] span').text(),
                         "Viewing version 2 — not the live document.")
        app.wait_for_script("return document.querySelector('[data-testid=\"reading-body\"]').textContent.includes('Tuesday')"
                            " && !document.querySelector('[data-testid=\"reading-body\"]').textContent.includes('slides')",
                            message="version 2 in the reading view")
        # A previewed version cannot tick its tasks: the file stays as it was.
        before = (app.home / "Notes" / "sub" / "plan.md").read_text()
        app.find('[data-testid="reading-body"] input[type="checkbox"]').click()
        app.async_script("const done = arguments[arguments.length - 1]; setTimeout(done, 1200);")
        self.assertEqual((app.home / "Notes" / "sub" / "plan.md").read_text(), before)
        self.assertFalse(app.script("return document.querySelector('[data-testid=\"reading-body\"] input[type=\"checkbox\"]').checked"))

        app.find('[data-testid="history-compare"]').click()
        app.wait_for_script("return !!document.querySelector('[data-testid=\"diff-view\"]')", message="the diff dialog")
        app.script("const b = document.querySelector('[data-layout-choice=\"unified-render\"]'); b && b.click()")
        app.wait_for_script("return !!document.querySelector('[data-testid=\"diff-rendered\"] span.diff-insert')",
                            timeout=15, message="the rendered diff marks")
        pressed = app.script("return [...document.querySelectorAll('[data-testid=\"diff-to-chips\"] [aria-pressed=\"true\"]')].map((b) => b.dataset.chip)")
        self.assertEqual(pressed, [second])
        marks = app.script("""
            return [...document.querySelectorAll('[data-testid="diff-rendered"] .diff-insert, [data-testid="diff-rendered"] .diff-delete')]
                .map((el) => el.tagName.toLowerCase() + '.' + el.className + ':' + el.textContent);""")
        self.assertEqual(marks, ["del.diff-delete:Monday", "span.diff-insert:Tuesday"])
        self.assertIn("+1 additions", app.find('[data-testid="diff-counts"]').text())

        # Side by side, then back to the live note.
        app.find('[data-layout-choice="side-by-side"]').click()
        app.wait_for_script("return !!document.querySelector('[data-testid=\"diff-side\"] tr[data-kind=\"changed\"]')", message="the two columns")
        app.find('[data-diff-close]').click()
        app.wait_for_script("return !document.querySelector('[data-testid=\"diff-view\"]')", message="the dialog closed")
        app.find('[data-testid="version-preview-back"]').click()
        app.wait_for_script("return !document.querySelector('[data-testid=\"version-preview-banner\"]')"
                            " && document.querySelector('[data-testid=\"reading-body\"]').textContent.includes('A line nobody committed.')",
                            message="the live note again")

        # The uncommitted line is the note's last change.
        app.wait_for_script("return [...document.querySelectorAll('[data-testid=\"reading-body\"] .diff-insert')].map((e) => e.textContent).join('|') === 'A line nobody committed.'",
                            timeout=15, message="the last change highlighted")

        # Editing starts on the live text: a preview is left first.
        app.script("[...document.querySelectorAll('[data-version-item]')][2].click()")
        app.wait_for_script("return !!document.querySelector('[data-testid=\"version-preview-banner\"]')", message="version 1 previewed")
        self.assertEqual(app.find('[data-testid="version-preview-banner"] span').text(), "Viewing version 1 — not the live document.")
        app.find('[data-testid="mode-toggle"]').click()
        app.wait_for_script("return !document.querySelector('[data-testid=\"version-preview-banner\"]')", message="the preview left")
        app.wait_for_script("return document.querySelector('[data-testid=\"local-editor-page\"]').dataset.mode === 'editing'"
                            " && document.querySelector('[data-testid=\"editor-content\"]').textContent.includes('A line nobody committed.')",
                            message="the live text in the editor")
        self.assertEqual((app.home / "Notes" / "sub" / "plan.md").read_text(), DIRTY)

        # A note git never saw has the device's history: no versions yet.
        self.open_note(app, "loose.md", "Never committed.")
        app.wait_for(lambda: app.script("const r = document.querySelector('[data-testid=\"version-rail\"]'); return r ? r.dataset.engine : null") == "snapshot"
                     or app.script("return !!document.querySelector('[data-testid=\"history-open\"]')"),
                     timeout=15, message="the snapshot rail")

    def test_a_preview_is_searched_again_and_a_data_file_has_the_rail(self):
        app = self.open_plan_with_its_rail()
        app.find('[data-testid="open-find"]').click()
        app.find('[data-testid="find-input"]').send_keys("Monday")
        app.wait_for(lambda: app.find('[data-testid="find-count"]').text() == "No results", timeout=10, message="no Monday in the live note")
        # Version 1 still says Monday: the find runs over it and goes to the match.
        app.script("[...document.querySelectorAll('[data-version-item]')][2].click()")
        app.wait_for(lambda: app.find('[data-testid="find-count"]').text() == "1/1", timeout=10, message="the match in version 1")
        self.assertEqual(app.script("return document.querySelector('[data-testid=\"reading-body\"] mark.search-highlight').textContent"), "Monday")
        app.find('[data-testid="version-preview-back"]').click()
        app.wait_for(lambda: app.find('[data-testid="find-count"]').text() == "No results", timeout=10, message="the live note searched again")
        app.find('[data-testid="find-close"]').click()

        # A data file: its last commit's added line is marked in the viewer, and an older version previews in it.
        app.find('[data-testid="folder-sidebar"] [data-folder-id] a[title="tasks.yaml"]').click()
        app.wait_for_script("return !!document.querySelector('[data-testid=\"read-only-text\"]')", timeout=20, message="the data viewer")
        # The coloured viewer has the line in several tokens: each piece is marked.
        app.wait_for_script("return [...document.querySelectorAll('[data-testid=\"read-only-text\"][data-version-highlight] .diff-insert')]"
                            ".map((e) => e.textContent).join('') === 'owner: sam'", timeout=20, message="the added line marked")
        self.open_rail(app)
        self.rail_items(app, ["2", "1"])
        app.script("[...document.querySelectorAll('[data-version-item]')][1].click()")
        app.wait_for_script("return !!document.querySelector('[data-testid=\"version-preview-banner\"]')", message="the preview banner")
        self.assertEqual(app.find('[data-testid="version-preview-banner"] span').text(), "Viewing version 1 — not the live document.")
        app.wait_for_script("return !document.querySelector('[data-testid=\"read-only-text\"]').textContent.includes('owner')",
                            message="version 1 in the viewer")
        app.find('[data-testid="history-compare"]').click()
        app.wait_for_script("return !!document.querySelector('[data-testid=\"diff-view\"]')", message="the diff dialog")
        self.assertFalse(app.script("return !!document.querySelector('[data-layout-choice=\"unified-render\"]')"))
        app.find('[data-diff-close]').click()
        app.find('[data-testid="version-preview-back"]').click()
        app.wait_for_script("return document.querySelector('[data-testid=\"read-only-text\"]').textContent.includes('owner: sam')",
                            message="the live file again")
        self.assertEqual((app.home / "Notes" / "tasks.yaml").read_text(), "title: Tasks\nstatus: open\nowner: sam\n")

    def test_last_changes_have_a_marker_on_the_scrollbar(self):
        app = self.launch_with_folder_answers(["Notes"])
        self.click_add_folder(app)
        self.reveal(app, "long.md")
        self.open_note(app, "long.md", "Paragraph 299")
        app.wait_for_script("return [...document.querySelectorAll('[data-version-highlight] .diff-insert')]"
                            ".map((e) => e.textContent).join('|') === 'two-eighty'",
                            timeout=20, message="the uncommitted word highlighted")
        app.find('.frontmatter-toggle').click()
        app.wait_for_script("return [...document.querySelectorAll('.frontmatter-yaml .diff-insert')].map((e) => e.textContent).join('|') === 'status: draft'",
                            message="the new front matter line marked")
        marker = '[data-testid="version-highlight-scrollbar-overlay"] button'
        app.wait_for_script("return !!document.querySelector(arguments[0])", marker, timeout=10, message="the scrollbar marker")
        self.assertEqual(app.find(marker).attribute("aria-label"), "Jump to last change")
        self.assertEqual(app.script("return document.querySelector('.editor-scroll').scrollTop"), 0)
        app.find(marker).click()
        app.wait_for_script(
            "const s = document.querySelector('.editor-scroll').getBoundingClientRect();"
            "const m = document.querySelector('[data-version-highlight] .diff-insert').getBoundingClientRect();"
            "return m.top >= s.top && m.bottom <= s.bottom;", message="the change scrolled into view")

    def test_a_saved_edit_shows_up_as_uncommitted(self):
        app = self.launch_with_folder_answers(["Notes"])
        self.click_add_folder(app)
        self.reveal(app, "clean.md")
        self.open_note(app, "clean.md", "then more")
        self.open_rail(app)
        self.rail_items(app, ["2", "1"])
        app.find('[data-testid="mode-toggle"]').click()
        app.wait_for_script("return !!document.querySelector('[data-testid=\"editor-content\"] p')", message="the editor")
        app.caret_at_paragraph_end("then more")
        app.find('[data-testid="editor-content"]').send_keys(" Typed.")
        path = app.home / "Notes" / "clean.md"
        app.wait_for(lambda: "Typed." in path.read_text(), timeout=10, message="the autosave")
        self.rail_items(app, ["Uncommitted", "2", "1"])

    def launch_on_note(self, name, text):
        """Launches, adds the Notes folder and opens `name` in reading mode, showing `text`."""
        app = self.launch_with_folder_answers(["Notes"])
        self.click_add_folder(app)
        self.reveal(app, name)
        self.open_note(app, name, text)
        return app

    def test_a_note_never_committed_lists_its_snapshots(self):
        app = self.launch_on_note("loose.md", "Never committed.")
        # Another program changes the open note twice: each text it replaced becomes a snapshot.
        path = app.home / "Notes" / "loose.md"
        for n in (1, 2):
            path.write_text(f"# Loose\n\nNever committed.\n\nOutside edit {n}.\n")
            app.wait_for_script("return document.querySelector('[data-testid=\"reading-body\"]').textContent.includes(arguments[0])",
                                f"Outside edit {n}.", timeout=20, message=f"outside edit {n} adopted")
        self.snapshot_rail(app, lambda n: n >= 1, "the snapshots listed")
        titles = app.script("return [...document.querySelectorAll('[data-version-item]')].map((b) => b.title)")
        self.assertTrue(all(t.startswith("Before external change · ") for t in titles), titles)
        current = app.find('[data-testid="history-current"]').text()
        self.assertEqual(int(current), len(titles) + 1)

        # Deleting the previewed snapshot takes it off the device and leaves the file as it is.
        on_disk = path.read_text()
        count = len(titles)
        app.find('[data-version-item]').click()
        app.wait_for_script("return !!document.querySelector('[data-testid=\"version-preview-banner\"]')", message="the snapshot previewed")
        app.find('[data-testid="history-delete"]').click()
        app.wait_for_script("return document.querySelector('.confirm-title')?.textContent === 'Delete Version'", message="the delete question")
        app.find('.confirm-button--danger').click()
        app.wait_for(lambda: len(app.script("return [...document.querySelectorAll('[data-version-item]')]")) == count - 1,
                      timeout=10, message="one version fewer")
        if count == 1:
            app.wait_for_script("return !document.querySelector('[data-testid=\"version-preview-banner\"]')", message="the live note again")
        self.assertEqual(path.read_text(), on_disk)

    def type_and_save(self, app, after, typed, path):
        app.find('[data-testid="mode-toggle"]').click()
        app.wait_for_script("return !!document.querySelector('[data-testid=\"editor-content\"] p')", message="the editor")
        app.caret_at_paragraph_end(after)
        app.find('[data-testid="editor-content"]').send_keys(typed)
        app.wait_for(lambda: typed in path.read_text(), timeout=15, message="the autosave")
        app.find('[data-testid="mode-toggle"]').click()
        app.wait_for_script("return !!document.querySelector('[data-testid=\"reading-body\"]')", message="the reading view")

    def snapshot_rail(self, app, enough, message):
        """Opens the rail and waits for the snapshot engine and for `enough`(number of items listed)."""
        self.open_rail(app)
        app.wait_for(lambda: app.script("return document.querySelector('[data-testid=\"version-rail\"]')?.dataset.engine") == "snapshot",
                     timeout=15, message="the snapshot engine")
        app.wait_for(lambda: enough(len(app.script("return [...document.querySelectorAll('[data-version-item]')]"))), timeout=15,
                     message=message)

    def snapshot_titles(self, app, count):
        self.snapshot_rail(app, lambda n: n == count, f"{count} snapshots listed")
        # Each entry as its id, why it was kept and its size (the time between them says "ago" and moves on).
        return app.script("return [...document.querySelectorAll('[data-version-item]')].map((b) => {"
                          " const parts = b.title.split(' · '); return [b.dataset.versionItem, parts[0], parts[parts.length - 1]]; })")

    def test_saved_snapshots_stay_listed_after_a_relaunch_on_an_older_database(self):
        app = self.launch_on_note("journal.md", "never committed")
        path = app.home / "Notes" / "journal.md"
        # A save keeps the text it replaced; an outside change after it keeps the saved text.
        self.type_and_save(app, "never committed", " Typed.", path)
        path.write_text(path.read_text() + "\nOutside line.\n")
        app.wait_for_script("return document.querySelector('[data-testid=\"reading-body\"]').textContent.includes('Outside line.')",
                            timeout=20, message="the outside change adopted")
        titles = self.snapshot_titles(app, 2)
        self.assertEqual([reason for _, reason, _ in titles], ["Before external change", "Before save"], titles)
        self.assertEqual(titles[1][2], f"{len(JOURNAL.encode())} B", titles)

        made = app.async_script(MAKE_OLDER_DATABASE, "pellimar-local-files", 9, "fileId_timestamp_size_source")
        self.assertEqual(made, {"ok": True, "snapshots": 2})
        app.relaunch()

        self.reveal(app, "journal.md")
        self.open_note(app, "journal.md", "Outside line.")
        self.assertEqual(self.snapshot_titles(app, 2), titles)
        store = app.async_script(SNAPSHOT_STORE, "pellimar-local-files")
        self.assertGreater(store["version"], 9, store)
        self.assertIn("fileId_timestamp_size_source", store["indexes"], store)
        # The upgrade gave each record its size in UTF-8 bytes (the first text holds two-byte letters).
        self.assertEqual(sorted(size for size, _ in store["sizes"]), sorted(length for _, length in store["sizes"]), store)
        self.assertIn(len(JOURNAL.encode()), [size for size, _ in store["sizes"]], store)

        # A save on the upgraded database adds its entry and keeps the ones before it.
        self.type_and_save(app, "Outside line.", " Again.", path)
        self.assertEqual(self.snapshot_titles(app, 3)[1:], titles)


if __name__ == "__main__":
    unittest.main()
