"""Version history from git, as the page asks for it: the repository of a
tracked note, its history across a rename, and the diff of a commit."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

GIT_ENV = {
    "GIT_CONFIG_NOSYSTEM": "1",
    "GIT_CONFIG_GLOBAL": "/dev/null",
    "GIT_AUTHOR_NAME": "Ann Author",
    "GIT_AUTHOR_EMAIL": "ann@example.com",
    "GIT_COMMITTER_NAME": "Ann Author",
    "GIT_COMMITTER_EMAIL": "ann@example.com",
}


def git(repo, *args):
    subprocess.run(["git", "-C", str(repo), *args], check=True, capture_output=True, timeout=30,
                   env={**os.environ, **GIT_ENV})


class GitHistoryTest(PellimarTestCase):

    @classmethod
    def prepare_home(cls, home):
        notes = home / "notes"
        notes.mkdir()
        git(notes, "init", "-q", "-b", "main")
        (notes / "a.md").write_text("# Idea\n")
        git(notes, "add", "a.md")
        git(notes, "commit", "-q", "-m", "first draft")
        git(notes, "mv", "a.md", "b.md")
        git(notes, "commit", "-q", "-m", "rename")
        (notes / "b.md").write_text("# Idea\n\nMore.\n")
        git(notes, "commit", "-q", "-am", "more")
        (notes / "new.md").write_text("never added\n")

    def test_history_of_a_renamed_note(self):
        root = os.path.realpath(self.app.home / "notes")
        roots = [root]

        located = self.app.invoke("git_repo_root", {"filePath": root + "/b.md", "roots": roots})
        self.assertTrue(located.ok, located)
        self.assertEqual(located.value, {"root": root, "rel_path": "b.md"})
        untracked = self.app.invoke("git_repo_root", {"filePath": root + "/new.md", "roots": roots})
        self.assertEqual((untracked.ok, untracked.kind), (True, "null"))

        log = self.app.invoke("git_file_log", {"repoRoot": root, "relPath": "b.md", "roots": roots})
        self.assertTrue(log.ok, log)
        self.assertEqual([(e["subject"], e["path"]) for e in log.value],
                         [("more", "b.md"), ("rename", "b.md"), ("first draft", "a.md")])

        rename = self.app.invoke("git_commit_diff", {"repoRoot": root, "relPath": "b.md",
                                                     "sha": log.value[1]["sha"], "roots": roots})
        self.assertTrue(rename.ok, rename)
        self.assertNotIn("\n@@ ", rename.value["diff"])
        self.assertIs(rename.value["same_bytes_as_previous"], True)
        self.assertEqual(rename.value["previous_sha"], log.value[2]["sha"])

        more = self.app.invoke("git_commit_diff", {"repoRoot": root, "relPath": "b.md",
                                                   "sha": log.value[0]["sha"], "roots": roots})
        self.assertTrue(more.ok, more)
        self.assertIn("@@ -1 +1,3 @@\n # Idea\n+\n+More.\n", more.value["diff"])

        refused = self.app.invoke("git_commit_diff", {"repoRoot": root, "relPath": "b.md",
                                                      "sha": "xyz", "roots": roots})
        self.assertFalse(refused.ok)
        self.assertEqual(refused.value, {"error_type": "invalid_commit_sha", "message": "not a valid commit id"})


if __name__ == "__main__":
    unittest.main()
