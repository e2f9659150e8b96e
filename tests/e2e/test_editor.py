"""The editor page on real files: a local file opens for reading and is never
written by opening or by switching to editing; typing in editing mode saves
about a second after the last key, changing only the edited block; ticking a
task while reading changes one byte of a CRLF file and saves at once."""

import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

LONG = "A longer paragraph that runs across most of the line, so that a click in its middle lands inside the words."
README = "# Notes\n\nFirst paragraph here.\n\nSecond paragraph stays as it is.\n\n## Later\n\n" + LONG + "\n"
# Spellings the converter writes differently: opening and editing must not rewrite them.
RESPELLED = "Title\n=====\n\n* one\n* two\n\nText after.\n\n\n\nAnd more.\n"
TASKS = b"# Tasks\r\n\r\n- [ ] first\r\n- [ ] second\r\n\r\nA line after.\r\n"

# A README in the style people write them (setext headings, star bullets, underscores, hard wraps,
# reference badges, indented code, an aligned table): an edit must leave every other byte as it was.
WORLD = (Path(__file__).resolve().parents[2] / "ui/src/markdown/fixtures/notes/setext-and-stars.md").read_text()
WORLD_END = "over slow links."

# A list the editor holds as two (plain items, then tasks), in spellings the converter writes differently.
SPLIT_LIST = "Plans\n=====\n\n*   read _this_\n*   [ ] write that\n*   [x] ship it\n\nSome _text_ to edit here.\n"
SPLIT_LIST_END = "to edit here."

# A table whose columns are aligned: a row added with Tab in its last cell must keep the alignment.
ALIGNED = "Prices\n======\n\n| item | cost |\n|:-----|-----:|\n| tea  | two pounds |\n\nPaid _later_.\n"

# Items whose first line is another block (a list, a fence), as package READMEs write them: the editor
# keeps such a list whole, and an edit after it leaves it as written.
ITEMS_ON_BLOCKS = ("# Decoder\n\n* `buffer`: the bytes\n* * `width`: in pixels\n* * `height`: in pixels\n\n"
                   "1. ```sh\n   npm install\n   ```\n2. Run it.\n\nThe image comes back whole.\n")
ITEMS_ON_BLOCKS_END = "comes back whole."

# A README naming the space character in a code span of one blank, which the editor holds as a stand-in:
# text typed elsewhere, with characters Markdown must escape, is saved as typed and nothing else changes.
FLAGS = ("# flags\n\n> Parse command-line flags.\n\nPass the flags after the command name.\n\n## Options\n\n"
         "You may use a comma (`,`) or a space (` `) to separate\nthe flags.\n\n```sh\n$ tool -a, -b\n```\n")
FLAGS_END = "after the command name."
FLAGS_TYPED = " A \\ or [x](y) ends them."
FLAGS_SAVED = " A \\ or \\[x\\](y) ends them."

# Install steps as READMEs number them, one item wrapped: an item added after the first leaves the
# numbers written on the items after it as they are (Markdown reads only the first).
STEPS = ("Install\n=======\n\n1. Download the archive.\n2. Unpack it\n   into a folder.\n3. Run the _setup_.\n\n"
         "Then open it.\n")
STEPS_AFTER = "Download the archive."
STEPS_SAVED = STEPS.replace("1. Download the archive.\n", "1. Download the archive.\n2. Check its sum.\n", 1)
# Tab on the wrapped item nests it under the first, starting a list of its own at one; its wrap and the number
# written on the item after it stay.
STEPS_NESTED = STEPS.replace("2. Unpack it\n   into a folder.\n", "   1. Unpack it\n      into a folder.\n", 1)

# A list as some READMEs write it (star bullets with three blanks after them), one item wrapped: Tab on
# that item nests it under the one before, and only its own lines move, its wrap kept.
USAGE = "Usage\n=====\n\n*   read the docs\n*   write the code, then\n    test it\n*   ship\n\nDone _here_.\n"
USAGE_SAVED = "Usage\n=====\n\n*   read the docs\n    *   write the code, then\n        test it\n*   ship\n\nDone _here_.\n"
# A list in a quote, written with underscores and stars: Tab on an item moves it and its child inside the
# quote, the rest as written.
QUOTED = "Quoted\n======\n\n> Keep in mind:\n> * one thing\n> * values _do_ matter\n>   * even *here*\n> * last\n\nDone.\n"
QUOTED_SAVED = "Quoted\n======\n\n> Keep in mind:\n> * one thing\n>   * values _do_ matter\n>     * even *here*\n> * last\n\nDone.\n"

CURRENT_PATH = "return location.pathname"
MODE = "const p = document.querySelector('[data-testid=\"local-editor-page\"]'); return p ? p.dataset.mode : null"


