"""Folder watching through the real bridge: a folder watched from the page
reports a file another program writes as one "fs:change" batch."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

WATCH_FILTER = {
    "ignoredDirs": [".git", "node_modules", "dist", "build"],
    "ignoredDirPaths": [".claude/worktrees"],
    "trackedExtensions": [".md"],
    "dottedExcludedExtensions": [".json"],
    "excludedPaths": [],
    "homeDirectories": None,
    "assetExtensions": [".png", ".jpg"],
    "emptyDirs": [],
    "excludedSuffixes": ["-lock.json", ".tsbuildinfo"],
}

COLLECT_JS = """
window.__changes = [];
window.__changeKeys = [];
if (!window.__watchListening) {
  window.__watchListening = true;
  window.__PELLIMAR_IPC__.listen("fs:change", (c) => {
    window.__changes.push(c);
    window.__changeKeys.push(Object.keys(c));
  });
}
return true;
"""


class WatchTest(PellimarTestCase):
    launch_mode = "class"
    home_files = {"notes/start.md": "# start\n", "notes/notes.md": "# notes\n", "other/keep.md": "k\n"}

    def path(self, rel):
        return str(self.app.home / rel)

    def changes(self):
        return self.app.script("return window.__changes")

    def wait_for_changes(self, count, timeout=5.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            got = self.changes()
            if len(got) >= count:
                return got
            time.sleep(0.05)
        return self.changes()

    def test_a_write_by_another_program_arrives_as_one_batch(self):
        self.assertTrue(self.app.script(COLLECT_JS))
        root = os.path.realpath(self.path("notes"))
        r = self.app.invoke("fs_watch_folder", {"folderId": "f1", "path": root, "filter": WATCH_FILTER})
        self.assertTrue(r.ok, r.value)
        self.assertIsNone(r.value)
        first = time.monotonic()
        # Ten appends by one other process: starting ten processes can take longer than the batch on a loaded machine.
        subprocess.run(["sh", "-c", 'for i in 0 1 2 3 4 5 6 7 8 9; do echo "$i" >> "$0"; done', os.path.join(root, "notes.md")], check=True)
        got = self.wait_for_changes(1)
        arrived = time.monotonic() - first
        # The batch closes 250 ms after the first write; the WebDriver polling adds its own delay.
        self.assertGreaterEqual(arrived, 0.2)
        self.assertLess(arrived, 5.0)
        time.sleep(0.4)  # nothing more may follow for this burst
        got = self.changes()
        self.assertEqual(len(got), 1, got)
        # The order as the page sees it (the WebDriver answer reorders keys).
        keys = self.app.script("return window.__changeKeys[0]")
        self.assertEqual(keys, ["folderId", "kind", "paths", "assetPaths", "directoryPaths", "contentParentPaths"])
        self.assertEqual(got[0]["folderId"], "f1")
        self.assertEqual(got[0]["kind"], "modify")
        self.assertIn(os.path.join(root, "notes.md"), got[0]["paths"])
        self.assertTrue(self.app.invoke("fs_unwatch_folder", {"folderId": "f1"}).ok)

    def test_rules_ignored_folders_and_metadata(self):
        self.assertTrue(self.app.script(COLLECT_JS))
        root = os.path.realpath(self.path("other"))
        r = self.app.invoke("fs_watch_folder", {"folderId": "f3", "path": root, "filter": WATCH_FILTER})
        self.assertTrue(r.ok, r.value)
        with open(os.path.join(root, "keep.md"), "a") as f:
            f.write("more\n")
        with open(os.path.join(root, ".gitignore"), "w") as f:
            f.write("*.tmp\n")
        got = self.wait_for_changes(2)
        self.assertEqual([c["kind"] for c in got[:2]], ["modify", "rules"], got)
        self.assertEqual(got[0]["paths"], [os.path.join(root, "keep.md")])
        self.assertEqual(got[1]["paths"], [])

        self.app.script("window.__changes.length = 0; return true")
        os.mkdir(os.path.join(root, "build"))
        with open(os.path.join(root, "build", "out.js"), "w") as f:
            f.write("x")
        with open(os.path.join(root, "._keep.md"), "w") as f:
            f.write("x")
        got = self.wait_for_changes(1)
        time.sleep(0.5)
        got = self.changes()
        every = [p for c in got for k in ("paths", "assetPaths", "directoryPaths", "contentParentPaths") for p in c[k]]
        self.assertIn(root, [p for c in got for p in c["contentParentPaths"]], got)
        self.assertFalse([p for p in every if p.endswith("out.js") or p.endswith("._keep.md")], got)
        self.assertTrue(self.app.invoke("fs_unwatch_folder", {"folderId": "f3"}).ok)

    def test_errors_and_unknown_ids(self):
        r = self.app.invoke("fs_watch_folder",
                            {"folderId": "f2", "path": self.path("notes/start.md"), "filter": WATCH_FILTER})
        self.assertFalse(r.ok)
        self.assertEqual(r.value, "watch target is not a directory")
        self.assertTrue(self.app.invoke("fs_unwatch_folder", {"folderId": "nope"}).ok)
        self.assertTrue(self.app.invoke("fs_update_watch_empty_dirs", {"folderId": "nope", "dirs": []}).ok)


if __name__ == "__main__":
    unittest.main()
