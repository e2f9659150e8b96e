"""unittest base class: each test gets a fresh Pellimar in a fresh temporary home."""

import json
import os
import re
import tempfile
import unittest

from .app import App
from .processes import HarnessError

_GIVE_UP_AFTER = 2
_failed_launches = []


class PellimarTestCase(unittest.TestCase):
    """Subclass and write tests against self.app.

    Class attributes:
      home_files   {path relative to HOME: text or bytes} written before each launch
      launch_mode  "test": a fresh launch per test (default; no state leaks between
                   tests, and a second instance never meets the first on a shared bus);
                   "class": one launch shared by the tests of the class;
                   "manual": no launch, call self.launch(...) in the test
      launch_args  program arguments; keep --automation
      launch_env   extra environment for the driver and the program

    Override prepare_home(cls, home) to build more than plain files before launch
    (for example a git repository).
    """

    home_files = {}
    launch_mode = "test"
    launch_args = ("--automation",)
    launch_env = {}

    @classmethod
    def prepare_home(cls, home):
        pass

    @classmethod
    def _new_app(cls, files=None, prepare=None, args=None, env=None):
        merged = dict(cls.home_files)
        merged.update(files or {})
        return App(files=merged, prepare_home=prepare or cls.prepare_home,
                   args=args or cls.launch_args, env={**cls.launch_env, **(env or {})})

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.shared_app = None
        if cls.launch_mode == "class":
            cls.shared_app = cls._new_app().start()

    @classmethod
    def tearDownClass(cls):
        if cls.shared_app is not None:
            cls.shared_app.close()
            cls.shared_app = None
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.app = None
        if self.launch_mode == "test":
            self.app = self.launch()
        elif self.launch_mode == "class":
            self.app = self.shared_app
            self.app.switch_to_frame(None)
            self.addCleanup(self._save_artifacts, self.app)

    def launch(self, files=None, prepare=None, args=None, env=None):
        """Starts a Pellimar for this test; it is stopped when the test ends."""
        if len(_failed_launches) >= _GIVE_UP_AFTER:
            # Each failed launch costs up to the ready timeout; a program that
            # cannot start would otherwise run a file past its CTest timeout.
            raise HarnessError(f"not launched: the last {len(_failed_launches)} launches failed; "
                               f"the first with:\n{_failed_launches[0]}")
        app = self._new_app(files, prepare, args, env)
        self.addCleanup(app.close)
        try:
            app.start()
        except HarnessError as e:
            _failed_launches.append(str(e))
            raise
        _failed_launches.clear()
        self.addCleanup(self._save_artifacts, app)
        return app

    def launch_with_folder_answers(self, folders, env=None):
        """Launches with the folder chooser answering `folders` (paths below the
        temporary home, one per dialog, in order)."""
        answers = tempfile.NamedTemporaryFile("w", suffix=".json", delete=False)
        answers.close()
        self.addCleanup(os.remove, answers.name)

        def prepare(home):
            self.prepare_home(home)
            with open(answers.name, "w") as out:
                json.dump([str(home / folder) for folder in folders], out)

        return self.launch(prepare=prepare, env={**(env or {}), "PELLIMAR_TEST_DIALOG_ANSWERS": answers.name})

    def click_add_folder(self, app, timeout=20):
        """Clicks "Add folder" once the local files store has loaded and enabled it."""
        app.wait_for_script("const b = document.querySelector('[data-testid=\"add-folder\"]'); return !!b && !b.disabled",
                            timeout=timeout, message="the Add folder button, enabled once the store is loaded")
        app.find('[data-testid="add-folder"]').click()

    def _save_artifacts(self, app):
        # PELLIMAR_E2E_ARTIFACTS=<dir> keeps a screenshot and the log of every test.
        directory = os.environ.get("PELLIMAR_E2E_ARTIFACTS")
        if directory:
            app.save_artifacts(directory, re.sub(r"[^A-Za-z0-9_.-]+", "_", self.id()))
