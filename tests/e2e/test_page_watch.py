"""Other programs changing a watched folder while the window is open: a save
of another note gives one scoped refresh and the program's own save none; a
clean open note takes a rewrite in place, keeping the reader's place, with
nothing written back; unsaved typing is merged with a change elsewhere in the
note and saved, and kept beside a change of the same line; a deleted open
note is marked missing with its text kept, listed as missing, and Restore
writes it back; the root .gitignore and a burst of 5000 new notes each give
one full refresh."""

import os
import struct
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

README = "# Notes\n\nFirst paragraph here.\n\nSecond paragraph stays.\n\nLast paragraph here.\n"
LONG = "# Long\n\n" + "".join(f"Paragraph number {i} of the long note.\n\n" for i in range(120)) + "The very end.\n"

MODE = "const p = document.querySelector('[data-testid=\"local-editor-page\"]'); return p ? p.dataset.mode : null"
REFRESHES = "return window.__plWatchRefreshes || []"
CONFLICTS = "return document.querySelectorAll('[data-testid=\"external-conflict\"]').length"
TOASTS = "return [...document.querySelectorAll('.toast-message')].map((t) => t.textContent)"


def png(width, height, rgb):
    """A small solid-colour PNG."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


SHOWN_IMAGE = """
    const img = document.querySelector('[data-testid="reading-body"] .markdown-image-node img');
    return img && img.complete && img.naturalWidth > 0 ? [img.getAttribute('src'), img.naturalWidth] : null;"""
EDITOR_IMAGE = """
    const img = document.querySelector('[data-testid="editor-content"] .markdown-image img');
    return img && img.complete && img.naturalWidth > 0 ? [img.getAttribute('src'), img.naturalWidth] : null;"""
DIALOG_BUTTON = """
    const button = [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === arguments[0]);
    if (button) button.click();
    return !!button;"""
ROW_MENU = """
    const [rowLabel, entry] = arguments;
    const button = document.querySelector(`[data-testid="folder-sidebar"] [aria-label="Actions for ${rowLabel}"]`);
    if (!button) return 'no actions button for ' + rowLabel;
    button.click();
    const item = [...document.querySelectorAll('[data-testid="row-menu"] [role="menuitem"]')].find((el) => el.textContent.trim() === entry);
    if (!item) return 'no menu entry ' + entry;
    item.click();
    return true;"""
SEARCH_SETTLED = """const r = document.querySelector('[data-testid="search-results"]');
return !!r && r.dataset.query === arguments[0] && r.dataset.pending === 'false';"""
SEARCH_NAMES = "return [...document.querySelectorAll('[data-testid=\"search-results\"] [data-testid=\"search-row\"] .name')].map((n) => n.textContent.trim())"
SCROLL = "const s = document.querySelector('.editor-scroll'); return s ? Math.round(s.scrollTop) : null"


class PageWatchTest(PellimarTestCase):
    launch_mode = "manual"
    home_files = {"Notes/README.md": README, "Notes/notes.md": "# Notes file\n\nFirst.\n", "Notes/long.md": LONG,
                  "Notes/docs/a.md": "# A\n", "Notes/docs.md": "# Docs\n", "Notes/pics.md": "# Pics\n\n![pic](pic.png)\n"}

    @classmethod
    def prepare_home(cls, home):
        (home / "Notes" / "pic.png").write_bytes(png(4, 4, (200, 30, 30)))

    def open_folder(self, answers=()):
        app = self.launch_with_folder_answers(["Notes", *answers])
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
        app.settle(seconds)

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

    def test_a_missing_note_can_be_saved_elsewhere_copied_and_taken_off_the_list(self):
        app = self.open_folder(answers=["rescued.md"])
        readme = app.home / "Notes" / "README.md"
        readme.unlink()
        app.wait_for_script("return !!document.querySelector('[data-testid=\"missing-file\"]')", timeout=8, message="the missing banner")
        app.find('[data-testid="missing-copy"]').click()
        app.wait_for(lambda: "Content copied to clipboard" in app.script(TOASTS), timeout=4, message="the copy notice")
        app.find('[data-testid="missing-save-elsewhere"]').click()
        rescued = app.home / "rescued.md"
        app.wait_for(lambda: rescued.exists(), timeout=6, message="the text saved elsewhere")
        self.assertEqual(rescued.read_text(), README)
        app.wait_for(lambda: "Saved backed-up content to new file" in app.script(TOASTS), timeout=4, message="the saved notice")
        # A note of a watched folder is not re-pointed by hand: the folder's rescan finds it.
        app.find('[data-testid="missing-locate"]').click()
        app.wait_for(lambda: "Locate is only available for files opened directly" in app.script(TOASTS), timeout=4, message="the refusal")
        app.find('[data-testid="missing-remove"]').click()
        app.wait_for(lambda: app.script(DIALOG_BUTTON, "Remove"), timeout=4, message="the Remove button")
        app.wait_for_script("return !document.querySelector('[data-folder-id] a[title=\"README.md\"]')", timeout=6, message="the row gone")
        self.settle(app, 1.5)
        self.assertFalse(readme.exists(), "nothing on disk is written")

    def test_exclude_from_watching_hides_the_row_and_leaves_the_file(self):
        app = self.open_folder()
        # A search shown meanwhile runs again and loses the excluded note.
        app.script("const i = document.querySelector('[data-testid=\"search-input\"]'); i.value = 'notes';"
                   "i.dispatchEvent(new Event('input', {bubbles: true})); return true")
        app.wait_for_script(SEARCH_SETTLED, "notes", timeout=20, message="the search")
        self.assertIn("notes.md", app.script(SEARCH_NAMES))
        runs = int(app.script("return document.querySelector('[data-testid=\"sidebar-search\"]').dataset.searches"))
        app.script("document.querySelector('[data-testid=\"search-input\"]').blur(); return true")
        self.assertIs(app.script(ROW_MENU, "notes.md", "Exclude from watching"), True)
        app.wait_for_script("return !!document.querySelector('[role=\"dialog\"]')", timeout=4, message="the confirmation")
        text = app.find('[role="dialog"]').text()
        self.assertIn('"notes.md" will be hidden from the app and no longer watched or indexed.', text)
        self.assertNotIn("It will close.", text)
        self.assertTrue(app.script(DIALOG_BUTTON, "Exclude"))
        app.wait_for_script("return !document.querySelector('[data-folder-id] a[title=\"notes.md\"]')", timeout=6, message="notes.md hidden")
        self.assertTrue((app.home / "Notes" / "notes.md").exists())
        app.wait_for(lambda: int(app.script("return document.querySelector('[data-testid=\"sidebar-search\"]').dataset.searches")) > runs,
                     timeout=6, message="the search run again")
        app.wait_for_script(SEARCH_SETTLED, "notes", timeout=20, message="the search settled")
        self.assertNotIn("notes.md", app.script(SEARCH_NAMES))
        app.script("const i = document.querySelector('[data-testid=\"search-input\"]'); i.value = '';"
                   "i.dispatchEvent(new Event('input', {bubbles: true})); return true")
        # The open note's row offers it too, and says the note will close.
        self.assertIs(app.script(ROW_MENU, "README.md", "Exclude from watching"), True)
        app.wait_for_script("return !!document.querySelector('[role=\"dialog\"]')", timeout=4, message="the confirmation")
        self.assertIn("It will close.", app.find('[role="dialog"]').text())
        self.assertTrue(app.script(DIALOG_BUTTON, "Cancel"))

    def test_an_image_rewritten_on_disk_is_shown_fresh_in_the_open_note(self):
        app = self.open_folder()
        self.open_in_sidebar(app, "pics.md")
        app.wait_for(lambda: app.script(SHOWN_IMAGE), timeout=10, message="the image shown")
        src, width = app.script(SHOWN_IMAGE)
        self.assertEqual(width, 4)
        image = app.home / "Notes" / "pic.png"
        stat = image.stat()
        image.write_bytes(png(9, 9, (30, 30, 200)))
        os.utime(image, ns=(stat.st_atime_ns, stat.st_mtime_ns + 1_000_000_000))
        app.wait_for(lambda: (app.script(SHOWN_IMAGE) or [src])[0] != src, timeout=6, message="the image loaded again")
        app.wait_for(lambda: app.script(SHOWN_IMAGE)[1] == 9, timeout=4, message="the new image drawn")

        # The editor's image follows the same way.
        app.find('[data-testid="mode-toggle"]').click()
        app.wait_for(lambda: app.script(MODE) == "editing", message="editing mode")
        app.wait_for(lambda: app.script(EDITOR_IMAGE), timeout=10, message="the image in the editor")
        src = app.script(EDITOR_IMAGE)[0]
        stat = image.stat()
        image.write_bytes(png(5, 5, (30, 200, 30)))
        os.utime(image, ns=(stat.st_atime_ns, stat.st_mtime_ns + 1_000_000_000))
        app.wait_for(lambda: (app.script(EDITOR_IMAGE) or [src])[0] != src, timeout=6, message="the editor's image loaded again")
        app.wait_for(lambda: app.script(EDITOR_IMAGE)[1] == 5, timeout=4, message="the new image drawn in the editor")

    def test_the_root_gitignore_and_a_burst_of_5000_notes_each_give_one_full_refresh(self):
        app = self.open_folder()
        before = len(app.script(REFRESHES))
        (app.home / "Notes" / ".gitignore").write_text("drafts/\n")
        app.wait_for(lambda: self.refreshes_since(app, before), timeout=6, message="the rules refresh")
        self.settle(app, 2.5)
        self.assertEqual([(r["kind"], r.get("reason")) for r in self.refreshes_since(app, before)], [("full", "rules")])

        # The notes are written beside the folder and renamed in, so the burst stays inside the
        # intake's two-second window even on a loaded machine.
        staging = app.home / "staging"
        staging.mkdir()
        for i in range(5000):
            (staging / f"n{i:04}.md").write_text(f"# Note {i}\n")
        before = len(app.script(REFRESHES))
        bulk = app.home / "Notes" / "bulk"
        bulk.mkdir()
        for i in range(5000):
            os.rename(staging / f"n{i:04}.md", bulk / f"n{i:04}.md")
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
        # An empty folder a rule covers leaves the tree too.
        self.assertTrue(app.script(DIALOG_BUTTON, "Done"))
        self.assertIs(app.script(ROW_MENU, "Notes", "New Subfolder"), True)
        app.wait_for_script("const i = document.querySelector('[data-testid=\"name-input\"]'); if (!i) return false; i.value = 'drafts';"
                            "i.dispatchEvent(new Event('input', {bubbles: true})); return true", timeout=4, message="the name dialog")
        app.wait_for(lambda: app.script(DIALOG_BUTTON, "Create"), timeout=4, message="the Create button")
        app.wait_for_script("return !!document.querySelector('[data-tree-key$=\":drafts\"]')", timeout=6, message="the empty folder listed")
        app.find('[data-testid="exclude-settings-open"]').click()
        box = app.find('[data-testid="exclude-input"]')
        app.script("const i = document.querySelector('[data-testid=\"exclude-input\"]'); i.value = ''; i.dispatchEvent(new Event('input')); return true")
        box.send_keys("drafts")
        app.find('[data-testid="exclude-add"]').click()
        app.wait_for_script("return !document.querySelector('[data-tree-key$=\":drafts\"]')", timeout=6, message="the empty folder hidden")
        self.assertTrue((app.home / "Notes" / "drafts").is_dir())


if __name__ == "__main__":
    unittest.main()
