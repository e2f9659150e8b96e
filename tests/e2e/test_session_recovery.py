"""The page session across crashes: a note whose page dies twice within 90 s
is not reopened a third time (the window lands on the local files with a
warning, once), a deliberate quit is never taken for a crash, code that keeps
failing to load ends on the failure screen after two recovery reloads, and the
performance log's health rows start with the log."""

import json
import os
import signal
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

READING = "const b = document.querySelector('[data-testid=\"reading-body\"]'); return b ? b.textContent : ''"
TOASTS = "return [...document.querySelectorAll('.toast-message')].map((t) => t.textContent.trim())"
WARNING = "The app crashed repeatedly opening this page — opened home instead"
LOGS = ".local/state/com.pellimar.desktop/logs"
CONFIG = Path(".config/com.pellimar.desktop")


def process_name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


class SessionRecoveryTest(PellimarTestCase):
    launch_mode = "manual"

    home_files = {"Notes/README.md": "# Crashing\n\nThe note that crashes its view.\n"}

    def open_note(self):
        """A note of a tracked folder: the one a launch reopens."""
        app = self.launch_with_folder_answers(["Notes"])
        self.click_add_folder(app)
        self.settle_on_note(app)
        return app

    def wait_reading(self, app, timeout=30):
        app.wait_for(lambda: "crashes its view" in (app.script(READING) or ""), timeout=timeout,
                     message="the note in the reading view")

    def web_processes(self, app):
        pids = [pid for pid in app.program_pids() if process_name(pid).startswith("WebKitWebProces")]
        self.assertTrue(pids, "a web process")
        return pids

    def crash(self, app):
        """The page freezes for a few seconds, then the program dies: no lifecycle event reaches the page."""
        for pid in self.web_processes(app):
            os.kill(pid, signal.SIGSTOP)
        time.sleep(3)
        for pid in app.program_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def path(self, app):
        return app.script("return location.pathname")

    def toasts(self, app):
        return app.script(TOASTS) or []

    def settle_on_note(self, app):
        app.wait_for(lambda: self.path(app).startswith("/edit/"), timeout=30, message="the note's page")
        self.wait_reading(app)
        time.sleep(1.5)  # a heartbeat or two of the diagnostics

    def test_a_note_that_crashes_twice_is_not_reopened_a_third_time(self):
        app = self.open_note()
        note_path = self.path(app)

        # The first crash: the launch after it reopens the last note, and counts one unclean restart.
        self.crash(app)
        app.relaunch()
        self.settle_on_note(app)
        self.assertEqual(self.path(app), note_path)
        self.assertNotIn(WARNING, self.toasts(app))

        # The second within 90 s: the launch stays on the local files and says why, once.
        self.crash(app)
        app.relaunch()
        app.wait_for(lambda: WARNING in self.toasts(app), timeout=30, message="the crash-loop warning")
        self.assertEqual(self.path(app), "/edit")
        app.wait_for_script("return !!document.querySelector('[data-testid=\"edit-empty\"]')", timeout=20,
                            message="the local files home")
        time.sleep(2)
        self.assertEqual(self.path(app), "/edit", "the crashing note is not reopened")
        self.assertEqual(self.toasts(app).count(WARNING), 1)

        # A normal launch after that reopens the note and shows no warning.
        app.relaunch()
        self.settle_on_note(app)
        self.assertNotIn(WARNING, self.toasts(app))

    def test_a_deliberate_quit_is_never_taken_for_a_crash(self):
        from test_quit import x_chord
        app = self.open_note()
        for _ in range(2):
            # Quitting from the keyboard: the host records the deliberate exit.
            x_chord(app.display, "Control_L", "q")
            app.wait_for(lambda: (app.home / CONFIG / "deliberate-exit").exists(), timeout=15,
                         message="the deliberate-exit marker")
            app.relaunch()
            self.assertTrue(app.script("return window.__PELLIMAR_LAUNCH__.deliberatePreviousExit"))
            self.settle_on_note(app)
            self.assertNotIn(WARNING, self.toasts(app))

    def test_code_that_keeps_failing_to_load_ends_on_the_failure_screen(self):
        app = self.launch()
        fail = ("const e = new Event('vite:preloadError', {cancelable: true});"
                " e.payload = new Error('Unable to preload CSS for /_app/immutable/assets/gone.css');"
                " window.dispatchEvent(e);")
        for stage in ("attempt", "escalate"):
            before = app.script("return performance.timeOrigin")
            app.script(fail)
            app.wait_for(lambda: app.script("return performance.timeOrigin") != before
                         and app.script("return document.readyState") == "complete", timeout=20,
                         message=f"the {stage} reload")
            self.assertRegex(app.script("return location.search"), rf"^\?_pl_recovery={stage}(%3A|:)[0-9]+$")
        app.script(fail)
        screen = app.wait_for(lambda: app.script(
            "const s = document.getElementById('pl-recovery-failed'); return s ? [s.getAttribute('role'), s.textContent] : null"),
            timeout=10, message="the failure screen")
        self.assertEqual(screen[0], "alertdialog")
        self.assertIn("Update failed to load", screen[1])
        self.assertIn("The app could not load its new version. Check your connection and try again.", screen[1])


