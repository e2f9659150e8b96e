"""Other programs' changes in the real window: a note written while the
program was closed is listed after the relaunch, and the last note reopens;
a clean open note rewritten outside shows the new text as soon as the window
gains focus; unsaved typing meets an outside change with one notice whose two
choices do what they say on disk; Ctrl+S never writes over text it has not
read; a YAML file opens read-only and nothing can write it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

README = "# Notes\n\nFirst paragraph here.\n"
OTHER = "# Other\n\nThe other note.\n"
DATA = "title: Shopping\nitems:\n  - milk\n  - bread\n"

MODE = "const p = document.querySelector('[data-testid=\"local-editor-page\"]'); return p ? p.dataset.mode : null"
FOCUS = "window.dispatchEvent(new Event('focus')); return true"
CTRL_S = "window.dispatchEvent(new KeyboardEvent('keydown', {key: 's', ctrlKey: true, bubbles: true, cancelable: true})); return true"
CONFLICTS = "return document.querySelectorAll('[data-testid=\"external-conflict\"]').length"
TOASTS = "return [...document.querySelectorAll('.toast-message')].map((t) => t.textContent)"


class OutsideChangesTest(PellimarTestCase):
    launch_mode = "manual"
    home_files = {"Notes/README.md": README, "Notes/other.md": OTHER, "Notes/list.yaml": DATA}

    def open_folder(self):
        app = self.launch_with_folder_answers(["Notes"])
        self.click_add_folder(app, timeout=15)
        self.wait_for_text(app, "First paragraph here.")
        return app

    def wait_for_text(self, app, text, timeout=20, selector="reading-body"):
        app.wait_for_script(
            "const b = document.querySelector(`[data-testid=\"${arguments[1]}\"]`); return !!b && b.textContent.includes(arguments[0])",
            text, selector, timeout=timeout, message=f"{selector} showing {text!r}")

    def open_in_sidebar(self, app, name):
        app.find(f'[data-testid="folder-sidebar"] [data-folder-id] a[title="{name}"]').click()

    def settle(self, app, seconds=1.5):
        app.settle(seconds)

    def write_outside(self, app, rel, text):
        path = app.home / rel
        stat = path.stat()
        path.write_text(text)
        # A whole second later, as another program's write on a coarse clock would be.
        os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 1_000_000_000))

    def type_at_end(self, app, text):
        if app.script(MODE) != "editing":
            app.find('[data-testid="mode-toggle"]').click()
            app.wait_for(lambda: app.script(MODE) == "editing", message="editing mode")
        app.find('[data-testid="editor-content"] p').click()
        app.caret_at_paragraph_end()
        app.find('[data-testid="editor-content"]').send_keys(text)
        app.wait_for(lambda: app.find('[data-testid="save-state"]').text() in ("Unsaved", "Saving..."), message="the typed text")

    def test_a_relaunch_lists_notes_written_meanwhile_and_reopens_the_last_note(self):
        app = self.open_folder()
        self.open_in_sidebar(app, "other.md")
        self.wait_for_text(app, "The other note.")
        other_path = app.script("return location.pathname")
        self.settle(app, 0.5)
        app._stop_program()
        (app.home / "Notes" / "later.md").write_text("# Later\n\nWritten while the program was closed.\n")
        app._launch_program()
        # The last note comes back by itself, and the new note is in the sidebar.
        self.wait_for_text(app, "The other note.")
        self.assertEqual(app.script("return location.pathname"), other_path)
        app.wait_for_script("return !!document.querySelector('[data-testid=\"folder-sidebar\"] a[title=\"later.md\"]')",
                            timeout=15, message="the note written while closed listed")
        self.open_in_sidebar(app, "later.md")
        self.wait_for_text(app, "Written while the program was closed.")
        # Never written here, so nothing claims it was saved.
        self.assertNotIn("Saved", app.find('[data-testid="local-file-meta"]').text())
        self.assertEqual(app.find('[data-testid="save-state"]').text(), "")

    def test_a_clean_open_note_follows_an_outside_rewrite_on_focus(self):
        app = self.open_folder()
        self.write_outside(app, "Notes/README.md", "# Notes\n\nRewritten by another program.\n")
        written = os.stat(app.home / "Notes" / "README.md").st_mtime_ns
        app.script(FOCUS)
        # Sooner than the background poll would get to it.
        self.wait_for_text(app, "Rewritten by another program.", timeout=4)
        # The same in editing mode, without a notice to settle and without a write.
        app.find('[data-testid="mode-toggle"]').click()
        app.wait_for(lambda: app.script(MODE) == "editing", message="editing mode")
        self.write_outside(app, "Notes/README.md", "# Notes\n\nAnd once more.\n")
        written = os.stat(app.home / "Notes" / "README.md").st_mtime_ns
        app.script(FOCUS)
        self.wait_for_text(app, "And once more.", timeout=4, selector="editor-content")
        self.settle(app)
        self.assertEqual(app.script(CONFLICTS), 0)
        self.assertEqual(os.stat(app.home / "Notes" / "README.md").st_mtime_ns, written)
        self.assertEqual((app.home / "Notes" / "README.md").read_text(), "# Notes\n\nAnd once more.\n")

    def test_a_clean_open_note_follows_an_outside_rewrite_without_focus(self):
        app = self.open_folder()
        # Past the check the page makes when it shows the note, well before the next poll.
        self.settle(app, 0.5)
        started = app.script("return performance.now()")
        self.write_outside(app, "Notes/README.md", "# Notes\n\nWritten while the window sat there.\n")
        self.wait_for_text(app, "Written while the window sat there.", timeout=10)
        # The folder watch of the open note brought it, not the 5 s poll.
        self.assertLess(app.script("return performance.now()") - started, 3000)

    def test_unsaved_typing_and_an_outside_change_give_one_notice_whose_choices_do_what_they_say(self):
        app = self.open_folder()
        path = app.home / "Notes" / "README.md"
        for choice, kept in (("conflict-reload", "theirs"), ("conflict-keep", "mine")):
            before = path.read_text()
            self.type_at_end(app, " Mine")
            self.write_outside(app, "Notes/README.md", f"# Notes\n\nTheirs ({choice}).\n")
            theirs = path.read_text()
            app.script(FOCUS)
            app.wait_for(lambda: app.script(CONFLICTS) == 1, timeout=8, message="the conflict notice")
            self.settle(app)
            self.assertEqual(app.script(CONFLICTS), 1)
            self.assertFalse([t for t in app.script(TOASTS) if "externally" in t], app.script(TOASTS))
            # Nothing was written over the other program's text meanwhile.
            self.assertEqual(path.read_text(), theirs)
            app.find(f'[data-testid="{choice}"]').click()
            app.wait_for(lambda: app.script(CONFLICTS) == 0, message="the notice gone after the choice")
            if kept == "theirs":
                self.wait_for_text(app, f"Theirs ({choice}).", selector="editor-content")
                self.settle(app)
                self.assertEqual(path.read_text(), theirs)
            else:
                app.wait_for(lambda: path.read_text() != theirs, message="my text written")
                # My text as typed over the earlier version; the other program's is in the history only.
                self.assertEqual(path.read_text(), before.replace(".\n", ". Mine\n"))
            app.wait_for(lambda: app.find('[data-testid="save-state"]').text() in ("", "Saved"), message="a clean note")

    def test_ctrl_s_after_an_outside_change_does_not_overwrite_it(self):
        app = self.open_folder()
        path = app.home / "Notes" / "README.md"
        self.type_at_end(app, " Mine")
        self.write_outside(app, "Notes/README.md", "# Notes\n\nTheirs.\n")
        theirs = path.read_text()
        app.script(CTRL_S)
        app.wait_for(lambda: app.script(CONFLICTS) == 1, timeout=8, message="the conflict notice after Ctrl+S")
        self.settle(app)
        self.assertEqual(path.read_text(), theirs)
        self.assertEqual(app.find('[data-testid="save-state"]').text(), "Unsaved")
        # A second Ctrl+S is no choice either.
        app.script(CTRL_S)
        self.settle(app)
        self.assertEqual(path.read_text(), theirs)
        self.assertIn("Mine", app.find('[data-testid="editor-content"]').text())

    def test_a_save_after_a_save_still_meets_an_outside_change_of_the_same_length_and_time(self):
        app = self.open_folder()
        path = app.home / "Notes" / "README.md"
        before = path.read_text()
        self.type_at_end(app, " Mine")
        app.wait_for(lambda: app.find('[data-testid="save-state"]').text() == "Saved", message="the first save")
        self.assertEqual(path.read_text(), before.replace(".\n", ". Mine\n"))
        saved = path.stat()
        self.type_at_end(app, " Again")
        # Same length, same modification time: only the text itself tells.
        theirs = path.read_text().replace("First", "Tsrif")
        path.write_text(theirs)
        os.utime(path, ns=(saved.st_atime_ns, saved.st_mtime_ns))
        app.script(CTRL_S)
        app.wait_for(lambda: app.script(CONFLICTS) == 1, timeout=8, message="the conflict notice")
        self.settle(app)
        self.assertEqual(path.read_text(), theirs)
        self.assertIn("Mine Again", app.find('[data-testid="editor-content"]').text())

    def test_a_yaml_file_opens_read_only_and_is_never_written(self):
        app = self.open_folder()
        path = app.home / "Notes" / "list.yaml"
        written = os.stat(path).st_mtime_ns
        self.open_in_sidebar(app, "list.yaml")
        app.wait_for_script("return !!document.querySelector('[data-testid=\"read-only-badge\"]')", message="the read-only label")
        self.assertEqual(app.find('[data-testid="read-only-badge"]').text(), "Read-only")
        self.assertEqual(app.script("return document.querySelector('[data-testid=\"read-only-text\"]').textContent"), DATA)
        # No editor, no edit switch, no "Saved": there is nothing to type into.
        self.assertEqual(app.script("""return [
            !!document.querySelector('[data-testid="mode-toggle"]'),
            !!document.querySelector('[data-testid="editor-content"]'),
            !!document.querySelector('[data-testid="reading-body"]'),
            !!document.querySelector('[data-testid="save-state"]'),
            !!document.querySelector('[contenteditable="true"]')]"""), [False, False, False, False, False])
        app.find('[data-testid="read-only-text"]').click()
        app.find('body').send_keys("typed")
        app.script(CTRL_S)
        self.settle(app)
        self.assertEqual(path.read_text(), DATA)
        self.assertEqual(os.stat(path).st_mtime_ns, written)
        self.assertEqual(app.script("return document.querySelector('[data-testid=\"read-only-text\"]').textContent"), DATA)
        self.assertFalse([t for t in app.script(TOASTS) if "Saved" in t])


if __name__ == "__main__":
    unittest.main()
