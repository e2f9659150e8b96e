"""The sidebar as the file manager, in the real window on real folders:
renaming a note rewrites the links other notes hold to it on disk (each after
a "link-repair" snapshot); New File creates and opens a note and refuses a
name that differs only in letter case; deleting a folder saves its open note
first and moves the folder to the freedesktop Trash; removing a folder asks
first and leaves the disk alone; starred notes list newest first."""

import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

SIDEBAR = '[data-testid="folder-sidebar"]'

CURRENT_FILE = f"""
    const row = document.querySelector('{SIDEBAR} [aria-current="page"]');
    return row ? row.getAttribute('title') : null;"""

# Clicks a row's actions button (shown on hover) and then a menu entry by its text.
MENU = f"""
    const [rowLabel, entry] = arguments;
    const button = document.querySelector(`{SIDEBAR} [aria-label="Actions for ${{rowLabel}}"]`);
    if (!button) return 'no actions button for ' + rowLabel;
    button.click();
    const item = [...document.querySelectorAll('[data-testid="row-menu"] [role="menuitem"]')]
        .find((el) => el.textContent.trim() === entry);
    if (!item) return 'no menu entry ' + entry;
    item.click();
    return true;"""

TYPE_NAME = """
    const input = document.querySelector('[data-testid="name-input"]');
    if (!input) return false;
    input.value = arguments[0];
    input.dispatchEvent(new Event('input', {bubbles: true}));
    return true;"""

DIALOG_BUTTON = """
    const buttons = [...document.querySelectorAll('[role="dialog"] button')];
    const button = buttons.find((b) => b.textContent.trim() === arguments[0]);
    if (button) button.click();
    return !!button;"""

TOASTS = "return [...document.querySelectorAll('.toast-message')].map((m) => m.textContent.trim())"

SNAPSHOT_SOURCES = """
const [done] = arguments;
const open = indexedDB.open('pellimar-local-files');
open.onerror = () => done({error: String(open.error)});
open.onsuccess = () => {
  const db = open.result;
  const tx = db.transaction(['files', 'file-snapshots'], 'readonly');
  const files = tx.objectStore('files').getAll();
  const snapshots = tx.objectStore('file-snapshots').getAll();
  tx.oncomplete = () => {
    db.close();
    const names = new Map(files.result.map((f) => [f.id, f.relativePath]));
    done(snapshots.result.map((s) => [names.get(s.fileId) || s.fileId, s.source, s.content]));
  };
};"""

# Drags row `from` of a list onto the upper half of row `to`, as the pointer would.
DRAG_ROW = """
    const [list, from, to] = arguments;
    const rows = [...document.querySelector(list).querySelectorAll('[data-list-id]')];
    const source = rows[from], target = rows[to];
    if (!source || !target) return false;
    const box = target.getBoundingClientRect();
    const at = {bubbles: true, cancelable: true, clientX: box.left + 10, clientY: box.top + 3};
    source.dispatchEvent(new DragEvent('dragstart', at));
    target.dispatchEvent(new DragEvent('dragover', at));
    target.dispatchEvent(new DragEvent('drop', at));
    source.dispatchEvent(new DragEvent('dragend', at));
    return true;"""

SHOW_FAVORITES = "[...document.querySelectorAll('[role=\"tab\"]')].find((t) => t.textContent.trim() === 'Favorites')?.click();"

# Sets a select or text field of the New File dialog and tells Svelte.
SET_FIELD = """
    const [testid, value] = arguments;
    const field = document.querySelector(`[data-testid="${testid}"]`);
    if (!field) return false;
    field.value = value;
    field.dispatchEvent(new Event(field.tagName === 'SELECT' ? 'change' : 'input', {bubbles: true}));
    return true;"""

CLICK_TEXT = """
    const button = [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === arguments[0]);
    if (button) button.click();
    return !!button;"""

NEW_FILE_HEADER = "return document.querySelector('[data-testid=\"new-file-header\"]')?.textContent.trim() ?? null"
FOLDER_CHOICES = "return [...document.querySelectorAll('[data-testid=\"new-file-folder\"] option')].map((o) => o.textContent.trim())"