class PerformanceLogTest(PellimarTestCase):
    """With the log's marker present at start."""
    launch_mode = "manual"
    home_files = {"Notes/README.md": "# Timed\n\nA note whose opening is timed.\n"}

    @classmethod
    def prepare_home(cls, home):
        from test_git import git
        from test_history import V1, V2
        (home / LOGS).mkdir(parents=True)
        (home / LOGS / "pellimar-perf-on").write_text("")
        (home / LOGS / "pellimar-perf.json").write_text("[\n]")
        repo = home / "Plans"
        repo.mkdir()
        git(repo, "init", "-q", "-b", "main")
        for text, message in ((V1, "first"), (V2, "second")):
            (repo / "plan.md").write_text(text)
            git(repo, "add", "plan.md")
            git(repo, "commit", "-q", "-m", message)

    def rows(self, app, kind):
        try:
            return [row for row in json.loads((app.home / LOGS / "pellimar-perf.json").read_text()) if row.get("type") == kind]
        except (OSError, ValueError):
            return []

    def test_health_rows_start_with_the_log_and_an_opened_note_is_timed_to_its_paint(self):
        app = self.launch_with_folder_answers(["Notes"])
        health = app.wait_for(lambda: self.rows(app, "health"), timeout=20, message="a health row")
        self.assertEqual((health[0]["reason"], health[0]["seq"]), ("start", 1))
        for field in ("keys", "keyOrder", "loop", "ping", "gaps", "dom", "bridge", "dump", "clock", "uptimeMs"):
            self.assertIn(field, health[0])
        # The earlier log was kept.
        self.assertEqual((app.home / LOGS / "pellimar-perf.prev-1.json").read_text(), "[\n]")

        self.click_add_folder(app)
        opened = app.wait_for(lambda: self.rows(app, "open-painted"), timeout=20, message="an open-painted row")
        row = opened[-1]
        self.assertEqual(row["bytes"], len("# Timed\n\nA note whose opening is timed.\n"))
        self.assertGreater(row["nodes"], 0)
        for field in ("totalMs", "readMs", "parseMs", "sanitizeMs", "domInsertMs", "enhanceMs", "firstPaintMs"):
            self.assertGreaterEqual(row[field], 0, field)
        self.assertGreaterEqual(row["totalMs"], row["enhanceMs"])

    def test_a_rendered_diff_is_timed_to_its_paint(self):
        from test_history import HistoryTest
        app = self.launch_with_folder_answers(["Plans"])
        self.click_add_folder(app)
        HistoryTest.reveal(self, app, "plan.md")
        HistoryTest.open_note(self, app, "plan.md", "Tuesday")
        HistoryTest.open_rail(self, app)
        app.wait_for_script("return document.querySelectorAll('[data-version-item]').length >= 2", timeout=15,
                            message="two versions")
        app.script("[...document.querySelectorAll('[data-version-item]')][0].click()")
        app.wait_for_script("return !!document.querySelector('[data-testid=\"history-compare\"]')", message="Compare")
        app.find('[data-testid="history-compare"]').click()
        app.wait_for_script("return !!document.querySelector('[data-testid=\"diff-view\"]')", message="the diff dialog")
        app.script("const b = document.querySelector('[data-layout-choice=\"unified-render\"]'); b && b.click()")
        rows = app.wait_for(lambda: self.rows(app, "diff-painted"), timeout=20, message="a diff-painted row")
        self.assertEqual(rows[-1]["layout"], "unified-render")
        self.assertGreater(rows[-1]["nodes"], 0)
        for field in ("projectMs", "renderMs", "domInsertMs", "marksMs", "firstPaintMs"):
            self.assertGreaterEqual(rows[-1][field], 0, field)


if __name__ == "__main__":
    unittest.main()
