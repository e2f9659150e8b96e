"""The tree scan through the real bridge: what a first scan of a folder lists,
its error record, progress events, fingerprints and the one-folder listing."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

# What the page sends for the first scan of a folder that is not the home folder.
PAGE_FILTER = {
    "ignoredDirs": [".git", "node_modules", "dist", "build"],
    "ignoredDirPaths": [".claude/worktrees"],
    "trackedExtensions": [".md"],
    "excludedSuffixes": ["-lock.json", ".tsbuildinfo"],
    "dottedExcludedExtensions": [".json"],
    "excludedPaths": [],
    "dirBudget": 50000,
}

COLLECT_PROGRESS_JS = """
window.__scanEvents = [];
window.__PELLIMAR_IPC__.listen("fs:scan-progress", (p) => window.__scanEvents.push(p));
return true;
"""


class ScanTest(PellimarTestCase):
    launch_mode = "class"
    home_files = {
        "notes/a/b/c/note.md": "# note\n",
        "notes/a/b/c/d/deep.md": "# deep\n",
        "notes/f/.DS_Store": "",
        "notes/x.txt": "x\n",
        "outside/secret/s.md": "# secret\n",
    }

    @classmethod
    def prepare_home(cls, home):
        os.makedirs(home / "notes" / "e")
        os.symlink("a/b/c/note.md", home / "notes" / "l.md")
        os.symlink(home / "outside" / "secret", home / "notes" / "escape")
        for i in range(1200):
            os.makedirs(home / "big" / f"d{i:04}")

    def path(self, rel):
        return str(self.app.home / rel)

    def config(self, **extra):
        return {**PAGE_FILTER, "scanId": "e2e-1", "emitProgress": False, **extra}

    def scan(self, root, **extra):
        return self.app.invoke("fs_scan_tree", {"root": self.path(root), "config": self.config(**extra)})

    def test_first_scan_lists_documents_and_empty_folders(self):
        r = self.scan("notes", maxDepth=4)
        self.assertTrue(r.ok, r.value)
        files = r.value["files"]
        self.assertEqual([f["path"] for f in files], ["a/b/c/note.md"])
        self.assertEqual(files[0]["absPath"], self.path("notes/a/b/c/note.md"))
        self.assertEqual(files[0]["mtimeMs"], os.stat(self.path("notes/a/b/c/note.md")).st_mtime_ns // 1_000_000)
        self.assertEqual(r.value["dirs"], ["e", "f"])
        self.assertEqual(r.value["directoryPaths"], ["a", "e", "f", "a/b", "a/b/c"])
        self.assertEqual(r.value["dirsVisited"], 6)
        self.assertFalse(r.value["truncated"])
        self.assertEqual(r.value["unreadableDirs"], 0)
        self.assertNotIn("fingerprint", r.value)
        self.assertNotIn("recentImages", r.value)

        budget = self.scan("notes", dirBudget=0)
        self.assertTrue(budget.ok, budget.value)
        self.assertTrue(budget.value["truncated"])
        self.assertEqual(budget.value["dirsVisited"], 0)

    def test_errors_are_a_record_for_the_root_and_a_string_for_the_arguments(self):
        r = self.scan("notes/x.txt")
        self.assertFalse(r.ok)
        self.assertEqual(r.kind, "object", r)
        self.assertEqual(r.value, {"error_type": "root_not_found", "message": "Not a directory (os error 20)"})

        config = self.config()
        del config["dirBudget"]
        bad = self.app.invoke("fs_scan_tree", {"root": self.path("notes"), "config": config})
        self.assertFalse(bad.ok)
        self.assertEqual(bad.kind, "string", bad)
        self.assertEqual(bad.value, "invalid args `config` for command `fs_scan_tree`: missing field `dirBudget`")

    def test_progress_reaches_the_page_every_thousand_folders(self):
        self.assertTrue(self.app.script(COLLECT_PROGRESS_JS))
        r = self.scan("big", emitProgress=True, scanId="big-1")
        self.assertTrue(r.ok, r.value)
        self.assertEqual(r.value["dirsVisited"], 1201)
        self.assertEqual(r.value["dirs"][:2], ["d0000", "d0001"])
        events = self.app.wait_for_script("return window.__scanEvents.length ? window.__scanEvents : null",
                                          message="a progress event")
        self.assertTrue(all(e["scanId"] == "big-1" for e in events), events)
        self.assertTrue(any(e["dirsVisited"] >= 1000 for e in events), events)

    def test_fingerprint_ignores_the_scan_id_and_untracked_files(self):
        def fingerprint(scan_id):
            r = self.app.invoke("fs_scan_fingerprint", {
                "root": self.path("notes"),
                "config": dict(PAGE_FILTER, scanId=scan_id, emitProgress=False, maxDepth=None,
                               fingerprint=True, checkGitignore=True)})
            self.assertTrue(r.ok, r.value)
            self.assertEqual(r.value["imageGitignoreContent"], "")  # no .gitignore: known to be missing
            return r.value["fingerprint"]

        first = fingerprint("a")
        self.assertIsInstance(first, str)
        self.assertEqual(fingerprint("b"), first)
        os.utime(self.path("notes/x.txt"), ns=(1_600_000_000_000_000_000, 1_600_000_000_000_000_000))
        self.assertEqual(fingerprint("c"), first)
        note = self.path("notes/a/b/c/d/deep.md")
        st = os.stat(note)
        os.utime(note, ns=(st.st_atime_ns, st.st_mtime_ns + 1_000_000))
        self.assertNotEqual(fingerprint("d"), first)

    def test_listing_shows_links_as_neither_and_guards_the_tracked_folder(self):
        r = self.app.invoke("fs_read_dir", {"path": self.path("notes")})
        self.assertTrue(r.ok, r.value)
        by_name = {e["name"]: e for e in r.value}
        self.assertEqual(by_name["escape"], {"name": "escape", "is_dir": False, "is_file": False, "mtime_ms": None})
        self.assertTrue(by_name["a"]["is_dir"])
        self.assertTrue(by_name["x.txt"]["is_file"])

        refused = self.app.invoke("fs_read_dir", {"path": self.path("notes/escape"), "trackedRoot": self.path("notes")})
        self.assertFalse(refused.ok)
        self.assertEqual(refused.value, "path escapes the tracked folder")
        listed = self.app.invoke("fs_read_dir", {"path": self.path("notes/escape")})
        self.assertTrue(listed.ok, listed.value)
        self.assertEqual([e["name"] for e in listed.value], ["s.md"])


if __name__ == "__main__":
    unittest.main()