MODE = "const p = document.querySelector('[data-testid=\"local-editor-page\"]'); return p ? p.dataset.mode : null"


class SidebarTest(PellimarTestCase):
    launch_mode = "manual"
    home_files = {
        "Notes/README.md": "# Notes\n",
        "Notes/a.md": "# A\n\nThe note others link to.\n",
        "Notes/wiki.md": "See [[a]] for more.\n",
        "Notes/rel.md": "See [the note](a.md#top).\n",
        "Notes/Existing.md": "already here\n",
        "Notes/box/inside.md": "inside\n",
        "Notes/box/second.md": "second\n",
        "Notes/one.md": "one\n",
        "Notes/two.md": "two\n",
    }

    def open_folder(self):
        app = self.launch_with_folder_answers(["Notes"])
        self.app_home = app.home
        self.click_add_folder(app)
        app.wait_for(lambda: app.script(CURRENT_FILE) == "README.md", timeout=20, message="the README open")
        return app

    def menu(self, app, row, entry):
        self.assertIs(app.script(MENU, row, entry), True)

    def name_dialog(self, app, name, confirm):
        app.wait_for_script("return !!document.querySelector('[data-testid=\"name-input\"]')", message="the name dialog")
        self.assertTrue(app.script(TYPE_NAME, name))
        app.wait_for_script("const b = document.querySelector('[data-testid=\"name-confirm\"]'); return !!b && !b.disabled",
                            message="the confirm button enabled")
        self.assertTrue(app.script(DIALOG_BUTTON, confirm))

    def stored_on_disk(self, key, value):
        """The files below the data directory holding the local storage key and value, with
        their sizes: the same answer twice in a row means the write has settled."""
        found = []
        for path in (self.app_home / ".local" / "share").rglob("*"):
            if path.is_file():
                data = path.read_bytes()
                if all(text.encode() in data or text.encode("utf-16-le") in data for text in (key, value)):
                    found.append((str(path), len(data)))
        return sorted(found)

    def wait_stored_on_disk(self, app, key, value, timeout=10):
        # WebKit writes local storage to disk a moment after it is set, and a
        # transaction can be half written when the value first shows: the program
        # quits only once the files have stopped changing.
        last = []

        def settled():
            nonlocal last
            now = self.stored_on_disk(key, value)
            same = bool(now) and now == last
            last = now
            return same

        app.wait_for(settled, timeout=timeout, interval=0.5, message=f"{key}={value} written to disk")

    def confirm(self, app, label):
        app.wait_for(lambda: app.script(DIALOG_BUTTON, label), message=f"the {label} button")

    def test_renaming_a_note_repairs_the_links_to_it_on_disk(self):
        app = self.open_folder()
        notes = app.home / "Notes"
        app.script("""window.__seen = [];
            new MutationObserver(() => { for (const m of document.querySelectorAll('.toast-message')) {
                const t = m.textContent.trim(); if (!window.__seen.includes(t)) window.__seen.push(t); } })
              .observe(document.body, {childList: true, subtree: true, characterData: true});""")
        self.menu(app, "a.md", "Rename…")
        self.name_dialog(app, "b", "Rename")
        app.wait_for(lambda: (notes / "b.md").exists() and not (notes / "a.md").exists(), message="a.md renamed to b.md")
        try:
            app.wait_for(lambda: (notes / "wiki.md").read_text() == "See [[b]] for more.\n", timeout=15,
                         message="the wikilink rewritten")
        except AssertionError as e:
            raise AssertionError(f"{e}; notices {app.script(TOASTS)}; seen {app.script('return window.__seen')}") from e
        app.wait_for(lambda: (notes / "rel.md").read_text() == "See [the note](b.md#top).\n", timeout=15,
                     message="the relative link rewritten")
        self.assertEqual((notes / "b.md").read_text(), "# A\n\nThe note others link to.\n")
        snapshots = app.async_script(SNAPSHOT_SOURCES)
        repaired = sorted(path for path, source, _ in snapshots if source == "link-repair")
        self.assertEqual(repaired, ["rel.md", "wiki.md"], snapshots)
        self.assertIn(["wiki.md", "link-repair", "See [[a]] for more.\n"], snapshots)
        # The tree shows the new name at once.
        app.wait_for_script(f"return !!document.querySelector('{SIDEBAR} a[title=\"b.md\"]')", message="b.md in the tree")
        self.assertNotIn("could not be updated", " ".join(app.script(TOASTS)))

    def test_new_file_refuses_a_clash_of_letter_case_then_creates_and_opens_for_editing(self):
        app = self.open_folder()
        self.menu(app, "Notes", "New File")
        self.name_dialog(app, "existing", "Create")
        app.wait_for(lambda: 'File "existing.md" already exists' in app.script(TOASTS), message="the clash notice")
        self.assertFalse((app.home / "Notes" / "existing.md").exists())
        self.name_dialog(app, "fresh", "Create")
        app.wait_for(lambda: app.script(CURRENT_FILE) == "fresh.md", timeout=15, message="the new note open")
        self.assertEqual((app.home / "Notes" / "fresh.md").read_text(), "")
        app.wait_for(lambda: app.script(MODE) == "editing", message="the new note in editing mode")

    def test_new_file_dialog_chooses_the_folder_the_subfolder_or_a_new_one(self):
        app = self.open_folder()
        app.find('[data-testid="new-file"]').click()
        app.wait_for(lambda: app.script(NEW_FILE_HEADER) == "Creating in Notes / (Folder root)", message="the dialog at the open note")
        self.assertEqual(app.script(FOLDER_CHOICES), ["Notes", "Standalone (outside any tracked folder)"])
        self.assertTrue(app.script(SET_FIELD, "new-file-dir", "box"))
        app.wait_for(lambda: app.script(NEW_FILE_HEADER) == "Creating in Notes / box", message="the header following the subfolder")
        self.name_dialog(app, "later", "Create")
        app.wait_for(lambda: app.script(CURRENT_FILE) == "box/later.md", timeout=15, message="box/later.md open")
        self.assertEqual((app.home / "Notes" / "box" / "later.md").read_text(), "")
        # A new folder typed inline is made with the note; the anchor is now box/later.md.
        app.find('[data-testid="new-file"]').click()
        app.wait_for(lambda: app.script(NEW_FILE_HEADER) == "Creating in Notes / box", message="the dialog at the new note")
        self.assertTrue(app.script(CLICK_TEXT, "Create new folder"))
        app.wait_for_script("return !!document.querySelector('[data-testid=\"new-file-new-folder\"]')", message="the folder name field")
        self.assertTrue(app.script(SET_FIELD, "new-file-new-folder", "ideas/2026"))
        app.wait_for(lambda: app.script(NEW_FILE_HEADER) == "Creating in Notes / ideas/2026", message="the header with the new folder")
        self.name_dialog(app, "today", "Create")
        app.wait_for(lambda: app.script(CURRENT_FILE) == "ideas/2026/today.md", timeout=15, message="the note in the new folder open")
        # Standalone: next to the anchor note, outside the tracked folder's records.
        app.find('[data-testid="new-file"]').click()
        app.wait_for(lambda: app.script(NEW_FILE_HEADER) is not None, message="the dialog again")
        self.assertTrue(app.script(SET_FIELD, "new-file-folder", "\u0000standalone"))
        app.wait_for(lambda: app.script(NEW_FILE_HEADER) == "Standalone file (not in a tracked folder) in "
                     f"{app.home / 'Notes' / 'ideas' / '2026'}", message="the standalone header")
        self.assertFalse(app.script("return !!document.querySelector('[data-testid=\"new-file-dir\"]')"))
        self.name_dialog(app, "loose", "Create")
        app.wait_for(lambda: (app.home / "Notes" / "ideas" / "2026" / "loose.md").exists(), timeout=15, message="the standalone note written")

    def test_deleting_a_folder_saves_its_open_note_first_and_trashes_it(self):
        app = self.open_folder()
        app.find(f'{SIDEBAR} [aria-label="Expand box"]').click()
        app.wait_for_script(f"return !!document.querySelector('{SIDEBAR} a[title=\"box/inside.md\"]')", message="box expanded")
        app.find(f'{SIDEBAR} a[title="box/inside.md"]').click()
        app.wait_for(lambda: app.script(CURRENT_FILE) == "box/inside.md", message="inside.md open")
        app.find('[data-testid="mode-toggle"]').click()
        app.wait_for(lambda: app.script(MODE) == "editing", message="editing mode")
        app.find('[data-testid="editor-content"] p').click()
        app.caret_at_paragraph_end()
        app.find('[data-testid="editor-content"]').send_keys(" typed")
        self.menu(app, "box", "Delete folder")
        self.confirm(app, "Delete")
        app.wait_for(lambda: not (app.home / "Notes" / "box").exists(), timeout=15, message="the folder gone")
        trashed = [p for p in app.home.rglob("Trash/files/box/inside.md")]
        self.assertEqual(len(trashed), 1, list(app.home.rglob("Trash*")))
        self.assertEqual(trashed[0].read_text(), "inside typed\n")
        app.wait_for(lambda: "Deleted folder: box" in app.script(TOASTS), message="the notice")

    def test_remove_folder_asks_and_leaves_the_disk_alone(self):
        app = self.open_folder()
        before = sorted(str(p.relative_to(app.home)) for p in (app.home / "Notes").rglob("*"))
        self.menu(app, "Notes", "Remove folder")
        app.wait_for_script("return !!document.querySelector('[role=\"dialog\"]')", message="the question")
        message = app.script("return document.querySelector('[role=\"dialog\"] .confirm-message').textContent.trim()")
        self.assertEqual(message, 'Remove "Notes" from local files? This only removes it from this view - '
                                  'your files on disk are not affected.')
        self.confirm(app, "Remove")
        app.wait_for_script(f"return !document.querySelector('{SIDEBAR} [data-folder-id]')", message="the folder out of the sidebar")
        self.assertEqual(sorted(str(p.relative_to(app.home)) for p in (app.home / "Notes").rglob("*")), before)

    def test_starred_notes_list_newest_first(self):
        app = self.open_folder()
        for name in ["one.md", "two.md", "Existing.md"]:
            app.script(f"document.querySelector('{SIDEBAR} a[title=\"{name}\"]').parentElement"
                       ".querySelector('[aria-label=\"Add to Favorites\"]').click()")
            app.wait_for_script(f"return !!document.querySelector('{SIDEBAR} a[title=\"{name}\"]').parentElement"
                                ".querySelector('[aria-label=\"Remove from Favorites\"]')", message=f"{name} starred")
        app.script(SHOW_FAVORITES)
        order = "return [...document.querySelectorAll('[data-testid=\"favorites-list\"] [data-list-id] .name')].map((n) => n.textContent)"
        app.wait_for(lambda: app.script(order) == ["Existing.md", "two.md", "one.md"], message="the favourites newest first")
        # Dragging the third onto the upper half of the first puts it on top.
        self.assertTrue(app.script(DRAG_ROW, '[data-testid="favorites-list"]', 2, 0))
        app.wait_for(lambda: app.script(order) == ["one.md", "Existing.md", "two.md"], message="the favourites reordered")
        app.relaunch()
        app.wait_for(lambda: app.script(SHOW_FAVORITES + "return !!document.querySelector('[data-testid=\"favorites-list\"] [data-list-id]')"),
                     timeout=20, message="the favourites after a relaunch")
        self.assertEqual(app.script(order), ["one.md", "Existing.md", "two.md"])

    def test_notes_dropped_from_the_desktop_are_copied_into_the_folder(self):
        app = self.open_folder()
        dropped = app.script(f"""
            const row = document.querySelector('{SIDEBAR} [data-folder-id] [aria-label="Collapse box"], {SIDEBAR} [aria-label="Expand box"]')
                .closest('[role="treeitem"]');
            const data = new DataTransfer();
            data.items.add(new File(['# Dropped\\n\\nFrom the desktop.\\n'], 'dropped.md', {{type: 'text/markdown'}}));
            data.items.add(new File(['already'], 'inside.md', {{type: 'text/markdown'}}));
            data.items.add(new File(['plain'], 'notes.txt', {{type: 'text/plain'}}));
            for (const type of ['dragenter', 'dragover', 'drop'])
                row.dispatchEvent(new DragEvent(type, {{bubbles: true, cancelable: true, dataTransfer: data}}));
            return data.files.length;""")
        self.assertEqual(dropped, 3)
        target = app.home / "Notes" / "box" / "dropped.md"
        app.wait_for(lambda: target.exists(), timeout=15, message="the dropped note copied in")
        self.assertEqual(target.read_text(), "# Dropped\n\nFrom the desktop.\n")
        self.assertEqual((app.home / "Notes" / "box" / "inside.md").read_text(), "inside\n")
        self.assertFalse((app.home / "Notes" / "box" / "notes.txt").exists())
        app.wait_for(lambda: "Skipped (already exists): inside.md" in app.script(TOASTS), message="the skip notice")
        self.assertIn("1 skipped — not imported into tracked folders yet", app.script(TOASTS))

    def test_a_folder_dropped_from_the_desktop_is_confirmed_then_copied_in(self):
        app = self.open_folder()
        # A drop from the file manager carries file system entries; these stand in for a folder "Trip".
        app.script(f"""
            const file = (name, text) => ({{isFile: true, isDirectory: false, name,
                file: (ok) => ok(new File([text], name))}});
            const dir = (name, children) => ({{isFile: false, isDirectory: true, name,
                createReader: () => {{ let given = false;
                    return {{readEntries: (ok) => {{ const out = given ? [] : children; given = true; ok(out); }}}}; }}}});
            const trip = dir('Trip', [file('day1.md', '# Day 1\\n'), file('list.txt', 'x'), file('map.pdf', 'x'),
                                      dir('photos', [file('caption.md', 'Caption\\n'), file('a.jpg', 'x')])]);
            const data = {{types: ['Files'], files: [], dropEffect: 'none',
                          items: [{{kind: 'file', webkitGetAsEntry: () => trip}}]}};
            const row = document.querySelector('{SIDEBAR} [aria-label="Expand box"], {SIDEBAR} [aria-label="Collapse box"]')
                .closest('[role="treeitem"]');
            for (const type of ['dragenter', 'dragover', 'drop']) {{
                const event = new DragEvent(type, {{bubbles: true, cancelable: true}});
                Object.defineProperty(event, 'dataTransfer', {{value: data}});
                row.dispatchEvent(event);
            }}""")
        app.wait_for_script("return document.querySelector('#import-folder-title')?.textContent === 'Import Folder'",
                            timeout=10, message="the Import Folder dialog")
        message = app.script("return document.querySelector('[role=\"dialog\"] .confirm-message').textContent.trim()")
        self.assertEqual(message, 'Import 2 notes from "Trip" into Notes / box?\n'
                                  '1 file will be skipped — not imported into tracked folders yet.\n'
                                  '2 entries in the folder were not a supported file and were not counted above.')
        trip = app.home / "Notes" / "box" / "Trip"
        self.assertFalse(trip.exists())
        self.confirm(app, "Import")
        app.wait_for(lambda: (trip / "photos" / "caption.md").exists(), timeout=15, message="the folder copied in")
        self.assertEqual((trip / "day1.md").read_text(), "# Day 1\n")
        self.assertFalse((trip / "list.txt").exists())
        for folder in ["box", "Trip"]:
            app.reveal_in_sidebar(f'[aria-label="Expand {folder}"]')
            app.find(f'{SIDEBAR} [aria-label="Expand {folder}"]').click()
        app.reveal_in_sidebar('a[title="box/Trip/day1.md"]')
        app.wait_for(lambda: "1 skipped — not imported into tracked folders yet" in app.script(TOASTS), message="the notice")

    def test_recent_and_favorites_leave_out_what_an_exclusion_rule_covers(self):
        app = self.open_folder()
        listed = "return [...document.querySelectorAll(`[data-testid=\"${arguments[0]}\"] [data-list-id] .name`)].map((n) => n.textContent)"
        app.find(f'{SIDEBAR} [aria-label="Expand box"]').click()
        app.reveal_in_sidebar('a[title="box/inside.md"]')
        app.script(f"document.querySelector('{SIDEBAR} a[title=\"box/inside.md\"]').parentElement"
                   ".querySelector('[aria-label=\"Add to Favorites\"]').click()")
        app.find(f'{SIDEBAR} a[title="box/inside.md"]').click()
        app.wait_for(lambda: app.script(CURRENT_FILE) == "box/inside.md", message="inside.md open")
        app.wait_for(lambda: "inside.md" in app.script(listed, "recent-list"), message="inside.md in Recent")
        app.find('[data-testid="exclude-settings-open"]').click()
        app.find('[data-testid="exclude-input"]').send_keys("box")
        app.find('[data-testid="exclude-add"]').click()
        app.wait_for(lambda: "inside.md" not in app.script(listed, "recent-list"), timeout=10, message="inside.md out of Recent")
        self.assertIn("README.md", app.script(listed, "recent-list"))
        app.script("document.querySelector('[role=\"dialog\"] [aria-label=\"Close\"], [data-testid=\"exclude-close\"]')?.click()")
        app.script(SHOW_FAVORITES)
        app.wait_for_script("return !!document.querySelector('[data-testid=\"favorites-list\"]')", message="the Favorites view")
        self.assertEqual(app.script(listed, "favorites-list"), [])

    def test_a_favourite_folder_card_shows_its_subtree_with_the_tree_s_expanded_state(self):
        app = self.open_folder()
        app.script(f"document.querySelector('{SIDEBAR} [aria-label=\"Expand box\"]').closest('[role=\"treeitem\"]')"
                   ".querySelector('[aria-label=\"Add to Favorites\"]').click()")
        app.script(SHOW_FAVORITES)
        card = '[data-testid="favorites-list"] [aria-label="Expand box"]'
        app.wait_for_script(f"return !!document.querySelector('{card}')", message="the folder card")
        app.find(card).click()
        names = "return [...document.querySelectorAll('[data-testid=\"favorites-list\"] [data-list-id] .name')].map((n) => n.textContent)"
        app.wait_for(lambda: app.script(names) == ["box", "inside.md", "second.md"], message="the card's subtree")
        app.find('[data-testid="favorites-list"] a[aria-label^="Open second.md"]').click()
        app.wait_for_script("return !!document.querySelector('[data-testid=\"favorites-list\"] .row.current a[aria-label^=\"Open second.md\"]')",
                            message="a note of the subtree open")
        # The tree shares the card's expanded state.
        app.script("[...document.querySelectorAll('[role=\"tab\"]')].find((t) => t.textContent.includes('Folders'))?.click()")
        app.reveal_in_sidebar('[aria-label="Collapse box"]')
        self.assertEqual(app.script(CURRENT_FILE), "box/second.md")

    def test_the_sidebar_edge_resizes_within_limits_and_the_width_is_kept(self):
        app = self.open_folder()
        width = "return Math.round(document.querySelector('aside.edit-sidebar').getBoundingClientRect().width)"
        drag = """
            const [by] = arguments;
            const edge = document.querySelector('[data-testid="sidebar-resizer"]');
            const box = edge.getBoundingClientRect();
            const at = (x) => ({bubbles: true, cancelable: true, pointerId: 7, button: 0, clientX: x, clientY: box.top + 50});
            edge.dispatchEvent(new PointerEvent('pointerdown', at(box.left)));
            edge.dispatchEvent(new PointerEvent('pointermove', at(box.left + by / 2)));
            edge.dispatchEvent(new PointerEvent('pointermove', at(box.left + by)));
            edge.dispatchEvent(new PointerEvent('pointerup', at(box.left + by)));"""
        start = app.script(width)
        app.script(drag, 120)
        app.wait_for(lambda: app.script(width) == start + 120, message="the sidebar wider by the drag")
        app.script(drag, 2000)
        app.wait_for(lambda: app.script(width) == 600, message="the sidebar at its widest")
        app.script(drag, -2000)
        app.wait_for(lambda: app.script(width) == 200, message="the sidebar at its narrowest")
        app.find('[data-testid="sidebar-resizer"]').send_keys("\ue014")  # Arrow right: one step
        app.wait_for(lambda: app.script(width) == 216, message="the sidebar a step wider by the keyboard")
        self.wait_stored_on_disk(app, "sidebar-width", "216")
        app.relaunch()
        app.wait_for_script("return !!document.querySelector('aside.edit-sidebar')", timeout=20, message="the sidebar after a relaunch")
        stored = app.script("return localStorage.getItem('sidebar-width')")
        app.wait_for(lambda: app.script(width) == 216, message=f"the width kept (stored after the relaunch: {stored})")


