"""What the page's file-system backend asks of the real host: canonical paths
that make one record of a file however it is reached, the existence checks
that keep a save from bringing back a vanished file, the moves of a renamed
note and its assets folder, the host texts the backend turns into reasons,
and the dialog plug-in's test answers."""

import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

# The limits the backend sends with the first scan of an added folder.
FIRST_SCAN = {
    "ignoredDirs": [".git", "node_modules"], "ignoredDirPaths": [".claude/worktrees"],
    "trackedExtensions": [".md"], "assetExtensions": [".png"], "excludedSuffixes": ["-lock.json"],
    "dottedExcludedExtensions": [".json"], "excludedPaths": [], "maxDepth": 4, "dirBudget": 50000,
    "scanId": "e2e", "emitProgress": False, "fingerprint": False, "checkGitignore": False,
}


class BackendHostTest(PellimarTestCase):
    launch_mode = "class"
    home_files = {
        "Notes/x.md": "# X\n",
        "Notes/a.md": "![x](a.assets/x.png)\n",
        "Notes/a.assets/x.png": b"\x89PNG\r\n\x1a\n",
        "Notes/c.md": "![y](c.assets/y.png)\n",
        "Notes/c.assets/y.png": b"\x89PNG\r\n\x1a\n",
        "Notes/d.assets/keep.png": b"\x89PNG\r\n\x1a\n",
        "Notes/sub/inner/deeper.md": "# deep\n",
        "Notes/l1/l2/l3/l4/too-deep.md": "# too deep\n",
        "Notes/gone.md": "bye\n",
    }

    @classmethod
    def prepare_home(cls, home):
        os.symlink(home / "Notes", home / "link")

    def path(self, rel):
        return str(self.app.home / rel)

    def ok(self, command, args):
        r = self.app.invoke(command, args)
        self.assertTrue(r.ok, f"{command} {args}: {r.value}")
        return r.value

    def error(self, command, args):
        r = self.app.invoke(command, args)
        self.assertFalse(r.ok, f"{command} {args} should fail, answered {r.value!r}")
        return r.value

    def test_a_file_and_a_link_to_it_canonicalise_to_one_path(self):
        real = self.ok("fs_canonicalize", {"path": self.path("Notes/x.md")})
        self.assertEqual(real, os.path.realpath(self.path("Notes/x.md")))
        self.assertEqual(self.ok("fs_canonicalize", {"path": self.path("link/x.md")}), real)
        # A folder root is resolved as an existing directory, through the link too.
        root = self.ok("fs_canonicalize", {"path": self.path("link"), "existingDirectory": True})
        self.assertEqual(root, os.path.realpath(self.path("Notes")))
        # A path whose tail does not exist yet (a Save As target) keeps that tail.
        self.assertEqual(self.ok("fs_canonicalize", {"path": self.path("link/new/y.md")}), root + "/new/y.md")
        self.assertIn("os error", self.error("fs_canonicalize", {"path": self.path("link/none"), "existingDirectory": True}))

    def test_a_vanished_file_is_told_apart_before_a_save(self):
        gone = self.path("Notes/gone.md")
        self.assertIs(self.ok("fs_file_exists", {"path": gone}), True)
        os.remove(gone)
        self.assertIs(self.ok("fs_file_exists", {"path": gone}), False)
        self.assertIs(self.ok("fs_path_exists", {"path": gone}), False)
        # The tracked folder itself is still there, so the record may be marked missing.
        self.assertIs(self.ok("fs_dir_exists", {"path": self.path("Notes")}), True)
        self.assertFalse(os.path.exists(gone), "checking must not recreate the file")

    def test_renaming_a_note_moves_its_assets_folder(self):
        notes = self.path("Notes")
        mtime = self.ok("fs_rename_file", {"from": notes + "/a.md", "to": notes + "/b.md"})
        self.assertIsInstance(mtime, (int, float))
        self.assertIs(self.ok("fs_dir_exists", {"path": notes + "/a.assets"}), True)
        self.assertIs(self.ok("fs_path_exists", {"path": notes + "/b.assets"}), False)
        self.assertIsNone(self.ok("fs_move_dir", {"from": notes + "/a.assets", "to": notes + "/b.assets",
                                                   "fromRoot": notes, "toRoot": notes}))
        self.ok("fs_write_text_file", {"path": notes + "/b.md", "content": "![x](b.assets/x.png)\n"})
        self.assertTrue(os.path.isfile(notes + "/b.assets/x.png"))
        self.assertFalse(os.path.exists(notes + "/a.assets"))
        self.assertEqual(self.ok("fs_read_text_file", {"path": notes + "/b.md"})["content"], "![x](b.assets/x.png)\n")

    def test_an_existing_assets_folder_is_a_collision_and_nothing_moves(self):
        notes = self.path("Notes")
        message = self.error("fs_move_dir", {"from": notes + "/c.assets", "to": notes + "/d.assets",
                                             "fromRoot": notes, "toRoot": notes})
        self.assertIn("directory already exists", message)
        self.assertTrue(os.path.isfile(notes + "/c.assets/y.png"))
        self.assertEqual(sorted(os.listdir(notes + "/d.assets")), ["keep.png"])

    def test_host_texts_the_backend_turns_into_reasons(self):
        notes = self.path("Notes")
        cases = [
            # (command, args, text the backend looks for)
            ("fs_rename_file", {"from": notes + "/x.md", "to": notes + "/c.md"}, "already exists"),
            ("fs_create_text_file", {"path": self.path("outside.md"), "content": "", "root": notes},
             "path escapes the tracked folder"),
            ("fs_create_dir_all", {"path": self.path("elsewhere/d"), "root": notes}, "path escapes the tracked folder"),
            ("fs_move_dir", {"from": notes + "/sub", "to": notes + "/sub/inner/sub", "fromRoot": notes, "toRoot": notes},
             "own descendant"),
            ("fs_rename_dir", {"from": notes + "/sub", "to": self.path("sub"), "root": notes},
             "rename rejected: source and target must be in the same directory"),
            ("fs_move_file", {"from": notes + "/missing.md", "to": notes + "/sub/missing.md",
                              "fromRoot": notes, "toRoot": notes}, "No such file or directory"),
        ]
        for command, args, text in cases:
            with self.subTest(command=command, text=text):
                self.assertIn(text, self.error(command, args))

    def test_the_first_scan_of_an_added_folder_stops_four_levels_down(self):
        result = self.ok("fs_scan_tree", {"root": self.path("Notes"), "config": FIRST_SCAN})
        paths = sorted(f["path"] for f in result["files"])
        self.assertIn("sub/inner/deeper.md", paths)
        self.assertNotIn("l1/l2/l3/l4/too-deep.md", paths)
        self.assertFalse(result["truncated"])

    def test_the_home_check_compares_folders_by_identity(self):
        home = str(self.app.home)
        self.assertIs(self.ok("fs_compare_home_directory", {"root": home, "home": home}), True)
        self.assertIs(self.ok("fs_compare_home_directory", {"root": self.path("Notes"), "home": home}), False)
        self.assertIsNone(self.ok("fs_compare_home_directory", {"root": home, "home": self.path("no-such-home")}))