class EditorTest(PellimarTestCase):
    launch_mode = "manual"
    home_files = {"Notes/README.md": README, "Notes/respelled.md": RESPELLED, "Notes/toolkit.md": WORLD, "Notes/plans.md": SPLIT_LIST,
                  "Notes/aligned.md": ALIGNED, "Notes/decoder.md": ITEMS_ON_BLOCKS, "Notes/flags.md": FLAGS,
                  "Notes/steps.md": STEPS, "Notes/usage.md": USAGE, "Notes/quoted.md": QUOTED}

    @classmethod
    def prepare_home(cls, home):
        (home / "Notes" / "tasks.md").write_bytes(TASKS)

    def open_folder(self):
        app = self.launch_with_folder_answers(["Notes"])
        self.click_add_folder(app, timeout=15)
        return app

    def wait_for_reading(self, app, text):
        app.wait_for_script(
            "const b = document.querySelector('[data-testid=\"reading-body\"]'); return !!b && b.textContent.includes(arguments[0])",
            text, timeout=20, message=f"the reading view showing {text!r}")

    def open_in_sidebar(self, app, name, text):
        app.find(f'[data-testid="folder-sidebar"] [data-folder-id] a[title="{name}"]').click()
        self.wait_for_reading(app, text)

    def mtime(self, app, rel):
        return os.stat(app.home / rel).st_mtime_ns

    def switch_mode(self, app, expected):
        app.find('[data-testid="mode-toggle"]').click()
        app.wait_for(lambda: app.script(MODE) == expected, message=f"the page in {expected} mode")

    def settle(self, app, seconds=1.5):
        # Longer than the autosave delay: anything that would be written has been by now.
        app.settle(seconds)

    def test_reading_then_typing_saves_only_the_edited_block(self):
        app = self.open_folder()
        self.wait_for_reading(app, "First paragraph here.")
        self.assertEqual(app.script(MODE), "reading")
        readme_time = self.mtime(app, "Notes/README.md")

        # A file the converter would re-spell is written neither by reading nor by editing it.
        self.open_in_sidebar(app, "respelled.md", "Text after.")
        respelled_time = self.mtime(app, "Notes/respelled.md")
        self.switch_mode(app, "editing")
        app.wait_for_script("return !!document.querySelector('[data-testid=\"editor-content\"]')", message="the editor")
        self.settle(app)
        self.assertEqual(self.mtime(app, "Notes/respelled.md"), respelled_time)
        # Clean, and never written here: nothing to report, and no claim that it was saved.
        self.assertEqual(app.find('[data-testid="save-state"]').attribute("data-state"), "clean")
        self.switch_mode(app, "reading")
        self.settle(app)
        self.assertEqual((app.home / "Notes" / "respelled.md").read_text(), RESPELLED)
        self.assertEqual(self.mtime(app, "Notes/respelled.md"), respelled_time)

        self.open_in_sidebar(app, "README.md", "First paragraph here.")
        self.assertEqual(self.mtime(app, "Notes/README.md"), readme_time)
        self.switch_mode(app, "editing")
        paragraph = app.find('[data-testid="editor-content"] p')
        self.assertEqual(paragraph.text(), "First paragraph here.")
        paragraph.click()
        app.caret_at_paragraph_end()
        app.find('[data-testid="editor-content"]').send_keys(" More")
        app.wait_for(lambda: app.find('[data-testid="save-state"]').text() == "Unsaved", message="the unsaved mark")
        path = app.home / "Notes" / "README.md"
        app.wait_for(lambda: path.read_text() != README, timeout=10, message="the autosave of the typed text")
        old_blocks, new_blocks = README.split("\n\n"), path.read_text().split("\n\n")
        self.assertEqual(len(new_blocks), len(old_blocks), repr(path.read_text()))
        changed = [(a, b) for a, b in zip(old_blocks, new_blocks) if a != b]
        self.assertEqual(len(changed), 1, changed)
        self.assertEqual(changed[0][1], changed[0][0].rstrip("\n") + " More" + "\n" * (changed[0][0].endswith("\n")))
        app.wait_for(lambda: app.find('[data-testid="save-state"]').text() == "Saved", message="the saved state")

    def type_at_paragraph_end(self, name, shown, original, end, editor_ready="return !!document.querySelector('[data-testid=\"editor-content\"]')",
                              keys=(" X",), saved=None):
        """Opens `name`, types `keys` at the end of the paragraph ending in `end` and checks the saved file is `saved`:
        by default `original` with only the typed text added."""
        if saved is None:
            saved = original.replace(end, end + "".join(keys), 1)
        app = self.open_folder()
        self.wait_for_reading(app, "First paragraph here.")
        self.open_in_sidebar(app, name, shown)
        self.switch_mode(app, "editing")
        app.wait_for_script(editor_ready, message="the editor holding the note")
        app.caret_at_paragraph_end(end)
        content = app.find('[data-testid="editor-content"]')
        for key in keys:
            content.send_keys(key)
        path = app.home / "Notes" / name
        try:
            app.wait_for(lambda: path.read_text() == saved, timeout=10, message="the autosave of the typed text")
        except AssertionError:
            self.assertEqual(path.read_text(), saved)
            raise
        app.wait_for(lambda: app.find('[data-testid="save-state"]').text() == "Saved", message="the saved state")

    def test_typing_in_a_real_world_note_changes_only_what_was_typed(self):
        self.type_at_paragraph_end("toolkit.md", "weighs about 2 kB", WORLD, WORLD_END)

    def test_typing_in_a_note_with_tasks_among_plain_items_changes_only_what_was_typed(self):
        # The editor holds the list as a plain list and a task list.
        self.type_at_paragraph_end("plans.md", "to edit here.", SPLIT_LIST, SPLIT_LIST_END,
                                   "return document.querySelectorAll('[data-testid=\"editor-content\"] ul').length === 2")

    def test_typing_after_lists_whose_items_open_on_other_blocks_changes_only_what_was_typed(self):
        self.type_at_paragraph_end("decoder.md", "comes back whole.", ITEMS_ON_BLOCKS, ITEMS_ON_BLOCKS_END)

    def test_typing_characters_markdown_escapes_in_a_note_with_a_blank_code_span_saves_only_the_typed_text(self):
        self.type_at_paragraph_end("flags.md", FLAGS_END, FLAGS, FLAGS_END,
                                   "return !!document.querySelector('[data-testid=\"editor-content\"] code')",
                                   keys=(FLAGS_TYPED,), saved=FLAGS.replace(FLAGS_END, FLAGS_END + FLAGS_SAVED, 1))

    def test_an_item_added_to_a_numbered_list_saves_only_its_own_line(self):
        self.type_at_paragraph_end("steps.md", STEPS_AFTER, STEPS, STEPS_AFTER,
                                   "return !!document.querySelector('[data-testid=\"editor-content\"] ol')",
                                   keys=("\ue007", "Check its sum."), saved=STEPS_SAVED)

    def test_an_item_of_a_numbered_list_indented_with_tab_saves_with_only_its_own_lines_moved(self):
        self.type_at_paragraph_end("steps.md", STEPS_AFTER, STEPS, "into a folder.",
                                   "return !!document.querySelector('[data-testid=\"editor-content\"] ol')",
                                   keys=("\ue004",), saved=STEPS_NESTED)

    def test_an_item_indented_with_tab_saves_with_only_its_own_lines_moved(self):
        self.type_at_paragraph_end("usage.md", "write the code", USAGE, "test it",
                                   "return !!document.querySelector('[data-testid=\"editor-content\"] ul')",
                                   keys=("\ue004",), saved=USAGE_SAVED)

    def test_an_item_of_a_list_in_a_quote_indented_with_tab_saves_with_only_its_own_lines_moved(self):
        self.type_at_paragraph_end("quoted.md", "Keep in mind", QUOTED, "matter",
                                   "return !!document.querySelector('[data-testid=\"editor-content\"] blockquote ul')",
                                   keys=("\ue004",), saved=QUOTED_SAVED)

    def test_a_row_added_with_tab_to_an_aligned_table_saves_with_only_that_row_new(self):
        app = self.open_folder()
        self.wait_for_reading(app, "First paragraph here.")
        self.open_in_sidebar(app, "aligned.md", "two pounds")
        self.switch_mode(app, "editing")
        app.wait_for_script("return !!document.querySelector('[data-testid=\"editor-content\"] table')", message="the table")
        app.caret_at_paragraph_end("two pounds")
        content = app.find('[data-testid="editor-content"]')
        content.send_keys("\ue004")
        content.send_keys("milk")
        content.send_keys("\ue004")
        content.send_keys("three")
        path = app.home / "Notes" / "aligned.md"
        app.wait_for(lambda: "three" in path.read_text(), timeout=10, message="the autosave of the new row")
        app.wait_for(lambda: app.find('[data-testid="save-state"]').text() == "Saved", message="the saved state")
        lines = path.read_text().split("\n")
        old = ALIGNED.split("\n")
        self.assertEqual(lines[:6] + lines[7:], old, lines)
        self.assertEqual([cell.strip() for cell in lines[6].strip("|").split("|")], ["milk", "three"], lines[6])
        self.assertEqual(app.script("return document.querySelectorAll('[data-testid=\"notice\"], [role=\"alert\"]').length"), 0)

    def test_the_edit_pill_puts_the_caret_at_the_clicked_character(self):
        app = self.open_folder()
        self.wait_for_reading(app, "First paragraph here.")
        selector = '[data-testid="reading-body"] p:last-of-type'
        self.assertEqual(app.find(selector).text(), LONG)
        # The character under the middle of the paragraph, as the reader sees it.
        clicked = app.script("""
            const p = document.querySelector(arguments[0]);
            const r = p.getBoundingClientRect();
            const c = document.caretRangeFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            const before = document.createRange();
            before.selectNodeContents(p);
            before.setEnd(c.startContainer, c.startOffset);
            return before.toString().length;""", selector)
        self.assertGreater(clicked, 0)
        self.assertLess(clicked, len(LONG))
        app.find(selector).click()
        app.find('[data-testid="edit-pill"]').click()
        app.wait_for(lambda: app.script(MODE) == "editing", message="editing after the pill")
        app.wait_for_script("return document.activeElement && document.activeElement.matches('[data-testid=\"editor-content\"]')",
                            message="the editor focused")
        app.find('[data-testid="editor-content"]').send_keys("Z")
        path = app.home / "Notes" / "README.md"
        app.wait_for(lambda: path.read_text() != README, timeout=10, message="the autosave of the typed letter")
        self.assertEqual(path.read_text(), README.replace(LONG, LONG[:clicked] + "Z" + LONG[clicked:]))

    def test_closing_the_window_right_after_typing_saves_the_text(self):
        app = self.open_folder()
        self.wait_for_reading(app, "First paragraph here.")
        self.switch_mode(app, "editing")
        app.find('[data-testid="editor-content"] h1').click()
        app.find('[data-testid="editor-content"]').send_keys("!")
        app.wait_for(lambda: app.find('[data-testid="save-state"]').text() == "Unsaved", message="the unsaved mark")
        self.assertTrue(app.native_window_titles())
        # Closed before the autosave is due: the close waits for the save.
        app.script("window.__PELLIMAR_IPC__.invoke('plugin:window|close', {}); return true")
        path = app.home / "Notes" / "README.md"
        app.wait_for(lambda: not app.native_window_titles(), timeout=10, message="the window closed")
        # Once the window is gone the text must be on disk.
        self.assertNotEqual(path.read_text(), README)
        changed = [(a, b) for a, b in zip(README.split("\n\n"), path.read_text().split("\n\n")) if a != b]
        self.assertEqual(len(changed), 1, changed)
        self.assertIn("!", changed[0][1])

    def test_ticking_a_task_in_a_crlf_file_changes_one_byte(self):
        app = self.open_folder()
        self.wait_for_reading(app, "First paragraph here.")
        self.open_in_sidebar(app, "tasks.md", "second")
        path = app.home / "Notes" / "tasks.md"
        boxes = app.find_all('[data-testid="reading-body"] input[type="checkbox"]')
        self.assertEqual(len(boxes), 2)
        boxes[1].click()
        app.wait_for(lambda: path.read_bytes() != TASKS, timeout=10, message="the task toggle saved")
        written = path.read_bytes()
        self.assertEqual(len(written), len(TASKS))
        self.assertEqual(sum(1 for a, b in zip(written, TASKS) if a != b), 1)
        self.assertEqual(written, TASKS.replace(b"- [ ] second", b"- [x] second"))
        app.wait_for_script(
            "return document.querySelectorAll('[data-testid=\"reading-body\"] input[type=\"checkbox\"]')[1].checked",
            message="the box ticked after the save")


