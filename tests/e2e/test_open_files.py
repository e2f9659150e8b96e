"""Files handed to the program by the system: paths on the command line open
in the editor in the order given, other kinds are refused with a notice, a
file: URI opens its decoded path, and a second launch hands its file to the
running window and exits."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

READING = "const b = document.querySelector('[data-testid=\"reading-body\"]'); return b ? b.textContent : ''"
TOASTS = "return [...document.querySelectorAll('.toast-message')].map((t) => t.textContent.trim())"
REFUSAL = "Only Markdown (.md, .markdown) and HTML (.html, .htm) files can be opened"


def runs_binary(pid, binary):
    try:
        return os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(binary)
    except OSError:
        return False


class OpenFilesTest(PellimarTestCase):
    launch_mode = "manual"

    def setUp(self):
        super().setUp()
        # Outside the program's home: files the user opens live anywhere.
        self.outside = Path(tempfile.mkdtemp(prefix="pellimar-open-"))
        self.addCleanup(shutil.rmtree, self.outside, True)

    def note(self, name, text):
        path = self.outside / name
        path.write_text(text)
        return path

    def wait_reading(self, app, text, timeout=20):
        app.wait_for(lambda: text in (app.script(READING) or ""), timeout=timeout,
                     message=f"the reading view showing {text!r}")

    def test_command_line_paths_open_in_order(self):
        paths = [self.note(f"{n}.md", f"# Note {n}\n\nBody of {n}.\n") for n in "abc"]
        app = self.launch(args=["--automation", *map(str, paths)])
        self.wait_reading(app, "Body of c.")
        # Opened one after another in the order given, each in a tab of its own; every tab shows its note.
        tabs = "return [...document.querySelectorAll('[data-testid=\"tab-strip\"] [role=\"tab\"] .tab-label')].map((t) => t.textContent)"
        app.wait_for(lambda: app.script(tabs) == ["a.md", "b.md", "c.md"], timeout=10, message="three tabs in order")
        for index, earlier in ((1, "b"), (0, "a")):
            app.find_all('[data-testid="tab-strip"] [role="tab"]')[index].click()
            self.wait_reading(app, f"Body of {earlier}.")

    def test_other_kinds_are_refused_and_file_uris_decoded(self):
        text_file = self.note("notes.txt", "plain text\n")
        spaced = self.note("My Notes.md", "# Spaced\n\nThe spaced note.\n")
        uri = "file://" + str(spaced).replace(" ", "%20")
        app = self.launch(args=["--automation", str(text_file), uri])
        self.wait_reading(app, "The spaced note.")
        app.wait_for(lambda: REFUSAL in (app.script(TOASTS) or []), timeout=10, message="the refusal notice")
        self.assertNotIn("plain text", app.script(READING))

    def test_second_launch_hands_its_file_to_the_running_window(self):
        first = self.note("first.md", "# First\n\nThe first note.\n")
        second = self.note("second.md", "# Second\n\nThe second note.\n")
        app = self.launch(args=["--automation", str(first)], env={"PELLIMAR_E2E_SINGLE_INSTANCE": "1"})
        self.wait_reading(app, "The first note.")
        pids = set(app.program_pids())
        done = subprocess.run([str(app.binary), str(second)], env=app.env, timeout=30,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace")[-2000:])
        self.wait_reading(app, "The second note.")
        # Helpers of the first window (a web process, a git run) may come and go; a
        # second copy of the program must not be among what came.
        came = set(app.program_pids()) - pids
        self.assertEqual([pid for pid in came if runs_binary(pid, app.binary)], [], "no second program stays running")

    def test_the_performance_log_is_written_only_with_its_marker(self):
        note = self.note("timed.md", "# Timed\n\nA timed open.\n")
        logs = ".local/state/com.pellimar.desktop/logs"

        def with_marker(home):
            (home / logs).mkdir(parents=True)
            (home / logs / "pellimar-perf-on").write_text("")

        app = self.launch(args=["--automation", str(note)], prepare=with_marker)
        self.wait_reading(app, "A timed open.")
        log = app.home / logs / "pellimar-perf.json"
        app.wait_for(lambda: log.exists() and '"os-open-step"' in log.read_text(), timeout=15,
                     message="the open's steps in the performance log")
        steps = [row["step"] for row in json.loads(log.read_text()) if row["type"] == "os-open-step"]
        self.assertEqual(steps[:2], ["received", "focused"])

        plain = self.launch(args=["--automation", str(note)])
        self.wait_reading(plain, "A timed open.")
        time.sleep(1.5)  # longer than the log's write delay
        self.assertFalse((plain.home / logs / "pellimar-perf.json").exists())


if __name__ == "__main__":
    unittest.main()
