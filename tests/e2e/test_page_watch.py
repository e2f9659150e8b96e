"""Other programs changing a watched folder while the window is open: a save
of another note gives one scoped refresh and the program's own save none; a
clean open note takes a rewrite in place, keeping the reader's place, with
nothing written back; unsaved typing is merged with a change elsewhere in the
note and saved, and kept beside a change of the same line; a deleted open
note is marked missing with its text kept, listed as missing, and Restore
writes it back; the root .gitignore and a burst of 5000 new notes each give
one full refresh."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

README = "# Notes\n\nFirst paragraph here.\n\nSecond paragraph stays.\n\nLast paragraph here.\n"
LONG = "# Long\n\n" + "".join(f"Paragraph number {i} of the long note.\n\n" for i in range(120)) + "The very end.\n"

MODE = "const p = document.querySelector('[data-testid=\"local-editor-page\"]'); return p ? p.dataset.mode : null"
REFRESHES = "return window.__plWatchRefreshes || []"
CONFLICTS = "return document.querySelectorAll('[data-testid=\"external-conflict\"]').length"
TOASTS = "return [...document.querySelectorAll('.toast-message')].map((t) => t.textContent)"
SCROLL = "const s = document.querySelector('.editor-scroll'); return s ? Math.round(s.scrollTop) : null"


class PageWatchTest(PellimarTestCase):
    launch_mode = "manual"
    home_files = {"Notes/README.md": README, "Notes/notes.md": "# Notes file\n\nFirst.\n", "Notes/long.md": LONG,
                  "Notes/docs/a.md": "# A\n", "Notes/docs.md": "# Docs\n"}

    def open_folder(self):
        app = self.launch_with_folder_answers(["Notes"])
        self.click_add_folder(app, timeout=15)
        self.wait_for_text(app, "First paragraph here.")
        # The folder's watch and the follow-up rescan of a new folder settle first.
        self.settle(app, 2.5)
        return app

    def wait_for_text(self, app, text, timeout=20, selector="reading-body"):
        app.wait_for_script(
            "const b = document.querySelector(`[data-testid=\"${arguments[1]}\"]`); return !!b && b.textContent.includes(arguments[0])",
            text, selector, timeout=timeout, message=f"{selector} showing {text!r}")

    def settle(self, app, seconds=1.5):
        app.async_script("const done = arguments[arguments.length - 1]; setTimeout(done, arguments[0]);", int(seconds * 1000))

    def open_in_sidebar(self, app, name):
        app.find(f'[data-testid="folder-sidebar"] [data-folder-id] a[title="{name}"]').click()

    def write_outside(self, app, rel, text):
        path = app.home / rel
        stat = path.stat()
        path.write_text(text)
        os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 1_000_000_000))

    def type_at_paragraph(self, app, containing, text):
        if app.script(MODE) != "editing":
            app.find('[data-testid="mode-toggle"]').click()
            app.wait_for(lambda: app.script(MODE) == "editing", message="editing mode")
        app.caret_at_paragraph_end(containing)
        app.find('[data-testid="editor-content"]').send_keys(text)
        app.wait_for(lambda: app.find('[data-testid="save-state"]').text() in ("Unsaved", "Saving..."), message="the typed text")

    def refreshes_since(self, app, count):
        return app.script(REFRESHES)[count:]

    def test_an_outside_save_gives_one_scoped_refresh_and_the_own_save_none(self):
        app = self.open_folder()
        before = len(app.script(REFRESHES))
        self.write_outside(app, "Notes/notes.md", "# Notes file\n\nChanged by another program.\n")
        written = time.monotonic()
        app.wait_for(lambda: self.refreshes_since(app, before), timeout=5, message="a refresh after the outside save")
        took = time.monotonic() - written
        self.settle(app, 2.5)
        seen = self.refreshes_since(app, before)
        self.assertEqual([(r["kind"], r["paths"]) for r in seen], [("scoped", 1)], seen)
        # The host's batch window plus the page's quiet spell: about a second.
        self.assertLess(took, 3.0)
        # The listed note carries the new text.
        self.open_in_sidebar(app, "notes.md")
        self.wait_for_text(app, "Changed by another program.")

        # The program's own save of the same file comes back from the watcher and is dropped.
        self.type_at_paragraph(app, "Changed by another program.", " Mine")
        app.wait_for(lambda: "Mine" in (app.home / "Notes" / "notes.md").read_text(), timeout=8, message="the autosave")
        mark = len(app.script(REFRESHES))
        self.settle(app, 3)
        self.assertEqual(self.refreshes_since(app, mark), [])

    def test_a_clean_open_note_takes_an_outside_rewrite_in_place(self):
        app = self.open_folder()
        self.open_in_sidebar(app, "long.md")
        self.wait_for_text(app, "The very end.")
        app.script("document.querySelector('.editor-scroll').scrollTop = 1500; return true")
        self.settle(app, 0.5)
        top = app.script(SCROLL)
        self.assertGreater(top, 1000)
        path = app.home / "Notes" / "long.md"
        self.write_outside(app, "Notes/long.md", LONG.replace("The very end.", "A new ending from elsewhere."))
        written = path.stat().st_mtime_ns
        self.wait_for_text(app, "A new ending from elsewhere.", timeout=6)
        app.wait_for(lambda: "File updated externally" in app.script(TOASTS), timeout=3, message="the notice")
        self.settle(app, 1.5)
        self.assertLessEqual(abs(app.script(SCROLL) - top), 4, "the reader's place is kept")
        self.assertEqual(app.script(CONFLICTS), 0)
        self.assertEqual(path.stat().st_mtime_ns, written, "nothing written back")

    def test_unsaved_typing_is_merged_with_a_change_elsewhere_and_kept_beside_one_of_the_same_line(self):
        app = self.open_folder()
        path = app.home / "Notes" / "README.md"
        # Autosave waits a second after typing; the outside change lands inside that second.
        self.type_at_paragraph(app, "First paragraph here.", " Mine")
        self.write_outside(app, "Notes/README.md", README.replace("Last paragraph here.", "Last paragraph, theirs."))
        app.wait_for(lambda: "Mine" in path.read_text(), timeout=10, message="the merged save")
        self.settle(app, 1.5)
        self.assertEqual(path.read_text(), README.replace("First paragraph here.", "First paragraph here. Mine").replace("Last paragraph here.", "Last paragraph, theirs."))
        self.assertEqual(app.script(CONFLICTS), 0)
        self.assertIn("Last paragraph, theirs.", app.find('[data-testid="editor-content"]').text())

        # The same line changed on both sides: both texts stay, the user is asked.
        self.type_at_paragraph(app, "Second paragraph stays.", " Again mine")
        theirs = path.read_text().replace("Second paragraph stays.", "Second paragraph, theirs.")
        self.write_outside(app, "Notes/README.md", theirs)
        app.wait_for(lambda: app.script(CONFLICTS) == 1, timeout=10, message="the conflict notice")
        self.settle(app, 2)
        self.assertEqual(path.read_text(), theirs)
        self.assertIn("Again mine", app.find('[data-testid="editor-content"]').text())

    def test_a_deleted_open_note_is_missing_with_its_text_and_restore_writes_it_back(self):
        app = self.open_folder()
        path = app.home / "Notes" / "README.md"
        path.unlink()
        app.wait_for_script("return !!document.querySelector('[data-testid=\"missing-file\"]')", timeout=8, message="the missing banner")
        self.assertIn("First paragraph here.", app.find('[data-testid="reading-body"]').text())
        app.wait_for_script(
            "const a = document.querySelector('[data-folder-id] a[title=\"README.md\"]'); return !!a && !!a.querySelector('[data-testid=\"file-missing\"]')",
            timeout=6, message="the row marked missing")
        app.find('[data-testid="missing-restore"]').click()
        app.wait_for(lambda: path.exists(), timeout=6, message="the restored file")
        self.assertEqual(path.read_text(), README)
        app.wait_for_script("return !document.querySelector('[data-testid=\"missing-file\"]')", timeout=6, message="the banner gone")

    def test_the_root_gitignore_and_a_burst_of_5000_notes_each_give_one_full_refresh(self):
        app = self.open_folder()
        before = len(app.script(REFRESHES))
        (app.home / "Notes" / ".gitignore").write_text("drafts/\n")
        app.wait_for(lambda: self.refreshes_since(app, before), timeout=6, message="the rules refresh")
        self.settle(app, 2.5)
        self.assertEqual([(r["kind"], r.get("reason")) for r in self.refreshes_since(app, before)], [("full", "rules")])

        before = len(app.script(REFRESHES))
        bulk = app.home / "Notes" / "bulk"
        bulk.mkdir()
        for i in range(5000):
            (bulk / f"n{i:04}.md").write_text(f"# Note {i}\n")
        app.wait_for(lambda: self.refreshes_since(app, before), timeout=10, message="the burst's refresh")
        self.settle(app, 3)
        seen = self.refreshes_since(app, before)
        self.assertEqual([(r["kind"], r.get("reason")) for r in seen], [("full", "cap")], seen)
        app.reveal_in_sidebar('[data-tree-key$=":bulk"]', timeout=10, message="the new folder listed")
        self.assertEqual(app.script("return document.querySelectorAll('[data-testid=\"folder-sidebar\"] [data-tree-key$=\":bulk\"]').length"), 1)

    def test_exclude_settings_refuse_wildcard_only_rules_and_hide_what_a_rule_covers(self):
        app = self.open_folder()
        row = lambda name: f'[data-folder-id] a[title="{name}"]'
        app.find('[data-tree-key$=":docs"]').click()
        app.wait_for_script(f"return !!document.querySelector('{row('docs/a.md')}')", timeout=5, message="docs/a.md listed")
        app.find('[data-testid="exclude-settings-open"]').click()
        box = app.find('[data-testid="exclude-input"]')
        for rule in ("**", "/", "*/?"):
            app.script("const i = document.querySelector('[data-testid=\"exclude-input\"]'); i.value = ''; i.dispatchEvent(new Event('input')); return true")
            box.send_keys(rule)
            app.find('[data-testid="exclude-add"]').click()
            app.wait_for_script("const e = document.querySelector('[data-testid=\"exclude-error\"]'); return e && e.textContent",
                                timeout=3, message=f"the refusal of {rule!r}")
            self.assertEqual(app.find('[data-testid="exclude-error"]').text(),
                             "Include a literal character in the rule; wildcard-only rules would exclude everything.")
        app.script("const i = document.querySelector('[data-testid=\"exclude-input\"]'); i.value = ''; i.dispatchEvent(new Event('input')); return true")
        box.send_keys("docs")
        app.find('[data-testid="exclude-add"]').click()
        app.wait_for_script(f"return !document.querySelector('{row('docs/a.md')}')", timeout=6, message="docs/a.md hidden")
        self.assertTrue(app.script(f"return !!document.querySelector('{row('docs.md')}')"))
        self.assertTrue((app.home / "Notes" / "docs" / "a.md").exists(), "nothing on disk changes")


if __name__ == "__main__":
    unittest.main()