# Drags a file row of the tree onto a folder row, as the pointer would.
# Drags a file row (by its title) or a folder row (by its name) onto a folder row.
DRAG_TO_FOLDER = f"""
    const [sourceLabel, folderLabel] = arguments;
    const folderRow = (label) => document.querySelector(`{SIDEBAR} [aria-label="Expand ${{label}}"], {SIDEBAR} [aria-label="Collapse ${{label}}"]`)
        ?.closest('[role="treeitem"]');
    const source = document.querySelector(`{SIDEBAR} a[title="${{sourceLabel}}"]`)?.closest('[role="treeitem"]') ?? folderRow(sourceLabel);
    const target = folderRow(folderLabel);
    if (!source || !target) return false;
    const data = new DataTransfer();
    const at = {{bubbles: true, cancelable: true, dataTransfer: data}};
    source.dispatchEvent(new DragEvent('dragstart', at));
    target.dispatchEvent(new DragEvent('dragover', at));
    target.dispatchEvent(new DragEvent('drop', at));
    source.dispatchEvent(new DragEvent('dragend', at));
    return true;"""

PNG = b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89"


class NotesFolderCase(PellimarTestCase):
    """Starts with the folder "Notes" added and its README open."""
    launch_mode = "manual"

    def setUp(self):
        super().setUp()
        self.app = self.launch_with_folder_answers(["Notes"])
        self.click_add_folder(self.app)
        self.app.wait_for(lambda: self.app.script(CURRENT_FILE) == "README.md", timeout=20, message="the README open")


