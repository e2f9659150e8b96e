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
    return subprocess.run(["git", "-C", str(repo), *args], check=True, capture_output=True, timeout=30,
                          env={**os.environ, **GIT_ENV}, text=True).stdout


def new_repo(path, name, text, message):
    """A repository at `path` with one commit of the note `name`."""
    path.mkdir()
    git(path, "init", "-q", "-b", "main")
    (path / name).write_text(text)
    git(path, "add", name)
    git(path, "commit", "-q", "-m", message)
    return path


def signed_commit(repo, subject):
    """Commits the index as a commit that carries a (fake) signature block."""
    tree = git(repo, "write-tree").strip()
    parent = git(repo, "rev-parse", "HEAD").strip()
    obj = (f"tree {tree}\nparent {parent}\nauthor Ann <a@example.com> 1700000000 +0000\n"
           "committer Ann <a@example.com> 1700000000 +0000\n"
           "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n -----END PGP SIGNATURE-----\n"
           f"\n{subject}\n")
    path = repo / ".git" / "commit.txt"
    path.write_text(obj)
    sha = git(repo, "hash-object", "-t", "commit", "-w", str(path)).strip()
    git(repo, "update-ref", "refs/heads/main", sha)
    return sha


class GitHistoryTest(PellimarTestCase):

    @classmethod
    def prepare_home(cls, home):
        notes = new_repo(home / "notes", "a.md", "# Idea\n", "first draft")
        git(notes, "mv", "a.md", "b.md")
        git(notes, "commit", "-q", "-m", "rename")
        (notes / "b.md").write_text("# Idea\n\nMore.\n")
        git(notes, "commit", "-q", "-am", "more")
        (notes / "new.md").write_text("never added\n")

        # A downloaded repository whose configuration names programs: showing
        # the signature of its signed commit would start one.
        hostile = new_repo(home / "hostile", "n.md", "one\n", "first")
        (hostile / "n.md").write_text("one\ntwo\n")
        git(hostile, "add", "n.md")
        signed_commit(hostile, "signed")
        marker = home / "marker-ran"
        program = home / "marker.sh"
        program.write_text(f"#!/bin/sh\necho \"$0 $*\" >> {marker}\n")
        program.chmod(0o755)
        git(hostile, "config", "log.showSignature", "true")
        git(hostile, "config", "gpg.program", str(program))
        git(hostile, "config", "core.fsmonitor", str(program))

        # A repository whose configured work tree lies outside the tracked folder.
        crafted = new_repo(home / "crafted", "n.md", "mine\n", "first")
        outside = home / "outside"
        outside.mkdir()
        (outside / "n.md").write_text("secret outside\n")
        git(crafted, "config", "core.worktree", str(outside))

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

    def test_a_hostile_repository_starts_no_program(self):
        root = os.path.realpath(self.app.home / "hostile")
        roots = [root]
        log = self.app.invoke("git_file_log", {"repoRoot": root, "relPath": "n.md", "roots": roots})
        self.assertTrue(log.ok, log)
        self.assertEqual([e["subject"] for e in log.value], ["signed", "first"])
        diff = self.app.invoke("git_commit_diff", {"repoRoot": root, "relPath": "n.md",
                                                   "sha": log.value[0]["sha"], "roots": roots})
        self.assertTrue(diff.ok, diff)
        self.assertIn("+two\n", diff.value["diff"])
        working = self.app.invoke("git_working_diff", {"repoRoot": root, "relPath": "n.md", "roots": roots})
        self.assertTrue(working.ok, working)
        self.assertFalse((self.app.home / "marker-ran").exists(),
                         (self.app.home / "marker-ran").read_text() if (self.app.home / "marker-ran").exists() else "")

    def test_a_work_tree_outside_the_tracked_folder_is_no_repository(self):
        root = os.path.realpath(self.app.home / "crafted")
        roots = [root]
        folder = self.app.invoke("git_folder_repo_root", {"folderPath": root, "roots": roots})
        self.assertEqual((folder.ok, folder.kind), (True, "null"), folder)
        located = self.app.invoke("git_repo_root", {"filePath": root + "/n.md", "roots": roots})
        self.assertEqual((located.ok, located.kind), (True, "null"), located)
        working = self.app.invoke("git_working_diff", {"repoRoot": root, "relPath": "n.md", "roots": roots})
        self.assertTrue(working.ok, working)
        self.assertNotIn("secret", working.value["diff"])


if __name__ == "__main__":
    unittest.main()
