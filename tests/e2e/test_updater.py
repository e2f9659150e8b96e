"""The signed self-update against a stand-in update server, on the test build
(the only one that takes the server and key from its environment): a newer
signed package shows the pill, a click restarts into the new program; a bad
signature or a tampered package installs nothing; the same version is up to
date."""

import json
import os
import shutil
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "stand-ins"))

from pellimar_e2e import PellimarTestCase  # noqa: E402
from pellimar_e2e.app import binary_path  # noqa: E402
from update_server import SigningKey, UpdateServer  # noqa: E402

PILL = ("const p = document.querySelector('[data-testid=\"update-pill\"]');"
        " return p ? [p.querySelector('.update-pill-text').textContent.trim(), p.getAttribute('aria-label'), p.disabled] : null")


def bump(version):
    major, minor, patch = version.split(".")
    return f"{major}.{minor}.{int(patch) + 1}"


class UpdaterTest(PellimarTestCase):
    launch_mode = "manual"

    def setUp(self):
        super().setUp()
        test_build = binary_path().parent / "pellimar_test"
        if not test_build.exists():
            self.skipTest("the test build is not built")
        # The update replaces the executable: a copy of the test build takes that.
        self.dir = Path(tempfile.mkdtemp(prefix="pellimar-update-"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.exe = self.dir / "pellimar"
        shutil.copy2(test_build, self.exe)
        self.original = self.exe.read_bytes()
        self.key = SigningKey()
        self.server = UpdateServer().__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)

    def start(self, key=None, folder=None):
        env = {"PELLIMAR_TEST_UPDATE_ENDPOINT": self.server.endpoint,
               "PELLIMAR_TEST_UPDATE_PUBKEY": (key or self.key).key_file()}
        prepare = None
        if folder is not None:
            answers = self.dir / "answers.json"

            def prepare(home):
                (home / folder).mkdir()
                (home / folder / "README.md").write_text("# Notes\n\nA paragraph to extend.\n")
                answers.write_text(json.dumps([str(home / folder)]))
            env["PELLIMAR_TEST_DIALOG_ANSWERS"] = str(answers)
        app = self._new_app(env=env, prepare=prepare)
        app.binary = self.exe
        self.addCleanup(app.close)
        app.start()
        return app

    def running_version(self, app):
        return app.invoke("plugin:app|version").value

    def newer_package(self, version, new_version):
        # The same program answering the next version: its version text patched in place.
        return self.original.replace(version.encode(), new_version.encode())

    def test_a_newer_signed_package_restarts_into_the_new_version(self):
        probe = self.start()
        version = self.running_version(probe)
        probe.close()
        new_version = bump(version)
        package = self.newer_package(version, new_version)
        self.server.publish(new_version, package, self.key.signature(package))

        app = self.start(folder="Notes")
        shown = app.wait_for(lambda: app.script(PILL), timeout=30, message="the update pill")
        # Text typed just before the click is saved by the close protocol, not lost to the restart.
        self.click_add_folder(app)
        app.wait_for_script("const b = document.querySelector('[data-testid=\"reading-body\"]'); return !!b && b.textContent.includes('to extend')",
                            timeout=20)
        app.find('[data-testid="mode-toggle"]').click()
        app.wait_for_script("const p = document.querySelector('[data-testid=\"local-editor-page\"]'); return p && p.dataset.mode === 'editing'",
                            timeout=10)
        app.find('[data-testid="editor-content"] p').click()
        app.caret_at_paragraph_end("to extend")
        app.find('[data-testid="editor-content"]').send_keys(" Typed last")
        self.assertEqual(shown[0], f"Update {new_version} ready")
        self.assertEqual(shown[1], f"Update {new_version} ready — click to restart")
        self.assertEqual(self.exe.read_bytes(), self.original, "nothing installed before the click")

        app.find('[data-testid="update-pill"]').click()
        busy = app.script(PILL)
        if busy is not None:  # the page may already be on its way out
            self.assertEqual(busy[0], "Restarting…")
        app.wait_for(lambda: f"[updater] started on {new_version} after update" in app.log_text(), timeout=40,
                     message="the restarted program's first log line")
        self.assertEqual(self.exe.read_bytes(), package)
        self.assertIn("A paragraph to extend. Typed last", (app.home / "Notes/README.md").read_text())
        logs = list((app.home / ".local/state").rglob("*.log"))
        release_log = "".join(p.read_text(errors="replace") for p in logs)
        self.assertIn(f"[updater] user confirmed, applying {new_version}", release_log)

    def test_bad_signatures_and_tampered_packages_install_nothing(self):
        app = self.start()
        version = self.running_version(app)
        new_version = bump(version)
        package = self.newer_package(version, new_version)
        stranger = SigningKey()
        cases = {
            "signed by another key": (package, stranger.signature(package), None),
            "tampered after signing": (package[:4096] + bytes([package[4096] ^ 1]) + package[4097:],
                                       self.key.signature(package), None),
            "size differs from the manifest": (package, self.key.signature(package), len(package) + 1),
        }
        for what, (served, signature, size) in cases.items():
            with self.subTest(what):
                self.server.publish(new_version, served, signature, size)
                found = app.invoke("plugin:updater|check", {"timeout": 20000})
                self.assertTrue(found.ok, found)
                self.assertEqual(found.value["version"], new_version)
                self.assertFalse(app.invoke("plugin:updater|download", {"timeout": 20000}).ok)
                self.assertFalse(app.invoke("plugin:updater|install", {}).ok)
                self.assertEqual(self.exe.read_bytes(), self.original)
        self.assertIsNone(app.script(PILL))

    def test_the_same_version_is_up_to_date(self):
        app = self.start()
        version = self.running_version(app)
        self.server.publish(version, self.original, self.key.signature(self.original))
        checked = app.invoke("plugin:updater|check", {"timeout": 20000})
        self.assertTrue(checked.ok, checked)
        self.assertIsNone(checked.value)
        time.sleep(0.5)
        self.assertIsNone(app.script(PILL))
        self.assertNotIn("/package", self.server.requests)


if __name__ == "__main__":
    unittest.main()
