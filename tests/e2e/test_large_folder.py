"""A large folder in the real window: adding one shows its newest note and the
sidebar at once, without the silence timeout, while its records are stored in
the background; the sidebar draws a folder's rows 60 at a time; a relaunch
lists the folder again; and a folder whose records were cut short by a quit
is completed by a rescan at the next start."""

import os
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

# The shared tools stand beside the checkout (CI lays a copy there too).
MAKE_VAULT = next((str(p) for p in (Path(__file__).resolve().parents[3] / "shared" / "tools" / "make-vault",
                                     Path("/work/shared/tools/make-vault")) if p.exists()),
                  "/work/shared/tools/make-vault")
NOTES = 5000
NEWEST = "0-newest.md"

CURRENT_FILE = """
    const row = document.querySelector('[data-testid="folder-sidebar"] [aria-current="page"]');
    return row ? row.textContent.trim() : null;"""

FOLDER_NAMES = """
    return [...document.querySelectorAll('[data-testid="folder-sidebar"] [data-folder-id] .folder-name .name')]
        .map((el) => el.textContent.trim());"""

# The tree draws only the rows in view: the rows in the page, the height they
# stand for, and the label of the last row drawn.
TREE_ROWS = """
    const tree = document.querySelector('[data-testid="folder-sidebar"] [data-testid="folder-tree"]');
    if (!tree) return null;
    const rows = tree.querySelectorAll('[role="treeitem"]');
    return rows.length < 2 ? null : {drawn: rows.length, height: tree.scrollHeight, view: tree.clientHeight,
                                     last: rows[rows.length - 1].textContent.trim()};"""

# The folder and file records as the database holds them.
RECORDS = """
const done = arguments[arguments.length - 1];
const open = indexedDB.open('pellimar-local-files');
open.onerror = () => done({error: String(open.error)});
open.onsuccess = () => {
  const db = open.result;
  const tx = db.transaction(['folder', 'files'], 'readonly');
  const folders = tx.objectStore('folder').getAll();
  const files = tx.objectStore('files').getAll();
  tx.oncomplete = () => {
    db.close();
    done({incomplete: folders.result.filter((f) => f.recordsIncomplete === true).length,
          folders: folders.result.length, paths: files.result.map((f) => f.relativePath)});
  };
};"""

# What a quit in the middle of storing leaves: the mark still on the folder
# and only part of the records written.
CUT_SHORT = """
const [keep, done] = arguments;
const open = indexedDB.open('pellimar-local-files');
open.onsuccess = () => {
  const db = open.result;
  const tx = db.transaction(['folder', 'files', 'handles'], 'readwrite');
  const folders = tx.objectStore('folder');
  const files = tx.objectStore('files');
  folders.getAll().onsuccess = (e) => { for (const f of e.target.result) folders.put({...f, recordsIncomplete: true}); };
  files.getAll().onsuccess = (e) => {
    const gone = e.target.result.filter((f) => f.name !== keep).slice(0, Math.floor(e.target.result.length / 2));
    for (const f of gone) { files.delete(f.id); tx.objectStore('handles').delete('file-' + f.id); }
  };
  tx.oncomplete = () => { db.close(); done(true); };
  tx.onerror = () => done(String(tx.error));
};"""


class LargeFolderTest(PellimarTestCase):
    launch_mode = "manual"

    @classmethod
    def prepare_home(cls, home):
        vault = home / "Vault"
        subprocess.run([sys.executable, MAKE_VAULT, str(vault), "--notes", str(NOTES), "--folders", "50"],
                       check=True, stdout=subprocess.DEVNULL, timeout=120)
        newest = vault / NEWEST
        newest.write_text("# Newest\n\nThe note that opens first.\n")
        later = time.time() + 60
        os.utime(newest, (later, later))

    def add_vault(self):
        app = self.launch_with_folder_answers(["Vault"])
        self.click_add_folder(app)
        app.wait_for(lambda: app.script(CURRENT_FILE) == NEWEST, timeout=20, message="the newest note open")
        return app

    def records(self, app):
        return app.async_script(RECORDS)

    def wait_stored(self, app):
        return app.wait_for(lambda: (lambda r: r if r["folders"] == 1 and r["incomplete"] == 0 else None)(self.records(app)),
                            timeout=60, message="every record stored and the folder marked complete")

    def wait_all_listed(self, app):
        everything = sum(1 for _, _, names in os.walk(app.home / "Vault") for n in names if n.endswith(".md"))
        app.wait_for(lambda: sum(1 for p in self.records(app)["paths"] if p.endswith(".md")) == everything, timeout=60,
                     message=f"all {everything} notes listed after the follow-up rescan")
        return self.wait_stored(app)

    def test_adding_a_large_folder_shows_it_at_once_and_after_a_relaunch(self):
        app = self.add_vault()
        self.assertEqual(app.script(FOLDER_NAMES), ["Vault"])
        # Only the rows in view are drawn; scrolling draws the ones further down.
        first = app.wait_for(lambda: app.script(TREE_ROWS), message="the folder's rows")
        self.assertGreater(first["height"], first["view"], first)
        self.assertLess(first["drawn"], first["height"] / 26 - 5, first)
        app.script("""const t = document.querySelector('[data-testid="folder-sidebar"] [data-testid="folder-tree"]');
                      t.scrollTop = t.scrollHeight;""")
        app.wait_for(lambda: app.script(TREE_ROWS)["last"] != first["last"], message="the rows further down drawn")

        stored = self.wait_stored(app)
        self.assertGreater(len(stored["paths"]), NOTES // 4)
        # The first scan stops a few levels down; the full rescan after it lists every note.
        stored = self.wait_all_listed(app)
        log = app.log_text()
        self.assertNotIn("timed out after 30s", log)
        self.assertNotIn("Failed to open folder", log)

        app.relaunch()
        app.wait_for(lambda: app.script(FOLDER_NAMES) == ["Vault"], timeout=20, message="the folder listed after the relaunch")
        self.assertEqual(len(self.records(app)["paths"]), len(stored["paths"]))

    def test_records_cut_short_by_a_quit_are_completed_at_the_next_start(self):
        app = self.add_vault()
        self.wait_stored(app)
        stored = self.wait_all_listed(app)
        # A rescan still to run after the add (a watch that started late asks for a full one, which waits
        # for the follow-up rescan) lists the cut records again at once: cut until they stay cut.
        for _ in range(5):
            self.assertTrue(app.async_script(CUT_SHORT, NEWEST))
            app.settle(2.0)
            cut = self.records(app)
            if len(cut["paths"]) < len(stored["paths"]):
                break
        self.assertEqual(cut["incomplete"], 1)
        self.assertLess(len(cut["paths"]), len(stored["paths"]))

        app.relaunch()
        app.wait_for(lambda: app.script(FOLDER_NAMES) == ["Vault"], timeout=20, message="the folder listed after the relaunch")
        repaired = self.wait_stored(app)
        self.assertTrue(set(stored["paths"]) <= set(repaired["paths"]),
                        sorted(set(stored["paths"]) - set(repaired["paths"]))[:5])
        self.assertEqual(len(repaired["paths"]), len(set(repaired["paths"])), "one record per file")


if __name__ == "__main__":
    unittest.main()
