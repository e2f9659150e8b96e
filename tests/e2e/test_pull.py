"""Pull from the sidebar on real repositories: a fast-forward updates the open,
clean note without a word; a branch with commits of its own is refused with
the sentence that says nothing was changed."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402
from test_git import GIT_ENV, git  # noqa: E402

DIVERGED = "Pull stopped: this branch has commits the remote does not have, so it cannot be fast-forwarded. Nothing was changed."


def clone_pair(home, name):
    """A bare remote, the tracked clone `name`, and a second clone that pushes."""
    remote = home / f"{name}-remote.git"
    subprocess.run(["git", "init", "-q", "--bare", "-b", "main", str(remote)], check=True, env={**os.environ, **GIT_ENV})
    seed = home / f"{name}-other"
    subprocess.run(["git", "clone", "-q", str(remote), str(seed)], check=True, capture_output=True, env={**os.environ, **GIT_ENV})
    git(seed, "checkout", "-q", "-b", "main")
    (seed / "note.md").write_text("# Note\n\nFirst text.\n")
    git(seed, "add", "note.md")
    git(seed, "commit", "-q", "-m", "first")
    git(seed, "push", "-q", "origin", "main")
    tracked = home / name
    subprocess.run(["git", "clone", "-q", str(remote), str(tracked)], check=True, capture_output=True, env={**os.environ, **GIT_ENV})
    return tracked, seed


class PullTest(PellimarTestCase):
    launch_mode = "manual"

    @classmethod
    def prepare_home(cls, home):
        tracked, other = clone_pair(home, "Team")
        (other / "note.md").write_text("# Note\n\nFirst text.\n\nPulled line.\n")
        git(other, "commit", "-q", "-am", "from elsewhere")
        git(other, "push", "-q", "origin", "main")

        deep, elsewhere = clone_pair(home, "Deep")
        (elsewhere / "docs").mkdir()
        (elsewhere / "docs" / "guide.md").write_text("# Guide\n\nOld.\n")
        git(elsewhere, "add", "docs/guide.md")
        git(elsewhere, "commit", "-q", "-m", "guide")
        git(elsewhere, "push", "-q", "origin", "main")
        git(deep, "pull", "-q", "--ff-only")
        (elsewhere / "docs" / "guide.md").write_text("# Guide\n\nNew from elsewhere.\n")
        git(elsewhere, "commit", "-q", "-am", "guide again")
        git(elsewhere, "push", "-q", "origin", "main")

        mine, theirs = clone_pair(home, "Mine")
        (theirs / "other.md").write_text("theirs\n")
        git(theirs, "add", "other.md")
        git(theirs, "commit", "-q", "-m", "theirs")
        git(theirs, "push", "-q", "origin", "main")
        (mine / "local.md").write_text("mine\n")
        git(mine, "add", "local.md")
        git(mine, "commit", "-q", "-m", "mine")

    def pull(self, app, folder_name):
        menu = f'[data-folder-id]:has(button[aria-label="Folder actions for {folder_name}"]) [data-testid="folder-menu"]'
        app.wait_for_script("return !!document.querySelector(arguments[0])", menu, timeout=15, message=f"the menu of {folder_name}")
        app.find(menu).click()
        app.wait_for_script("return !!document.querySelector('[data-testid=\"pull-repository\"]')", timeout=5, message="Pull repository offered")
        app.find('[data-testid="pull-repository"]').click()

    def test_fast_forward_updates_the_open_note_and_divergence_is_refused(self):
        app = self.launch_with_folder_answers(["Team", "Mine"])
        self.click_add_folder(app)
        self.click_add_folder(app)
        app.wait_for_script("return document.querySelectorAll('a[title=\"note.md\"]').length === 2"
                            " && document.querySelector('[data-testid=\"editor-title\"]')?.textContent === 'local'",
                            timeout=20, message="both folders listed, the last one's first note open")
        team = app.script("return document.querySelector('[data-folder-id]:has(button[aria-label=\"Folder actions for Team\"])').dataset.folderId")
        team_note = f'[data-folder-id="{team}"] a[title="note.md"]'
        app.find(team_note).click()
        app.wait_for_script("return document.querySelector('[data-testid=\"editor-title\"]')?.textContent === 'note'"
                            " && document.querySelector('[data-testid=\"reading-body\"]')?.textContent.includes('First text.')",
                            timeout=20, message="the note open")
        self.pull(app, "Team")
        app.wait_for_script("return document.querySelector('[data-testid=\"reading-body\"]').textContent.includes('Pulled line.')",
                            timeout=30, message="the pulled text in the open note")
        self.assertEqual((app.home / "Team" / "note.md").read_text(), "# Note\n\nFirst text.\n\nPulled line.\n")
        toasts = app.script("return [...document.querySelectorAll('[role=\"alert\"], [role=\"status\"]')].map((e) => e.textContent).join('|')")
        self.assertNotIn("Pull", toasts)

        self.pull(app, "Mine")
        app.wait_for(lambda: DIVERGED in app.script("return document.body.textContent"), timeout=30, message="the divergence notice")
        self.assertFalse((app.home / "Mine" / "other.md").exists())

    def test_a_subfolder_pulls_its_repository(self):
        app = self.launch_with_folder_answers(["Deep"])
        self.click_add_folder(app)
        app.wait_for_script("return !!document.querySelector('[data-tree-key$=\":docs\"]')", timeout=20, message="the docs subfolder listed")
        self.pull(app, "docs")
        app.wait_for(lambda: (app.home / "Deep" / "docs" / "guide.md").read_text() == "# Guide\n\nNew from elsewhere.\n",
                     timeout=30, message="the subfolder's repository pulled")


if __name__ == "__main__":
    unittest.main()
