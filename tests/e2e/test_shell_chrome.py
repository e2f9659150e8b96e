"""The chrome around the pages: the navigation bar's Local / Cloud / Sync
switcher (returning to the note that was open), hidden in focus mode, its
"Sign in" while signing in does not exist yet, the footer, and the command palette (Cmd/Ctrl+K; typing "dark" lists "Toggle
theme", which runs on Enter)."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

CTRL = "\ue009"
READING = "const b = document.querySelector('[data-testid=\"reading-body\"]'); return b ? b.textContent : ''"
CURRENT_VIEW = "const b = document.querySelector('[data-testid=\"view-switch\"] [aria-current=\"page\"]'); return b ? b.dataset.view : null"
PALETTE_ITEMS = "return [...document.querySelectorAll('[data-testid=\"command-palette-item\"]')].map((i) => i.textContent.trim())"
PALETTE_OPEN = "return !!document.querySelector('[data-testid=\"command-palette\"]')"
DARK = "return document.documentElement.classList.contains('dark')"


class ShellChromeTest(PellimarTestCase):
    launch_mode = "manual"
    home_files = {"Notes/README.md": "# Notes\n\nThe note to come back to.\n"}

    def path(self, app):
        return app.script("return location.pathname")

    def view_button(self, app, view):
        return app.find(f'[data-testid="view-switch"] [data-view="{view}"]')

    def test_the_view_switcher_leaves_and_returns_to_the_open_note(self):
        app = self.launch_with_folder_answers(["Notes"])
        self.click_add_folder(app)
        app.wait_for(lambda: "come back to" in (app.script(READING) or ""), timeout=20, message="the note")
        note = self.path(app)
        self.assertEqual(app.script(CURRENT_VIEW), "local")
        # On the note's page Local does nothing.
        self.view_button(app, "local").click()
        time.sleep(0.5)
        self.assertEqual(self.path(app), note)

        self.view_button(app, "sync").click()
        app.wait_for(lambda: self.path(app) == "/sync" and app.script(CURRENT_VIEW) == "sync", timeout=10,
                     message="the Sync view")
        # Signed out, Cloud goes to the cloud entry page, with the footer's links.
        self.view_button(app, "cloud").click()
        app.wait_for(lambda: self.path(app) == "/cloud" and app.script(CURRENT_VIEW) == "cloud", timeout=10,
                     message="the cloud entry page")
        links = app.script("return [...document.querySelectorAll('[data-testid=\"site-footer\"] a')]"
                           ".map((a) => [a.textContent.trim(), a.getAttribute('href')])")
        self.assertEqual(links, [["Terms", "/terms"], ["Privacy", "/privacy"], ["Contact", "/contact"],
                                 ["Changelog", "/docs/changelog"]])

        self.view_button(app, "local").click()
        app.wait_for(lambda: self.path(app) == note and "come back to" in (app.script(READING) or ""), timeout=20,
                     message="the note the tabs had open")

    def test_focus_mode_hides_the_bar_and_sign_in_says_it_is_not_here_yet(self):
        app = self.launch_with_folder_answers(["Notes"])
        self.click_add_folder(app)
        app.wait_for(lambda: "come back to" in (app.script(READING) or ""), timeout=20, message="the note")
        bar = "const n = document.querySelector('[data-testid=\"navbar\"]'); return [n.getBoundingClientRect().bottom, n.inert]"
        self.assertEqual(app.script(bar), [64, False])
        app.find('[data-testid="focus-mode"]').click()
        app.wait_for(lambda: app.script(bar) == [0, True], timeout=5, message="the bar slid out of view")
        app.find('[data-testid="focus-mode"]').click()
        app.wait_for(lambda: app.script(bar) == [64, False], timeout=5, message="the bar back")

        app.find('[data-testid="navbar-sign-in"]').click()
        app.wait_for(lambda: "Signing in is not available yet." in app.script(
            "return [...document.querySelectorAll('.toast-message')].map((t) => t.textContent.trim()).join('|')"),
            timeout=5, message="the sign-in notice")

    def test_the_palette_finds_and_runs_an_action(self):
        app = self.launch_with_folder_answers(["Notes"])
        self.click_add_folder(app)
        app.wait_for(lambda: "come back to" in (app.script(READING) or ""), timeout=20, message="the note")
        dark = app.script(DARK)
        app.find('[data-testid="reading-body"]').click()
        app.find("body").send_keys(CTRL + "k")
        app.wait_for_script(PALETTE_OPEN, timeout=5, message="the command palette")
        self.assertEqual(app.script("return document.activeElement.dataset.testid"), "command-palette-input")
        self.assertEqual(len(app.script(PALETTE_ITEMS)), 6, "the first six actions without a query")

        app.find('[data-testid="command-palette-input"]').send_keys("dark")
        app.wait_for(lambda: app.script(PALETTE_ITEMS) == ["Toggle theme"], timeout=5,
                     message="only Toggle theme for the query dark")
        app.find('[data-testid="command-palette-input"]').send_keys("\ue007")  # Enter
        app.wait_for(lambda: not app.script(PALETTE_OPEN) and app.script(DARK) != dark, timeout=5,
                     message="the palette closed and the theme toggled")

        # Escape closes it again, and a query typed just before is gone at the next opening.
        app.find("body").send_keys(CTRL + "k")
        app.wait_for_script(PALETTE_OPEN, timeout=5, message="the palette again")
        app.find('[data-testid="command-palette-input"]').send_keys("zzz\ue00c")  # then Escape
        app.wait_for(lambda: not app.script(PALETTE_OPEN), timeout=5, message="the palette closed by Escape")
        app.find("body").send_keys(CTRL + "k")
        app.wait_for_script(PALETTE_OPEN, timeout=5, message="the palette once more")
        self.assertEqual(app.script("return document.querySelector('[data-testid=\"command-palette-input\"]').value"), "")
        self.assertEqual(len(app.script(PALETTE_ITEMS)), 6)


if __name__ == "__main__":
    unittest.main()