def large_note(size=1_000_000):
    """About `size` characters: sections with wrapped text, tasks, a table with a box, code and a footnote."""
    parts = ["# Large note\n\nThe opening paragraph of the large note.\n"]
    n = 0
    while sum(map(len, parts)) < size:
        parts.append(f"\n## Section {n}\n\nText of section {n} with a [reference][ref] and a note[^n{n}],\n"
                     f"wrapped over two lines. {'Words of filler text. ' * 12}\n\n"
                     f"- [ ] open task {n}\n- [x] done task {n}\n\n"
                     f"| item | done |\n|---|---|\n| row {n} | [ ] |\n\n"
                     f"```\ncode {n}\n\nmore code {n}\n```\n\n[^n{n}]: Footnote {n}.\n")
        n += 1
    parts.append("\n## The last heading\n\nThe closing paragraph.\n\n[ref]: https://example.com/ref\n")
    return "".join(parts), n - 1


LARGE, LAST_SECTION = large_note()
# Preserved blocks on the first screen, numbered in the whole note after every footnote of the note.
MIXED = ("<div>\nA preserved block first.\n</div>\n\n<!-- a kept comment -->\n\n"
         + LARGE.replace("The opening paragraph of the large note.", "The opening paragraph of the mixed note.", 1))


def code_note(blocks=300, rows=300):
    """A note with more code than is coloured at once and a table long enough for fixed column widths."""
    parts = ["# Code note\n\nThe opening paragraph of the code note.\n"]
    for n in range(blocks):
        parts.append(f"\nStep {n} explained.\n\n```js\nconst step{n} = compute({n}, 'a string of words for step {n}');\n```\n")
    parts.append("\n| name | count |\n|---|---:|\n" + "".join(f"| row {r} | {r} |\n" for r in range(rows)))
    parts.append("\nThe closing paragraph of the code note.\n")
    return "".join(parts)