class NoteAssetsTest(NotesFolderCase):
    """A note's images folder ("<note>.assets") goes with the note when it is
    renamed or moved, and the links to the images keep working."""
    home_files = {
        "Notes/README.md": "# Notes\n",
        "Notes/trip.md": "# Trip\n\n![view](trip.assets/view.png)\n",
        "Notes/trip.assets/view.png": PNG,
        "Notes/album.md": "See ![the view](trip.assets/view.png) from [the trip](trip.md).\n",
        "Notes/box/inside.md": "inside\n",
    }

    def test_renaming_a_note_takes_its_images_along(self):
        app, notes = self.app, self.app.home / "Notes"
        self.assertIs(app.script(MENU, "trip.md", "Rename…"), True)
        SidebarTest.name_dialog(self, app, "journey", "Rename")
        app.wait_for(lambda: (notes / "journey.assets" / "view.png").exists(), timeout=15, message="the images folder renamed")
        self.assertFalse((notes / "trip.assets").exists())
        app.wait_for(lambda: (notes / "journey.md").read_text() == "# Trip\n\n![view](journey.assets/view.png)\n",
                     timeout=15, message="the note's own image link rewritten")
        app.wait_for(lambda: (notes / "album.md").read_text() ==
                     "See ![the view](journey.assets/view.png) from [the trip](journey.md).\n",
                     timeout=15, message="another note's links to the note and its image rewritten")
        sources = {(path, source) for path, source, _ in app.async_script(SNAPSHOT_SOURCES)}
        self.assertIn(("journey.md", "assets-rename"), sources)

    def test_moving_a_note_takes_its_images_along(self):
        app, notes = self.app, self.app.home / "Notes"
        self.assertTrue(app.script(DRAG_TO_FOLDER, "trip.md", "box"))
        app.wait_for(lambda: (notes / "box" / "trip.assets" / "view.png").exists(), timeout=15, message="the images folder moved")
        self.assertFalse((notes / "trip.assets").exists())
        self.assertEqual((notes / "box" / "trip.md").read_text(), "# Trip\n\n![view](trip.assets/view.png)\n")
        app.wait_for(lambda: (notes / "album.md").read_text() ==
                     "See ![the view](box/trip.assets/view.png) from [the trip](box/trip.md).\n",
                     timeout=15, message="another note's links to the note and its image rewritten")


