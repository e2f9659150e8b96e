"""The host's file commands through the real bridge: saving and reading notes,
the path rules, the tracked-root guards, binary files and the Trash."""

import os
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402


class FileCommandsTest(PellimarTestCase):
    launch_mode = "class"
    home_files = {
        "notes/a.md": "# A\n",
        "notes/sub/b.md": "# B\n",
        "notes/trash-me.md": "bye\n",
        "notes/folder-to-trash/c.md": "# C\n",
        "notes/img/p.png": b"\x89PNG\r\n\x1a\n\x00\xff",
    }

    def path(self, rel):
        return str(self.app.home / rel)

    def invoke_ok(self, command, args):
        r = self.app.invoke(command, args)
        self.assertTrue(r.ok, f"{command} {args}: {r.value}")
        return r.value

    def invoke_error(self, command, args):
        r = self.app.invoke(command, args)
        self.assertFalse(r.ok, f"{command} {args} should fail, answered {r.value!r}")
        self.assertEqual(r.kind, "string", r)
        return r.value

    def test_save_replaces_the_note_and_reads_it_back(self):
        note = self.path("notes/a.md")
        os.chmod(note, 0o600)
        before = os.stat(note).st_ino
        mtime_ms = self.invoke_ok("fs_write_text_file", {"path": note, "content": "# A, edited\n"})
        after = os.stat(note)
        self.assertEqual((self.app.home / "notes/a.md").read_text(), "# A, edited\n")
        self.assertNotEqual(after.st_ino, before, "replaced through a staging file, not rewritten")
        self.assertEqual(stat.S_IMODE(after.st_mode), 0o600)
        self.assertEqual(mtime_ms, after.st_mtime_ns // 1_000_000)
        self.assertEqual([n for n in os.listdir(self.path("notes")) if n.endswith(".pltmp")], [])

        read = self.invoke_ok("fs_read_text_file", {"path": note})
        self.assertEqual(read["content"], "# A, edited\n")
        self.assertEqual(read["mtime_ms"], mtime_ms)
        self.assertTrue(read["stable"])
        self.assertFalse(read["lossy"])

    def test_path_rules_and_tracked_root_guards(self):
        root = self.path("notes")
        cases = [
            ("fs_read_text_file", {"path": root + "/../.bashrc"},
             "path rejected: '..' components are not allowed"),
            ("fs_create_dir_all", {"path": self.path("elsewhere"), "root": root},
             "path escapes the tracked folder"),
            ("fs_move_dir", {"from": root + "/sub", "to": root + "/sub/sub", "fromRoot": root, "toRoot": root},
             "move rejected: cannot move a folder into its own descendant"),
            ("fs_rename_dir", {"from": root, "to": self.path("renamed"), "root": root},
             "rename rejected: the tracked root itself cannot be renamed"),
            ("fs_trash_dir", {"path": root, "root": root},
             "trash rejected: the tracked root itself cannot be trashed"),
            ("fs_read_text_file", {"path": root + "/missing.md"},
             "No such file or directory (os error 2)"),
        ]
        for command, args, message in cases:
            with self.subTest(command=command, args=args):
                self.assertEqual(self.invoke_error(command, args), message)
        self.assertTrue(os.path.isdir(root))
        self.assertTrue(os.path.isfile(self.path("notes/sub/b.md")))

    def test_binary_read_answers_the_bytes(self):
        image = self.path("notes/img/p.png")
        got = self.invoke_ok("fs_read_binary_file", {"path": image, "roots": [self.path("notes")], "maxBytes": 64})
        self.assertEqual(bytes(got), b"\x89PNG\r\n\x1a\n\x00\xff")
        self.assertEqual(
            self.invoke_error("fs_read_binary_file", {"path": image, "roots": [self.path("notes")], "maxBytes": 4}),
            "image exceeds the maximum size: 4 bytes")

    def test_trashed_items_land_in_the_homes_trash(self):
        trash = self.app.home / ".local" / "share" / "Trash"
        self.assertIsNone(self.invoke_ok("fs_trash_file", {"path": self.path("notes/trash-me.md")}))
        self.assertIsNone(self.invoke_ok("fs_trash_dir", {"path": self.path("notes/folder-to-trash"),
                                                          "root": self.path("notes")}))
        self.assertFalse(os.path.exists(self.path("notes/trash-me.md")))
        self.assertEqual((trash / "files" / "trash-me.md").read_text(), "bye\n")
        self.assertEqual((trash / "files" / "folder-to-trash" / "c.md").read_text(), "# C\n")
        self.assertTrue((trash / "info" / "trash-me.md.trashinfo").is_file())

    def test_a_symlinked_note_is_replaced_beside_its_target_and_stays_a_link(self):
        target_dir = self.app.home / "elsewhere"
        target_dir.mkdir(exist_ok=True)
        target = target_dir / "real.md"
        target.write_text("old\n")
        link = self.app.home / "notes" / "linked.md"
        link.symlink_to(target)
        before = os.stat(target).st_ino
        self.invoke_ok("fs_write_text_file", {"path": str(link), "content": "new through the link\n"})
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.readlink(link), str(target))
        self.assertEqual(target.read_text(), "new through the link\n")
        self.assertNotEqual(os.stat(target).st_ino, before, "replaced atomically, not rewritten in place")
        self.assertEqual(os.listdir(target_dir), ["real.md"])
        self.assertEqual(self.invoke_ok("fs_read_text_file", {"path": str(link)})["content"], "new through the link\n")

    def test_a_path_holding_nul_is_refused_before_it_is_cut_short(self):
        # Cut at the NUL, these paths would name notes/a.md.
        note = self.path("notes/a.md")
        before = (self.app.home / "notes/a.md").read_bytes()
        cases = [
            ("fs_read_text_file", {"path": note + "\0.txt"}),
            ("fs_write_text_file", {"path": note + "\0.txt", "content": "overwritten"}),
            ("fs_create_text_file", {"path": self.path("notes/new.md") + "\0x", "content": "x"}),
            ("fs_trash_file", {"path": note + "\0"}),
        ]
        for command, args in cases:
            with self.subTest(command=command):
                self.assertEqual(self.invoke_error(command, args),
                                 f"invalid args `path` for command `{command}`: path contains a NUL character")
        self.assertEqual((self.app.home / "notes/a.md").read_bytes(), before)
        self.assertFalse(os.path.exists(self.path("notes/new.md")))

    def test_text_over_64_mib_is_refused_with_its_reason(self):
        big = self.app.home / "notes" / "huge.md"
        with open(big, "wb") as out:
            out.truncate(64 * 1024 * 1024 + 1)  # sparse: nothing needs writing
        self.assertEqual(self.invoke_error("fs_read_text_file", {"path": str(big)}),
                         "text file is larger than the 64 MiB limit")
        self.assertEqual(os.path.getsize(big), 64 * 1024 * 1024 + 1)
        big.unlink()

    def test_a_name_that_is_not_utf8_is_listed_but_never_read_or_written(self):
        notes = os.fsencode(self.path("notes"))
        raw = os.path.join(notes, b"caf\xe9.md")
        with open(raw, "wb") as out:
            out.write(b"latin-1 name\n")
        try:
            listed = [e["name"] for e in self.invoke_ok("fs_read_dir", {"path": self.path("notes")})]
            self.assertIn("caf\ufffd.md", listed)
            stand_in = self.path("notes/caf\ufffd.md")
            message = ("file name is not valid UTF-8, so it cannot be opened or saved here; "
                       "rename it in another program")
            self.assertEqual(self.invoke_error("fs_read_text_file", {"path": stand_in}), message)
            self.assertEqual(self.invoke_error("fs_write_text_file", {"path": stand_in, "content": "x"}), message)
            self.assertEqual(self.invoke_error("fs_create_text_file",
                                               {"path": stand_in, "content": "x", "root": self.path("notes")}),
                             message)
            self.assertEqual(sorted(n for n in os.listdir(notes) if n.startswith(b"caf")), [b"caf\xe9.md"])
            with open(raw, "rb") as back:
                self.assertEqual(back.read(), b"latin-1 name\n")
        finally:
            os.unlink(raw)


if __name__ == "__main__":
    unittest.main()