CODE_NOTE = code_note()

TABLE_ROWS = 8000
# One table of thousands of rows between two paragraphs.
TABLE_NOTE = ("# Table note\n\nThe opening paragraph of the table note.\n\n| name | count | note |\n|---|---:|---|\n"
              + "".join(f"| row {r} | {r} | text of row {r} |\n" for r in range(TABLE_ROWS))
              + "\nThe closing paragraph of the table note.\n")


class LargeNoteTest(PellimarTestCase):
    """A 1 MB note reads from its first screen on, its task boxes in late parts tick the right
    marker, and it switches to editing and takes typing; a note full of code and a long table
    edits with its colours, toolbars and fixed columns."""
    launch_mode = "manual"
    home_files = {"Big/README.md": "# Big\n\nA folder with a large note.\n", "Big/large.md": LARGE, "Big/code.md": CODE_NOTE,
                  "Big/mixed.md": MIXED, "Big/table.md": TABLE_NOTE}

    def open_note(self, name, first_text):
        """The folder added through the window and `name` opened from the sidebar, up to its first screen."""
        app = self.launch_with_folder_answers(["Big"])
        self.click_add_folder(app, timeout=30)
        app.wait_for_script("const b = document.querySelector('[data-testid=\"reading-body\"]'); "
                            "return !!b && b.textContent.includes('large note')", timeout=30, message="the README")
        app.find(f'[data-testid="folder-sidebar"] [data-folder-id] a[title="{name}"]').click()
        app.wait_for_script("const b = document.querySelector('[data-testid=\"reading-body\"]');"
                            "return !!b && b.textContent.includes(arguments[0])", first_text,
                            timeout=60, message=f"the first screen of {name}")
        return app

    def edit_whole_large_note(self):
        """large.md opened, switched to editing and in the editor down to its last heading; the app and the editor's selector."""
        app = self.open_note("large.md", "The opening paragraph of the large note.")
        app.find('[data-testid="mode-toggle"]').click()
        editor = '[data-testid="editor-content"]'
        app.wait_for_script(f"const h = document.querySelectorAll('{editor} h2');"
                            "return h.length > 0 && h[h.length - 1].textContent === 'The last heading' && !document.querySelector('[data-filling]')",
                            timeout=120, message="the whole note in the editor")
        return app, editor

    def note_typing_while_filling(self, app, editor):
        """From now on each key's input event notes whether the rest of the note was still coming in
        (read back as window.__typedWhileFilling), and the first "Saved" whether it still was
        (window.__savedWhileFilling); answers whether it is now."""
        return app.script(f"""
            const filling = () => !!document.querySelector('[data-filling]');
            window.__typedWhileFilling = [];
            document.querySelector('{editor}').addEventListener('input', () => window.__typedWhileFilling.push(filling()));
            // Whether the first save landed while the rest was still coming in.
            window.__savedWhileFilling = null;
            const saved = new MutationObserver(() => {{
                const state = document.querySelector('[data-testid="save-state"]');
                if (window.__savedWhileFilling === null && state && state.textContent.trim() === 'Saved') window.__savedWhileFilling = filling();
            }});
            saved.observe(document.body, {{subtree: true, childList: true, characterData: true}});
            return filling()""")

    def test_a_large_note_reads_ticks_and_edits(self):
        app = self.open_note("large.md", "The opening paragraph of the large note.")
        # The footnote list follows the last part, once the whole note is in.
        app.wait_for_script("const b = document.querySelector('[data-testid=\"reading-body\"]');"
                            "const h = b ? [...b.querySelectorAll('h2')] : [];"
                            "return h.length > 0 && h[h.length - 1].textContent === 'The last heading' && !b.hasAttribute('data-filling')",
                            timeout=120, message="the whole large note, down to its last heading")
        body = app.script("const b = document.querySelector('[data-testid=\"reading-body\"]');"
                          "return [b.querySelectorAll('h2').length, b.querySelectorAll('.footnote-list').length,"
                          " b.querySelectorAll('a[href=\"https://example.com/ref\"]').length]")
        self.assertEqual(body, [LAST_SECTION + 2, 1, LAST_SECTION + 1])

        # The open task of the last section lies in the last part: ticking it changes its one marker.
        path = app.home / "Big" / "large.md"
        box = f'[data-testid="reading-body"] li[data-type="taskItem"]'
        index = app.script(f"return [...document.querySelectorAll('{box}')].findIndex(li => li.textContent.trim() === arguments[0])",
                           f"open task {LAST_SECTION}")
        self.assertGreaterEqual(index, 0)
        app.script(f"document.querySelectorAll('{box}')[arguments[0]].scrollIntoView({{block: 'center'}})", index)
        app.find_all(f"{box} input[type='checkbox']")[index].click()
        app.wait_for(lambda: path.read_text() != LARGE, timeout=60, message="the ticked task saved")
        ticked = LARGE.replace(f"- [ ] open task {LAST_SECTION}\n", f"- [x] open task {LAST_SECTION}\n")
        self.assertEqual(path.read_text(), ticked)

        app.find('[data-testid="mode-toggle"]').click()
        app.wait_for_script("const p = document.querySelector('[data-testid=\"local-editor-page\"]');"
                            "return p.dataset.mode === 'editing' && !!document.querySelector('[data-testid=\"editor-content\"] p')",
                            timeout=120, message="the editor over the large note")
        app.caret_at_paragraph_end()
        app.find('[data-testid="editor-content"]').send_keys(" Typed")
        expected = ticked.replace("The opening paragraph of the large note.", "The opening paragraph of the large note. Typed")
        app.wait_for(lambda: path.read_text() == expected, timeout=120, message="the typed text saved")

    def test_edits_at_the_end_then_the_start_then_a_new_paragraph_each_save_only_what_changed(self):
        # Each save after the first takes the unchanged rest of the note over from the one before.
        app, editor = self.edit_whole_large_note()
        path = app.home / "Big" / "large.md"
        expected = LARGE
        for end, keys, written in [("The closing paragraph.", " Late", "The closing paragraph. Late"),
                                   ("The opening paragraph of the large note.", " Early", "The opening paragraph of the large note. Early"),
                                   ("The closing paragraph. Late", "\ue007A new paragraph.", "The closing paragraph. Late\n\nA new paragraph.")]:
            self.note_save_states(app)
            app.caret_at_paragraph_end(end)
            app.find(editor).send_keys(keys)
            expected = expected.replace(end, written, 1)
            app.wait_for(lambda: path.read_text() == expected, timeout=120, message=f"the save after typing at {end!r}")
            app.wait_for(lambda: app.find('[data-testid="save-state"]').text() == "Saved", message="the saved state")
            # A save that runs past a couple of painted frames says so while it runs; one done sooner
            # goes straight to "Saved" (with only the blocks near the view drawn, frames of a long note are short).
            states = app.script("return window.__saveStates")
            self.assertIn(states[0], ("", "Saved"))
            tail = states[-3:] if states[-2] == "Saving..." else states[-2:]
            self.assertEqual([s for s in tail if s != "Saving..."], ["Unsaved", "Saved"])
            # A key that leaves the text as saved (a trailing space, an empty new paragraph) may show the
            # note clean again until the next key, and on a slow machine a save may start between two keys.
            self.assertLessEqual(set(states[1:-len(tail)]), {"Unsaved", "Saving...", "Saved", states[0]})

    def note_save_states(self, app):
        """The label the header's save state shows now, then each it shows from now on, noted in window.__saveStates (repeats once)."""
        app.script("""
            const shown = () => document.querySelector('[data-testid="save-state"]')?.textContent.trim() ?? '';
            window.__saveStates = [shown()];
            window.__saveStatesWatch?.disconnect();
            const note = () => {
                if (window.__saveStates[window.__saveStates.length - 1] !== shown()) window.__saveStates.push(shown());
            };
            window.__saveStatesWatch = new MutationObserver(note);
            window.__saveStatesWatch.observe(document.body, {subtree: true, childList: true, characterData: true});""")

    def test_a_large_note_in_the_editor_lies_as_laid_out_uncontained_through_a_scroll_and_takes_keys_at_its_end(self):
        # The editing surface is contained, and draws only the blocks near the view, for speed: neither
        # may move what is on screen, at any point of the note, nor leave the view empty.
        app, editor = self.edit_whole_large_note()
        app.session.set_timeouts(script_ms=300000)
        places = app.async_script(f"""
            const done = arguments[arguments.length - 1];
            const frames = (n) => new Promise((r) => {{ const f = () => (--n <= 0 ? r() : requestAnimationFrame(f)); requestAnimationFrame(f); }});
            (async () => {{
                const scroller = document.querySelector('.editor-scroll');
                const root = document.querySelector('{editor}');
                const view = scroller.getBoundingClientRect();
                // The drawn headings on screen: each one's text, top and left, and the width of the paragraph after it.
                const shown = () => [...root.querySelectorAll(':scope > :is(h1, h2)')].filter((h) => h.getClientRects().length).map((h) => {{
                    const box = h.getBoundingClientRect();
                    return [h.textContent, ...[box.top, box.left, h.nextElementSibling.getBoundingClientRect().width].map(Math.round)];
                }}).filter(([, top]) => top > view.top - 2000 && top < view.bottom + 2000);
                const contained = getComputedStyle(root).contain;
                const jumps = [];
                const empty = [];
                let drawnMost = 0;
                // 16 places down the note and back; at each, four steps of most of a screen, each of which
                // must move every heading on screen by just the step.
                const step = scroller.scrollHeight / 15;
                const places = [];
                for (let i = 0; i <= 15; i++) places.push(i * step);
                for (let i = 15; i >= 0; i--) places.push(i * step + step / 2);
                for (const y of places) {{
                    scroller.scrollTop = y;
                    await frames(2);
                    for (let k = 0; k < 4; k++) {{
                        const before = new Map(shown().map(([t, top]) => [t, top]));
                        const from = scroller.scrollTop;
                        scroller.scrollTop = from + view.height * 0.8 * (k < 2 ? 1 : -1);
                        await frames(2);
                        const moved = scroller.scrollTop - from;
                        for (const [t, top] of shown()) if (before.has(t) && Math.abs(before.get(t) - moved - top) > 1) jumps.push([t, before.get(t) - moved - top]);
                        const drawn = [...root.children].filter((c) => c.getClientRects().length);
                        const middle = view.top + view.height / 2;
                        // A block at the view's middle, or a margin's width from it.
                        if (!drawn.some((c) => {{ const b = c.getBoundingClientRect(); return b.top <= middle + 40 && b.bottom >= middle - 40; }})) empty.push(Math.round(scroller.scrollTop));
                        drawnMost = Math.max(drawnMost, drawn.length);
                    }}
                }}
                // The same place with the surface as it was before it was contained: where the note lies without it.
                scroller.scrollTop = scroller.scrollHeight / 3;
                await frames(4);
                const before = shown();
                const plain = document.createElement('style');
                plain.textContent = '{editor} {{ contain: none !important; padding-inline: 0 !important; margin-inline: 0 !important; }}';
                document.head.append(plain);
                await frames(4);
                const uncontained = shown();
                plain.remove();
                await frames(4);
                done({{ contained, jumps, empty, drawnMost, blocks: root.children.length, windowed: root.hasAttribute('data-block-window'), before, uncontained }});
            }})();
        """)
        self.assertNotEqual(places["contained"], "none")
        self.assertTrue(places["windowed"])
        self.assertEqual(places["jumps"], [], "headings on screen moved by other than the scroll")
        self.assertEqual(places["empty"], [], "views with nothing of the note drawn in their middle")
        self.assertLess(places["drawnMost"], places["blocks"] / 10)
        self.assertGreater(len(places["before"]), 0)
        self.assertEqual(places["uncontained"], places["before"])

        # Typing at the end still saves just the typed text.
        app.caret_at_paragraph_end("The closing paragraph.")
        app.find(editor).send_keys(" Zq")
        path = app.home / "Big" / "large.md"
        expected = LARGE.replace("The closing paragraph.", "The closing paragraph. Zq", 1)
        app.wait_for(lambda: path.read_text() == expected, timeout=120, message="the typed text saved")

    def test_the_size_shown_of_a_large_note_follows_its_saved_text(self):
        # A long note's size is counted after the frame that changed it: once saved, it is the file's.
        app = self.open_note("large.md", "The opening paragraph of the large note.")
        meta = '[data-testid="local-file-meta"] span'

        def kb(text):
            return f"{len(text.encode()) / 1024:.1f} KB"

        self.assertEqual(app.script(f"return document.querySelector('{meta}').textContent"), kb(LARGE))
        app.find('[data-testid="mode-toggle"]').click()
        editor = '[data-testid="editor-content"]'
        app.wait_for_script(f"const h = document.querySelectorAll('{editor} h2');"
                            "return h.length > 0 && h[h.length - 1].textContent === 'The last heading' && !document.querySelector('[data-filling]')",
                            timeout=120, message="the whole note in the editor")
        # Enough text to move the figure by a few tenths of a kilobyte, put in as the browser's own text input.
        typed = " Written at the end of the note." * 12
        app.script(f"document.querySelector('{editor}').focus()")
        app.caret_at_paragraph_end("The closing paragraph.")
        app.script("document.execCommand('insertText', false, arguments[0])", typed)
        path = app.home / "Big" / "large.md"
        expected = LARGE.replace("The closing paragraph.", "The closing paragraph." + typed, 1)
        app.wait_for(lambda: path.read_text() == expected, timeout=120, message="the typed text saved")
        self.assertNotEqual(kb(expected), kb(LARGE))
        app.wait_for(lambda: app.script(f"return document.querySelector('{meta}').textContent") == kb(expected),
                     timeout=10, message="the size of the saved text shown")

    def type_in_first_screen(self, name, source, opening, check=None):
        """`name` switched to editing and " Typed" typed at the end of its paragraph `opening` as soon as
        the first screen shows (after `check(app, editor)`); the file then differs from `source` by the
        typed text alone, and the editor comes to hold the whole note down to its last heading."""
        app = self.open_note(name, opening)
        app.find('[data-testid="mode-toggle"]').click()
        editor = '[data-testid="editor-content"]'
        app.wait_for_script(f"return !!document.querySelector('{editor} p')", timeout=120, message="the editor's first screen")
        if check:
            check(app, editor)
        app.caret_at_paragraph_end(opening)
        app.find(editor).send_keys(" Typed")
        path = app.home / "Big" / name
        app.wait_for(lambda: path.read_text() != source, timeout=120, message="the typed text saved")
        self.assertEqual(path.read_text(), source.replace(opening, opening + " Typed", 1))
        # The rest of the note still comes in after the save, down to its last heading.
        app.wait_for_script("return !document.querySelector('[data-filling]')", timeout=120, message="the whole note in the editor")
        last = app.script(f"const h = document.querySelectorAll('{editor} h2'); return [h.length, h[h.length - 1].textContent]")
        self.assertEqual(last, [LAST_SECTION + 2, "The last heading"])
        self.assertFalse(app.script("return !!document.querySelector('[data-filling]')"))
        return app

    def test_typing_in_the_first_screen_while_the_rest_comes_in_saves_only_the_typed_text(self):
        def still_coming(app, editor):
            self.assertTrue(self.note_typing_while_filling(app, editor), "the editor showed the whole note at once")

        app = self.type_in_first_screen("large.md", LARGE, "The opening paragraph of the large note.", still_coming)
        self.assertIn(True, app.script("return window.__typedWhileFilling"))
        # The note was saved whole while its rest was still coming in (the save does not wait for it, nor take it in at once).
        self.assertTrue(app.script("return window.__savedWhileFilling"))

    def test_typing_in_the_first_screen_of_a_note_with_preserved_blocks_keeps_them_and_saves_only_the_typed_text(self):
        def shown(app, editor):
            # The first screen resolves the reference whose definition ends the note, and shows the preserved block first.
            self.assertEqual(app.script(f"""
                const e = document.querySelector('{editor}');
                return [!!e.querySelector('a[href="https://example.com/ref"]'), !!e.firstElementChild && e.firstElementChild.matches('[data-durable-block]')]"""),
                [True, True])

        self.type_in_first_screen("mixed.md", MIXED, "The opening paragraph of the mixed note.", shown)

    def test_typing_in_a_cell_of_a_long_table_while_its_rows_come_in_saves_only_the_typed_text(self):
        app = self.open_note("table.md", "The opening paragraph of the table note.")
        app.find('[data-testid="mode-toggle"]').click()
        editor = '[data-testid="editor-content"]'
        app.wait_for_script(f"return document.querySelectorAll('{editor} table tr').length > 10", timeout=120,
                            message="the table's first rows in the editor")
        self.assertTrue(self.note_typing_while_filling(app, editor), "the editor showed the whole table at once")
        self.assertLess(app.script(f"return document.querySelectorAll('{editor} table tr').length"), TABLE_ROWS / 2)
        app.caret_at_paragraph_end("row 3")
        app.find(editor).send_keys(" Typed")
        self.assertIn(True, app.script("return window.__typedWhileFilling"))
        path = app.home / "Big" / "table.md"
        expected = TABLE_NOTE.replace("| row 3 | 3 |", "| row 3 Typed | 3 |", 1)
        app.wait_for(lambda: path.read_text() != TABLE_NOTE, timeout=120, message="the typed text saved")
        self.assertEqual(path.read_text(), expected)
        # Every row comes into the editor, and the note's closing paragraph after them.
        app.wait_for_script("return !document.querySelector('[data-filling]')", timeout=120, message="the whole table in the editor")
        rows = app.script(f"return [document.querySelectorAll('{editor} table tr').length, "
                          f"document.querySelector('{editor}').lastElementChild.textContent]")
        self.assertEqual(rows, [TABLE_ROWS + 1, "The closing paragraph of the table note."])
        # A cell typed in far down the whole table: the file differs from the last save in that row's line alone.
        app.caret_at_paragraph_end("row 5000")
        app.find(editor).send_keys("!")
        again = expected.replace("| row 5000 | 5000 |", "| row 5000! | 5000 |", 1)
        app.wait_for(lambda: path.read_text() != expected, timeout=120, message="the second typed text saved")
        self.assertEqual(path.read_text(), again)

    def test_a_note_full_of_code_and_a_long_table_edits_with_toolbars_colours_and_fixed_columns(self):
        app = self.open_note("code.md", "The opening paragraph of the code note.")
        app.find('[data-testid="mode-toggle"]').click()
        editor = '[data-testid="editor-content"]'
        app.wait_for_script(f"return document.querySelectorAll('{editor} pre').length === 300", timeout=60, message="the editor's code blocks")
        # Every block gets its colours, the last ones a few frames after the note opened.
        app.wait_for_script(f"return [...document.querySelectorAll('{editor} pre')].every(p => p.querySelector('span[class*=\"hljs-\"]'))",
                            timeout=60, message="every code block coloured")
        # The toolbar of a block far down appears once it is on screen, beside that block.
        app.script(f"const p = document.querySelectorAll('{editor} pre'); p[p.length - 1].scrollIntoView({{block: 'center'}})")
        app.wait_for_script(f"""
            const pres = document.querySelectorAll('{editor} pre');
            const last = pres[pres.length - 1].getBoundingClientRect();
            return [...document.querySelectorAll('.code-block-toolbar-container .code-block-toolbar')].some(t => {{
                const r = t.getBoundingClientRect();
                return t.style.display !== 'none' && r.top >= last.top - 1 && r.bottom <= last.bottom + 1 &&
                    t.querySelector('.code-block-language-btn').textContent === 'js';
            }})""", timeout=30, message="the toolbar of the last code block")
        # A block on screen has its toolbar; one a whole note away has none at all.
        far = app.script(f"""
            const first = document.querySelectorAll('{editor} pre')[0].getBoundingClientRect();
            return [...document.querySelectorAll('.code-block-toolbar-container .code-block-toolbar')]
                .filter(t => t.style.display !== 'none' && Math.abs(t.getBoundingClientRect().top - first.top) < 40).length""")
        self.assertEqual(far, 0)
        app.wait_for_script(f"return !!document.querySelector('{editor} table[data-pl-fixed-layout]')", timeout=30,
                            message="the long table in fixed layout")
        app.caret_at_paragraph_end("The closing paragraph of the code note.")
        app.find(editor).send_keys(" Typed")
        path = app.home / "Big" / "code.md"
        expected = CODE_NOTE.replace("The closing paragraph of the code note.", "The closing paragraph of the code note. Typed")
        app.wait_for(lambda: path.read_text() == expected, timeout=60, message="the typed text saved")


if __name__ == "__main__":
    unittest.main()