class SubfolderLinksTest(NotesFolderCase):
    """Renaming or moving a subfolder keeps the links into its files working:
    other notes' links follow it, and its own notes still reach the files
    outside it."""
    home_files = {
        "Notes/README.md": "# Notes\n\n![photo](trips/photos/p.png) and [the guide](trips/guide.md)\n",
        "Notes/trips/guide.md": "# Guide\n\n![photo](photos/p.png) ![map](../shared/map.png)\n",
        "Notes/trips/photos/p.png": PNG,
        "Notes/shared/map.png": PNG,
        "Notes/archive/old.md": "old\n",
    }

    def repaired(self):
        return sorted(path for path, source, _ in self.app.async_script(SNAPSHOT_SOURCES) if source == "link-repair")

    def test_renaming_a_subfolder_rewrites_the_links_into_its_files(self):
        app, notes = self.app, self.app.home / "Notes"
        self.assertIs(app.script(MENU, "trips", "Rename"), True)
        SidebarTest.name_dialog(self, app, "travel", "Rename")
        app.wait_for(lambda: (notes / "travel" / "photos" / "p.png").exists(), timeout=15, message="the folder renamed")
        app.wait_for(lambda: (notes / "README.md").read_text() ==
                     "# Notes\n\n![photo](travel/photos/p.png) and [the guide](travel/guide.md)\n",
                     timeout=15, message="the image and note links into the folder rewritten")
        # Its own note's links did not need to change.
        self.assertEqual((notes / "travel" / "guide.md").read_text(), "# Guide\n\n![photo](photos/p.png) ![map](../shared/map.png)\n")
        self.assertEqual(self.repaired(), ["README.md"])
        self.assertNotIn("could not be updated", " ".join(app.script(TOASTS)))

    def test_moving_a_subfolder_keeps_its_notes_reaching_the_files_outside_it(self):
        app, notes = self.app, self.app.home / "Notes"
        self.assertTrue(app.script(DRAG_TO_FOLDER, "trips", "archive"))
        app.wait_for(lambda: (notes / "archive" / "trips" / "photos" / "p.png").exists(), timeout=15, message="the folder moved")
        app.wait_for(lambda: (notes / "archive" / "trips" / "guide.md").read_text() ==
                     "# Guide\n\n![photo](photos/p.png) ![map](../../shared/map.png)\n",
                     timeout=15, message="the moved note's link to a file outside the folder rewritten")
        app.wait_for(lambda: (notes / "README.md").read_text() ==
                     "# Notes\n\n![photo](archive/trips/photos/p.png) and [the guide](archive/trips/guide.md)\n",
                     timeout=15, message="the links into the moved folder rewritten")
        self.assertEqual(self.repaired(), ["README.md", "archive/trips/guide.md"])


class NewFileWithoutNotesTest(PellimarTestCase):
    """With no note open and none recent, New File asks for a directory first."""
    launch_mode = "manual"
    home_files = {"Desk/keep.txt": "x\n"}

    def test_new_file_asks_for_a_directory_then_creates_a_standalone_note(self):
        app = self.launch_with_folder_answers(["Desk"])
        app.wait_for_script("const b = document.querySelector('[data-testid=\"new-file\"]'); return !!b && !b.disabled",
                            timeout=20, message="New File enabled without folders")
        app.find('[data-testid="new-file"]').click()
        app.wait_for(lambda: app.script(NEW_FILE_HEADER) == f"Standalone file (not in a tracked folder) in {app.home / 'Desk'}",
                     timeout=15, message="the dialog in the picked directory")
        self.assertEqual(app.script(FOLDER_CHOICES), ["Standalone (outside any tracked folder)"])
        SidebarTest.name_dialog(self, app, "first", "Create")
        app.wait_for(lambda: (app.home / "Desk" / "first.md").exists(), timeout=15, message="the note written")
        app.wait_for(lambda: app.script(MODE) == "editing", timeout=15, message="the new note open for editing")


if __name__ == "__main__":
    unittest.main()