class DialogTestAnswersTest(PellimarTestCase):
    launch_mode = "manual"

    def test_open_and_save_take_the_answers_in_order_and_message_shows_nothing(self):
        answers = ["/tmp/picked", ["/tmp/a.md", "/tmp/b.md"], "/tmp/saved.md"]
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(answers, f)
        self.addCleanup(os.remove, f.name)
        app = self.launch(env={"PELLIMAR_TEST_DIALOG_ANSWERS": f.name})

        calls = [
            ("plugin:dialog|open", {"options": {"directory": True}}, "/tmp/picked"),
            ("plugin:dialog|message", {"message": "Hello", "kind": "info"}, None),
            ("plugin:dialog|open", {"options": {"multiple": True, "filters": [{"name": "Markdown files", "extensions": ["md"]}]}},
             ["/tmp/a.md", "/tmp/b.md"]),
            ("plugin:dialog|save", {"options": {"defaultPath": "/tmp/untitled.md"}}, "/tmp/saved.md"),
            ("plugin:dialog|open", {"options": {}}, None),
        ]
        for command, args, expected in calls:
            with self.subTest(command=command, expected=expected):
                r = app.invoke(command, args)
                self.assertTrue(r.ok, r)
                self.assertEqual(r.value, expected)
        self.assertIn("[dialog] no test answer left", app.log_text())

    def test_without_test_answers_a_real_chooser_opens_with_its_title(self):
        app = self.launch()
        app.script("window.__PELLIMAR_IPC__.invoke('plugin:dialog|open', "
                   "{options: {directory: true, title: 'Add a folder'}}); return null")
        titles = app.wait_for(lambda: "Add a folder" in app.native_window_titles() and app.native_window_titles(),
                              timeout=10, message="a native window titled 'Add a folder'")
        self.assertIn("Add a folder", titles)


if __name__ == "__main__":
    unittest.main()
