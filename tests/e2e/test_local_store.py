"""The local workspace on real folders: adding a folder through the host's
folder picker opens its first document (the README, else the newest file that
is not HTML) at /edit/<id> with its name shown in the sidebar, and removing a
folder takes it out of the sidebar while its files stay on disk; records left
behind by a folder that is gone are purged at the next launch."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

CURRENT_FILE = """
    const row = document.querySelector('[data-testid="folder-sidebar"] [aria-current="page"]');
    return row ? {name: row.textContent.trim(), id: row.dataset.fileId, path: location.pathname} : null;"""

FOLDER_NAMES = """
    return [...document.querySelectorAll('[data-testid="folder-sidebar"] [data-folder-id] .folder-name .name')]
        .map((el) => el.textContent.trim());"""

# Plants a file record and a handle of a folder that no longer exists (arguments[0] true),
# or answers whether they are still there (false).
GHOST = """
const [plant, done] = arguments;
const open = indexedDB.open('pellimar-local-files');
open.onerror = () => done({error: String(open.error)});
open.onsuccess = () => {
  const db = open.result;
  const tx = db.transaction(['files', 'handles'], plant ? 'readwrite' : 'readonly');
  const files = tx.objectStore('files');
  const handles = tx.objectStore('handles');
  let present = null;
  if (plant) {
    files.put({id: 'ghost', folderId: 'gone', name: 'ghost.md', relativePath: 'ghost.md', absolutePath: '/nowhere/ghost.md',
               lastSynced: 1, lastModified: 1, contentModifiedAt: 1, status: 'synced'});
    handles.put({id: 'folder-gone', handle: {}});
  } else {
    const f = files.get('ghost');
    const h = handles.get('folder-gone');
    tx.addEventListener('complete', () => { present = [!!f.result, !!h.result]; });
  }
  tx.oncomplete = () => { db.close(); setTimeout(() => done(present)); };
  tx.onerror = () => done({error: String(tx.error)});
};
"""


class LocalStoreTest(PellimarTestCase):
    launch_mode = "manual"
    home_files = {
        "WithReadme/README.md": "# Welcome\n",
        "WithReadme/later.md": "written after the README\n",
        "Plain/old.md": "old\n",
        "Plain/newest.md": "newest\n",
        "Plain/page.html": "<p>newer still, but HTML</p>\n",
    }

    @classmethod
    def prepare_home(cls, home):
        now = time.time()
        ages = {"WithReadme/README.md": 300, "WithReadme/later.md": 10,
                "Plain/old.md": 300, "Plain/newest.md": 100, "Plain/page.html": 5}
        for rel, age in ages.items():
            os.utime(home / rel, (now - age, now - age))

    def wait_for_open(self, app, name):
        def shown():
            current = app.script(CURRENT_FILE)
            ok = current and current["name"] == name and current["path"] == f"/edit/{current['id']}"
            return current if ok else None
        return app.wait_for(shown, timeout=20, message=f"{name} open at /edit/<its id> and marked current in the sidebar")

    def test_adding_and_removing_folders(self):
        app = self.launch_with_folder_answers(["WithReadme", "Plain"])

        self.click_add_folder(app)
        self.wait_for_open(app, "README.md")
        self.assertEqual(app.script(FOLDER_NAMES), ["WithReadme"])

        self.click_add_folder(app)
        self.wait_for_open(app, "newest.md")
        self.assertEqual(app.script(FOLDER_NAMES), ["Plain", "WithReadme"])

        # Clicking another file in the tree opens it.
        app.find('[data-testid="folder-sidebar"] [data-folder-id] a[title="README.md"]').click()
        self.wait_for_open(app, "README.md")
        # The tab strip follows the shown note a moment later; the removal below is judged by the tabs.
        app.wait_for_script("const t = document.querySelector('[data-testid=\"tab-strip\"] [role=\"tab\"][aria-selected=\"true\"]');"
                            " return !t || t.textContent.includes('README')", message="the active tab on README.md")

        app.script("""document.querySelector('[data-testid="folder-sidebar"] [aria-label="Actions for Plain"]').click();
                      [...document.querySelectorAll('[data-testid="row-menu"] [role="menuitem"]')]
                          .find((el) => el.textContent.trim() === 'Remove folder').click();""")
        app.wait_for_script("return !!document.querySelector('.modal, [role=\"dialog\"], [role=\"alertdialog\"]')",
                            message="the remove confirmation")
        confirm = app.script("""
            const buttons = [...document.querySelectorAll('[role="dialog"] button, [role="alertdialog"] button')];
            const remove = buttons.find((b) => b.textContent.trim() === 'Remove');
            if (remove) remove.click();
            return !!remove;""")
        self.assertTrue(confirm)
        app.wait_for(lambda: app.script(FOLDER_NAMES) == ["WithReadme"], message="Plain gone from the sidebar")
        self.assertTrue((app.home / "Plain" / "newest.md").exists())
        # The README of the folder that stays is still the open document.
        self.wait_for_open(app, "README.md")

    def test_records_of_a_vanished_folder_are_purged_at_the_next_launch(self):
        app = self.launch_with_folder_answers(["WithReadme"])
        self.click_add_folder(app)
        self.wait_for_open(app, "README.md")
        self.assertIsNone(app.async_script(GHOST, True))
        self.assertEqual(app.async_script(GHOST, False), [True, True])

        app.relaunch()
        self.wait_for_open(app, "README.md")
        app.wait_for(lambda: app.async_script(GHOST, False) == [False, False],
                     timeout=20, message="the ghost record and handle purged")
        self.assertEqual(app.script(FOLDER_NAMES), ["WithReadme"])

    def test_files_the_host_refuses_say_why_and_stay_as_they_are(self):
        def prepare(home):
            (home / "Odd").mkdir()
            (home / "Odd" / "README.md").write_text("# Odd\n")
            with open(home / "Odd" / "huge.md", "wb") as out:
                out.truncate(64 * 1024 * 1024 + 1)  # sparse
            with open(os.path.join(os.fsencode(home / "Odd"), b"caf\xe9.md"), "wb") as out:
                out.write(b"latin-1 name\n")

        self.prepare_home = prepare
        app = self.launch_with_folder_answers(["Odd"])
        self.click_add_folder(app)
        self.wait_for_open(app, "README.md")
        cases = [
            ("huge.md", "This file is larger than 64 MiB, too large to open here"),
            ("caf\ufffd.md", "This file's name is not valid UTF-8, so it cannot be opened here. "
                             "Rename it in another program"),
        ]
        for name, notice in cases:
            with self.subTest(name=name):
                app.script("document.querySelector(arguments[0]).click()",
                           f'[data-testid="folder-sidebar"] [data-folder-id] a[title="{name}"]')
                app.wait_for_script(
                    "return [...document.querySelectorAll('.toast-message')].some((m) => m.textContent.trim() === arguments[0])",
                    notice, timeout=20, message=f"the notice for {name}")
        # Nothing was written, and no second file appeared beside the odd name.
        self.assertEqual(sorted(os.listdir(os.fsencode(app.home / "Odd"))), [b"README.md", b"caf\xe9.md", b"huge.md"])
        self.assertEqual(os.path.getsize(app.home / "Odd" / "huge.md"), 64 * 1024 * 1024 + 1)


if __name__ == "__main__":
    unittest.main()
