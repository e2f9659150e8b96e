"""The native menu bar in the real window: the File menu's entries in order,
"Open Recent" disabled without recent files, shortcuts pressed on the X
display reaching the page (Ctrl+O opens a file, Ctrl+Shift+S saves a copy,
Ctrl+N goes to the start page), and the host refusing more recent entries
than it has slots."""

import ast
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

READING = "const b = document.querySelector('[data-testid=\"reading-body\"]'); return b ? b.textContent : ''"
FILE_MENU = [
    "New File", "Open…", "Open Recent", "Edit File", "Save", "Save As…", "Rename…", "Move to Trash",
    "Reveal in Files", "Check for Updates…", "New Tab", "Close Tab", "Next Tab", "Previous Tab",
    "Tab 1", "Tab 2", "Tab 3", "Tab 4", "Tab 5", "Tab 6", "Tab 7", "Tab 8", "Last Tab", "Close Note", "Close Window",
]
BUS_NAME = "com.pellimar.desktop"
BUS_PATH = "/com/pellimar/desktop"


def gvariant(text):
    """The text form gdbus prints, as Python values (enough for menus and actions)."""
    text = re.sub(r"\b(?:uint32|signature) |@[a-z(){}]+ ", "", text)
    text = re.sub(r"\btrue\b", "True", re.sub(r"\bfalse\b", "False", text))
    while True:
        stripped = re.sub(r"<([^<>]*)>", r"\1", text)
        if stripped == text:
            return ast.literal_eval(text)
        text = stripped


class FileMenuTest(PellimarTestCase):
    launch_mode = "manual"

    def setUp(self):
        super().setUp()
        self.outside = Path(tempfile.mkdtemp(prefix="pellimar-menu-"))
        self.addCleanup(shutil.rmtree, self.outside, True)
        (self.outside / "x.md").write_text("# X\n\nOutside note X.\n")
        answers = self.outside / "answers.json"
        answers.write_text(json.dumps([str(self.outside / "x.md"), str(self.outside / "copy.md")]))
        # Single instance: the menus are exported on the bus under the application's name.
        self.app = self.launch(env={"PELLIMAR_E2E_SINGLE_INSTANCE": "1", "PELLIMAR_TEST_DIALOG_ANSWERS": str(answers)})

    def gdbus(self, path, method, *args):
        out = subprocess.run(["gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path", path,
                              "--method", method, *args], env=self.app.env, capture_output=True, text=True, timeout=20)
        self.assertEqual(out.returncode, 0, out.stderr)
        return gvariant(out.stdout.strip())

    def menus(self):
        # Subscribes only to groups the menu itself names, as a desktop panel does, and
        # ends each subscription: asking for groups that do not exist upsets GLib's exporter.
        seen, found, pending = set(), {}, [0]
        path = f"{BUS_PATH}/menus/menubar"
        while pending:
            groups = sorted(set(pending) - seen)
            pending = []
            if not groups:
                break
            seen.update(groups)
            answer = self.gdbus(path, "org.gtk.Menus.Start", str(groups))[0]
            self.gdbus(path, "org.gtk.Menus.End", str(groups))
            for g, m, items in answer:
                found[(g, m)] = items
                for item in items:
                    for key in (":submenu", ":section"):
                        if key in item and item[key][0] not in seen:
                            pending.append(item[key][0])
        return found

    def file_menu(self):
        menus = self.menus()
        top = next(item for item in menus[(0, 0)] if item.get("label") == "File")
        labels, actions = [], {}
        for section in menus[top[":submenu"]]:
            for item in menus[section[":section"]]:
                labels.append(item["label"])
                actions[item["label"]] = (item.get("action") or item.get("submenu-action")).split(".", 1)[1]
        return labels, actions

    def menu_labels(self):
        # The name is owned a moment after the window shows, and the page may be rebuilding
        # the bar between two reads: either way, read again.
        try:
            self.last_read = self.file_menu()[0]
        except (AssertionError, KeyError, StopIteration) as e:
            self.last_read = str(e)[-200:]
        return self.last_read

    def wait_menu(self):
        try:
            self.app.wait_for(lambda: self.menu_labels() == FILE_MENU, timeout=20)
        except AssertionError as e:
            raise AssertionError(f"the File menu built by the page; last read: {self.last_read}\n{self.app.log_tail(3000)}") from e

    def enabled(self, action):
        described = self.gdbus(BUS_PATH, "org.gtk.Actions.DescribeAll")[0]
        return described[action][0]

    def press(self, keys):
        env = self.app.env
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "pellimar"], env=env,
                                capture_output=True, text=True, timeout=10).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=True, timeout=10)
        subprocess.run(["xdotool", "key", keys], env=env, check=True, timeout=10)

    def wait_reading(self, text):
        self.app.wait_for(lambda: text in (self.app.script(READING) or ""), timeout=20,
                          message=f"the reading view showing {text!r}")

    def test_menu_entries_and_shortcuts(self):
        app = self.app
        self.wait_menu()
        _, actions = self.file_menu()  # built: stable from here on
        self.assertFalse(self.enabled(actions["Open Recent"]), "no recent files yet")
        self.assertFalse(self.enabled(actions["Save As…"]), "no note open")

        self.press("ctrl+o")
        self.wait_reading("Outside note X.")
        app.wait_for(lambda: self.enabled(actions["Save As…"]), timeout=10, message="Save As enabled for the open note")

        self.press("ctrl+shift+s")
        app.wait_for(lambda: (self.outside / "copy.md").exists(), timeout=20, message="the copy saved by Save As")
        self.assertEqual((self.outside / "copy.md").read_text(), (self.outside / "x.md").read_text())

        self.press("ctrl+n")
        app.wait_for(lambda: app.script("return location.pathname") == "/edit", timeout=10,
                     message="New File on the start page")

    def test_more_recent_entries_than_slots_are_refused(self):
        self.wait_menu()
        refused = self.app.invoke("file_menu_set_recents", {"texts": [f"n{i}.md" for i in range(11)], "enabled": True})
        self.assertFalse(refused.ok)
        self.assertEqual(refused.value, "Too many recent items")


if __name__ == "__main__":
    unittest.main()
