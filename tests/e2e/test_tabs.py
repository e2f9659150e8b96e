"""Editor tabs in the real window: back and forward through the notes of a
tab, the tabs and the scroll position coming back after a relaunch, tabs
following files renamed or deleted by other programs, the tab row with many
tabs, and the read-only viewers (an HTML file in its sandboxed frame, large
and invalid data files)."""

# ctest: one test per case

import json
import os
import re
import subprocess
import sys
import time
import types
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402
import test_quit as real_keys  # noqa: E402

LONG = "# Long\n\n" + "\n\n".join(f"Paragraph {i} of a long note that needs scrolling." for i in range(300)) + "\n"
RELOADS = "<!doctype html><p id=\"x\">again</p><script>setTimeout(() => location.reload(), 150)</script>\n"

TAB_FILES = "return [...document.querySelectorAll('[data-testid=\"tab-strip\"] [role=\"tab\"]')].map((t) => t.querySelector('.tab-label').textContent)"
ACTIVE_TAB = "const t = document.querySelector('[data-testid=\"tab-strip\"] [role=\"tab\"][aria-selected=\"true\"]'); return t ? t.querySelector('.tab-label').textContent : null"
def new_tab(app):
    """The "+" at the strip's far right: WebDriver's own click does not reach it in this window, the page's does."""
    app.script("document.querySelector('[data-testid=\"tab-new\"]').click()")


# Pages of other tabs stay in the document out of sight; the shown one is the one that counts.
ACTIVE = '[data-tab-view="active"] '
HISTORY_KEY = ("window.dispatchEvent(new KeyboardEvent('keydown', {key: arguments[0], ctrlKey: true, bubbles: true, cancelable: true}));"
               " return true")


class TabsTest(PellimarTestCase):
    launch_mode = "manual"
    home_files = {
        "Notes/a.md": "# A\n\nNote A.\n",
        "Notes/b.md": "# B\n\nNote B.\n",
        "Notes/c.md": "# C\n\nNote C.\n",
        "Notes/long.md": LONG,
        "Notes/page.html": "<!doctype html><title>t</title><p id=\"x\">first version</p>\n",
        "Notes/reloads.html": RELOADS,
        "Notes/big.json": json.dumps({"items": ["x" * 100] * 12000}),
        "Notes/broken.yaml": "key: value\n" * 4700 + "bad: [\n",
        "Notes/settings.yaml": "name: demo\nport: 8080\nhost: example\n" + "level: 1\n" * 200 + "backup_port: 9090\n",
        **{f"Notes/note-{i:02d}-with-a-longer-name.md": f"# N{i}\n\nNumber {i}.\n" for i in range(30)},
    }

    def open_folder(self, *more_answers):
        app = self.launch_with_folder_answers(["Notes", *more_answers])
        self.click_add_folder(app, timeout=15)
        app.reveal_in_sidebar('a[title="a.md"]', timeout=20, message="the folder listed")
        # Adding the folder opens its first document; wait for it so it does not land later.
        app.wait_for_script("return location.pathname.startsWith('/edit/')", timeout=20, message="the first document")
        return app

    def click_file(self, app, name):
        app.reveal_in_sidebar(f'a[title="{name}"]')
        app.find(f'[data-testid="folder-sidebar"] a[title="{name}"]').click()

    def wait_for_path_of(self, app, name, timeout=10):
        # The row carries the file's id; the windowed list draws only the rows near its view.
        app.reveal_in_sidebar(f'a[title="{name}"]')
        app.wait_for_script(
            "const a = document.querySelector(`[data-testid=\"folder-sidebar\"] a[title=\"${arguments[0]}\"]`);"
            " return !!a && location.pathname === '/edit/' + a.dataset.fileId", name,
            timeout=timeout, message=f"the address of {name}")

    def wait_for_text(self, app, text, timeout=15):
        app.wait_for_script("const b = document.querySelector(arguments[1] + '[data-testid=\"reading-body\"]'); return !!b && b.textContent.includes(arguments[0])",
                            text, ACTIVE, timeout=timeout, message=f"the note showing {text!r}")

    def show(self, app, name, text):
        self.click_file(app, name)
        self.wait_for_path_of(app, name)
        self.wait_for_text(app, text)

    def open_three_tabs(self):
        """a.md, b.md and c.md, each in a tab of its own; c.md shown."""
        app = self.open_folder()
        self.show(app, "a.md", "Note A.")
        new_tab(app)
        self.show(app, "b.md", "Note B.")
        new_tab(app)
        self.show(app, "c.md", "Note C.")
        self.assertEqual(app.script(TAB_FILES), ["a.md", "b.md", "c.md"])
        return app

    def settle(self, app, seconds):
        app.settle(seconds)

    def test_back_and_forward_then_a_relaunch_restores_the_tabs_and_the_scroll(self):
        app = self.open_folder()
        for name, text in (("a.md", "Note A."), ("b.md", "Note B."), ("c.md", "Note C.")):
            self.show(app, name, text)
        self.assertEqual(app.script(TAB_FILES), ["c.md"])
        app.wait_for(lambda: "c.md" in app.native_window_titles(), message="the window titled with the note")
        history_length = app.script("return history.length")

        app.script(HISTORY_KEY, "[")
        self.wait_for_text(app, "Note B.")
        app.find('[data-testid="history-back"]').click()
        self.wait_for_path_of(app, "a.md")
        self.wait_for_text(app, "Note A.")
        self.assertEqual(app.find('[data-testid="history-forward"]').property("disabled"), False)
        app.script(HISTORY_KEY, "]")
        self.wait_for_path_of(app, "b.md")
        self.wait_for_text(app, "Note B.")
        # Every step replaced the address: the browser's own history did not grow.
        self.assertEqual(app.script("return history.length"), history_length)

        # A second tab with the long note, scrolled down.
        new_tab(app)
        app.wait_for(lambda: app.script(TAB_FILES) == ["b.md", "New tab"], message="the new empty tab")
        self.show(app, "long.md", "Paragraph 10 of")
        app.script(f"document.querySelector('{ACTIVE}.editor-scroll').scrollTop = 1500")
        self.settle(app, 1.5)
        self.assertEqual(app.script(TAB_FILES), ["b.md", "long.md"])

        app.relaunch()
        app.wait_for(lambda: app.script(TAB_FILES) == ["b.md", "long.md"], timeout=20, message="the tabs restored")
        self.wait_for_path_of(app, "long.md", timeout=20)
        self.wait_for_text(app, "Paragraph 10 of")
        self.assertEqual(app.script(ACTIVE_TAB), "long.md")
        app.wait_for(lambda: abs(app.script(f"return document.querySelector('{ACTIVE}.editor-scroll').scrollTop") - 1500) < 2,
                     message="the scroll position restored")
        # The other tab opens where it was.
        app.find('[data-testid="tab-strip"] [role="tab"]').click()
        self.wait_for_path_of(app, "b.md")
        self.wait_for_text(app, "Note B.")

    def test_a_tab_shown_again_paints_its_kept_page_and_takes_outside_changes(self):
        app = self.open_folder()
        self.show(app, "a.md", "Note A.")
        new_tab(app)
        self.show(app, "long.md", "Paragraph 10 of")
        app.script(f"const s = document.querySelector('{ACTIVE}.editor-scroll'); s.scrollTop = 1500;"
                   f" const b = document.querySelector('{ACTIVE}[data-testid=\"reading-body\"]'); b.__kept = 1; b.firstElementChild.__kept = 1")
        a_stat = os.stat(app.home / "Notes" / "a.md")
        tabs = '[data-testid="tab-strip"] [role="tab"]'

        app.script(f"document.querySelectorAll('{tabs}')[0].click()")
        self.wait_for_path_of(app, "a.md")
        self.wait_for_text(app, "Note A.")
        app.script(f"document.querySelectorAll('{tabs}')[1].click()")
        self.wait_for_path_of(app, "long.md")
        self.wait_for_text(app, "Paragraph 10 of")
        # The very nodes drawn before, at the place the reader left them.
        self.assertEqual(app.script(f"const b = document.querySelector('{ACTIVE}[data-testid=\"reading-body\"]');"
                                    " return [b.__kept, b.firstElementChild.__kept]"), [1, 1])
        self.assertLess(abs(app.script(f"return document.querySelector('{ACTIVE}.editor-scroll').scrollTop") - 1500), 2)
        self.assertEqual(app.script("return [...document.querySelectorAll('[data-tab-view]')].map((v) => v.dataset.tabView).sort()"), ["active", "kept"])
        # Nothing of the kept page reaches the window, not even the parts the window places (pills, rails).
        on_screen = app.script("""
            const inside = (r) => r.width > 0 && r.height > 0 && r.right > 0 && r.bottom > 0 && r.left < innerWidth && r.top < innerHeight;
            return [...document.querySelectorAll('[data-tab-view="kept"] *')]
                .filter((e) => [...e.getClientRects()].some(inside) && getComputedStyle(e).visibility !== 'hidden')
                .map((e) => e.className || e.tagName).slice(0, 5);""")
        self.assertEqual(on_screen, [])

        # Changed by another program while its tab was in the background: the kept page shows the new text.
        app.script(f"document.querySelectorAll('{tabs}')[0].click()")
        self.wait_for_text(app, "Note A.")
        with open(app.home / "Notes" / "long.md", "a") as out:
            out.write("\nWritten by another program.\n")
        app.script(f"document.querySelectorAll('{tabs}')[1].click()")
        self.wait_for_text(app, "Written by another program.")
        self.settle(app, 1.0)
        # Nothing was written: neither the note shown in between nor the changed one.
        self.assertEqual(os.stat(app.home / "Notes" / "a.md").st_mtime_ns, a_stat.st_mtime_ns)
        self.assertEqual((app.home / "Notes" / "long.md").read_text(), LONG + "\nWritten by another program.\n")

    def test_a_data_file_finds_copies_and_downloads(self):
        app = self.open_folder("saved.yaml")
        self.click_file(app, "broken.yaml")
        app.wait_for_script("const t = document.querySelector('[data-testid=\"read-only-text\"]'); return !!t && t.dataset.highlight === 'plain'",
                            timeout=15, message="the data file shown")
        app.script("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'f', ctrlKey: true, bubbles: true, cancelable: true}))")
        app.wait_for_script("return !!document.querySelector('[data-testid=\"data-find-input\"]')", message="the find bar")
        count = "return document.querySelector('[data-testid=\"data-find-count\"]').textContent"
        # Words match across any whitespace, in any case.
        app.find('[data-testid="data-find-input"]').send_keys("KEY:   value")
        app.wait_for(lambda: app.script(count) == "1 of 4700", message="every match counted")
        app.find('[data-testid="data-find-previous"]').click()
        app.wait_for(lambda: app.script(count) == "4700 of 4700", message="previous wraps to the last match")
        self.assertEqual(app.script("return document.querySelector('mark[data-search-current]').dataset.searchMatch"), "4699")
        app.script("const i = document.querySelector('[data-testid=\"data-find-input\"]'); i.value = ''; i.dispatchEvent(new Event('input'))")
        app.find('[data-testid="data-find-input"]').send_keys("bad: [")
        app.wait_for(lambda: app.script(count) == "1 of 1", message="the one match")
        app.find('[data-testid="data-find-input"]').send_keys("\ue00c")  # Escape
        app.wait_for_script("return !document.querySelector('[data-testid=\"data-find-bar\"]') && !document.querySelector('mark.search-highlight')",
                            message="the bar and its marks gone")

        text = (app.home / "Notes" / "broken.yaml").read_text()
        app.find('[data-testid="data-copy"]').click()
        app.wait_for(lambda: "Copied" in app.script("return [...document.querySelectorAll('.toast-message')].map((t) => t.textContent.trim())"),
                     message="the copy notice")
        app.find('[data-testid="data-download"]').click()
        try:
            app.wait_for(lambda: (app.home / "saved.yaml").exists() and (app.home / "saved.yaml").read_text() == text, message="the file saved")
        except AssertionError as e:
            toasts = app.script("return [...document.querySelectorAll('.toast-message')].map((t) => t.textContent)")
            raise AssertionError(f"{e}: {toasts} {app.log_tail(2000)}") from e

        # A dialog opening closes the find bar.
        app.script("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'f', ctrlKey: true, bubbles: true, cancelable: true}))")
        app.wait_for_script("return !!document.querySelector('[data-testid=\"data-find-input\"]')", message="the find bar again")
        app.script("document.querySelector('[data-testid=\"new-file\"]').click()")
        app.wait_for_script("return !!document.querySelector('[aria-modal=\"true\"], [role=\"dialog\"]')", message="the new-file dialog")
        app.wait_for_script("return !document.querySelector('[data-testid=\"data-find-bar\"]')", message="the find bar closed by the dialog")

    def test_a_sidebar_search_marks_a_data_file_and_its_find_starts_from_it(self):
        app = self.open_folder()
        # The data file sits in the first tab, a note is shown in the second: the match goes to the first tab.
        self.click_file(app, "settings.yaml")
        self.wait_for_path_of(app, "settings.yaml")
        new_tab(app)
        self.show(app, "b.md", "Note B.")
        app.find('[data-testid="search-input"]').send_keys("port")
        group = '[data-testid="search-group-content"]'
        row = f'{group} a[aria-label="Open settings.yaml"]'
        app.wait_for_script(f"return !!document.querySelector('{group} button[aria-expanded]')", timeout=30, message="the content matches")
        if app.script(f"return document.querySelector('{group} button[aria-expanded]').getAttribute('aria-expanded')") == "false":
            app.find(f'{group} button[aria-expanded="false"]').click()
        app.wait_for_script(f"return !!document.querySelector('{row}')", timeout=20, message="the data file among the matches")
        app.find(row).click()
        nav = "return document.querySelector('[data-testid=\"data-search-nav\"] [data-testid=\"data-find-count\"]')?.textContent ?? null"
        app.wait_for(lambda: app.script(nav) == "1 of 2", timeout=20, message="the sidebar query marked in the data file")
        self.assertEqual([app.script(TAB_FILES), app.script(ACTIVE_TAB)], [["settings.yaml", "b.md"], "settings.yaml"])
        self.assertEqual(app.script("return [...document.querySelectorAll('[data-testid=\"read-only-text\"] mark.search-highlight')].map((m) => m.textContent)"),
                         ["port", "port"])
        app.find('[data-testid="data-search-nav"] [data-testid="data-find-next"]').click()
        app.wait_for(lambda: app.script(nav) == "2 of 2", message="next in the sidebar's matches")
        # The bar starts from the sidebar's query; closed again, the sidebar's matches keep their steps.
        app.script("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'f', ctrlKey: true, bubbles: true, cancelable: true}))")
        app.wait_for_script("return document.querySelector('[data-testid=\"data-find-input\"]')?.value === 'port'", message="the find bar with the query")
        self.assertIsNone(app.script(nav))
        app.find('[data-testid="data-find-input"]').send_keys("\ue00c")  # Escape
        app.wait_for(lambda: app.script(nav) == "1 of 2", message="the sidebar's steps back")
        app.find('[data-testid="data-search-nav"] [data-testid="data-search-clear"]').click()
        app.wait_for_script("return !document.querySelector('[data-testid=\"data-search-nav\"]') && !document.querySelector('mark.search-highlight')",
                            message="the marks gone")
        app.wait_for(lambda: "q=" not in app.current_url(), message="the query gone from the address")
        self.assertEqual(app.find('[data-testid="search-input"]').property("value"), "")

    @real_keys.needs_xtest
    def test_closing_the_only_tab_shows_the_next_recent_note(self):
        real_keys.XK.update({"Shift_L": 0xFFE1, "w": 0x77})
        app = self.open_folder()
        self.show(app, "a.md", "Note A.")
        self.show(app, "b.md", "Note B.")
        self.assertEqual(app.script(TAB_FILES), ["b.md"])
        real_keys.x_chord(app.display, "Control_L", "Shift_L", "w")
        # a.md was opened just before b.md: the newest of the recent list that is not the one closed.
        self.wait_for_path_of(app, "a.md")
        self.wait_for_text(app, "Note A.")
        real_keys.x_chord(app.display, "Control_L", "Shift_L", "w")
        # b.md was closed by the user in this session: it is not picked again.
        app.wait_for(lambda: app.script(TAB_FILES)[0] not in ("a.md", "b.md") and app.script(TAB_FILES)[0].endswith(".md"),
                     message="another note in the tab")
        self.assertEqual(len(app.script(TAB_FILES)), 1)

    def test_a_new_exclusion_rule_closes_the_tabs_of_the_files_it_hides(self):
        app = self.open_three_tabs()

        def exclude(rule):
            app.find('[data-testid="exclude-settings-open"]').click()
            app.wait_for_script("return !!document.querySelector('[data-testid=\"exclude-input\"]')", message="the exclude settings")
            app.script("const i = document.querySelector('[data-testid=\"exclude-input\"]'); i.value = ''; i.dispatchEvent(new Event('input')); return true")
            app.find('[data-testid="exclude-input"]').send_keys(rule)
            app.find('[data-testid="exclude-add"]').click()
            app.script("[...document.querySelectorAll('[data-testid=\"exclude-settings\"] button')].find((b) => b.textContent.trim() === 'Done').click()")

        # An inactive tab's file: its tab closes at once, the shown note stays.
        exclude("a.md")
        app.wait_for(lambda: app.script(TAB_FILES) == ["b.md", "c.md"], timeout=10, message="the inactive tab closed")
        self.assertEqual(app.script(ACTIVE_TAB), "c.md")
        # The shown file: it is left once nothing of it is unsaved, and its tab goes.
        exclude("c.md")
        app.wait_for(lambda: app.script(TAB_FILES) == ["b.md"], timeout=10, message="the shown tab closed")
        self.wait_for_path_of(app, "b.md")
        self.wait_for_text(app, "Note B.")
        self.assertTrue((app.home / "Notes" / "c.md").exists(), "nothing on disk changes")

    def test_a_first_start_welcomes_and_picks_the_notes_folder(self):
        app = self.launch_with_folder_answers(["Notes"])
        app.wait_for_script("const b = document.querySelector('[data-testid=\"add-folder\"]'); return !!b && !b.disabled", timeout=20)
        # A window under a test driver starts without it, so no other test meets it.
        self.settle(app, 1.0)
        self.assertFalse(app.script("return !!document.querySelector('[data-testid=\"onboarding\"]')"))
        app.script("localStorage.setItem('desktop-onboarding-under-automation', 'show')")
        self.settle(app, 1.5)
        app.relaunch()
        app.wait_for_script("return !!document.querySelector('[data-testid=\"onboarding\"]')", timeout=20, message="the welcome")
        step = "return document.querySelector('[data-testid=\"onboarding-step\"]').textContent"
        self.assertEqual(app.script(step), "Step 1 of 3")
        self.assertIn("Welcome to Pellimar", app.find('[data-testid="onboarding"]').text())
        app.find('[data-testid="onboarding-next"]').click()
        app.wait_for(lambda: app.script(step) == "Step 2 of 3", message="the folder step")
        app.find('[data-testid="onboarding-choose"]').click()
        app.wait_for(lambda: app.script("const f = document.querySelector('[data-testid=\"onboarding-found\"]'); return f ? f.textContent : ''")
                     == "34 Markdown files found", timeout=20, message="the folder picked and counted")
        self.assertEqual(app.find('[data-testid="onboarding-folder"]').text(), "Notes")
        # Next stays disabled while the chosen folder's first note opens (a click on it then is lost), which a
        # loaded machine takes its time over.
        app.wait_for_script("const b = document.querySelector('[data-testid=\"onboarding-next\"]'); return !!b && !b.disabled",
                            timeout=30, message="Next enabled once the folder's note is open")
        app.find('[data-testid="onboarding-next"]').click()
        app.wait_for(lambda: app.script(step) == "Step 3 of 3", message="the last step")
        self.assertIn("Cloud notes (optional)", app.find('[data-testid="onboarding"]').text())
        app.find('[data-testid="onboarding-next"]').click()
        app.wait_for_script("return !document.querySelector('[data-testid=\"onboarding\"]')", message="the welcome closed")
        self.assertEqual(app.script("return localStorage.getItem('desktop-onboarding-shown')"), "true")
        # The folder is tracked and one of its notes is open.
        app.wait_for_script("return location.pathname.startsWith('/edit/')", timeout=20, message="a note of the folder opened")
        self.settle(app, 1.5)
        app.relaunch()
        app.wait_for_script("return location.pathname.startsWith('/edit/')", timeout=20)
        self.settle(app, 1.0)
        self.assertFalse(app.script("return !!document.querySelector('[data-testid=\"onboarding\"]')"))

    def test_tabs_follow_files_renamed_and_deleted_by_other_programs(self):
        app = self.open_three_tabs()

        # Another program renames and deletes; the window regaining focus brings the folder up to date.
        def after_focus(expected, message):
            def check():
                app.script("window.dispatchEvent(new Event('focus'))")
                return app.script(TAB_FILES) == expected
            app.wait_for(check, timeout=20, interval=1.0, message=message)

        os.rename(app.home / "Notes" / "a.md", app.home / "Notes" / "renamed.md")
        after_focus(["renamed.md", "b.md", "c.md"], "the tab retitled")
        os.remove(app.home / "Notes" / "b.md")
        after_focus(["renamed.md", "c.md"], "the deleted file's tab closed")
        self.assertEqual(app.script(ACTIVE_TAB), "c.md")
        # The renamed file opens from its tab under its new name.
        app.find('[data-testid="tab-strip"] [role="tab"]').click()
        self.wait_for_text(app, "Note A.")

    def test_thirty_tabs_scroll_with_the_arrow_and_a_drag_reorders(self):
        app = self.open_folder()
        # The list draws only the rows in view; the last note listed means all are.
        app.reveal_in_sidebar('a[title="note-29-with-a-longer-name.md"]', message="all files listed")
        names = [f"note-{i:02d}-with-a-longer-name.md" for i in range(30)]
        for i, name in enumerate(names):
            if i > 0:
                new_tab(app)
            self.click_file(app, name)
            self.wait_for_path_of(app, name)
        app.wait_for(lambda: len(app.script(TAB_FILES)) == 30, timeout=20, message="thirty tabs")
        app.find('[data-testid="tab-strip"] [role="tab"]').click()
        # The first tab is scrolled out of view first; a loaded machine takes its time.
        self.wait_for_path_of(app, names[0], timeout=30)
        self.settle(app, 0.6)
        app.wait_for_script("return !!document.querySelector('[data-testid=\"tabs-scroll-right\"]')", message="the right arrow")
        self.assertFalse(app.script("return !!document.querySelector('[data-testid=\"tabs-scroll-left\"]')"))

        row = "document.querySelector('[data-testid=\"tab-strip\"] [role=\"tablist\"]')"
        hidden_tab = ("const row = " + row + "; const r = row.getBoundingClientRect();"
                      " return [...row.querySelectorAll('[role=\"tab\"]')].findIndex((t) => t.getBoundingClientRect().right > r.right - 36 + 1)")
        for _ in range(3):
            cut = app.script(hidden_tab)
            before = app.script(f"return {row}.scrollLeft")
            app.find('[data-testid="tabs-scroll-right"]').click()
            app.wait_for(lambda: app.script(f"return {row}.scrollLeft") > before, message="the row scrolled")
            self.settle(app, 0.6)
            # The tab that was cut off now shows in full, just after the left fade.
            box = app.script("const row = " + row + "; const r = row.getBoundingClientRect();"
                             " const t = row.querySelectorAll('[role=\"tab\"]')[arguments[0]].getBoundingClientRect();"
                             " return [t.left - r.left, r.right - t.right]", cut)
            self.assertAlmostEqual(box[0], 36, delta=2)
            self.assertGreaterEqual(box[1], -1)
        self.assertTrue(app.script("return !!document.querySelector('[data-testid=\"tabs-scroll-left\"]')"))
        # The file list changing (another program adds a note) leaves the row where the reader scrolled it.
        scrolled = app.script(f"return {row}.scrollLeft")
        (app.home / "Notes" / "added-meanwhile.md").write_text("# Added\n")
        app.wait_for(lambda: app.script("return [...document.querySelectorAll('[data-testid=\"folder-sidebar\"] *')]"
                                        ".some((e) => e.childElementCount === 0 && e.textContent.trim() === '40 files')"),
                     timeout=20, message="the added note counted")
        self.settle(app, 0.5)
        self.assertEqual(app.script(f"return {row}.scrollLeft"), scrolled)
        app.script(f"{row}.scrollLeft = 0")
        self.settle(app, 0.3)

        def drag(index, dx):
            rect = app.script("const t = document.querySelectorAll('[data-testid=\"tab-strip\"] [role=\"tab\"]')[arguments[0]]"
                              ".getBoundingClientRect(); return [Math.round(t.left + 30), Math.round(t.top + t.height / 2)]", index)
            steps = [{"type": "pointerMove", "duration": 0, "x": rect[0], "y": rect[1]}, {"type": "pointerDown", "button": 0}]
            for i in range(1, 6):
                steps.append({"type": "pointerMove", "duration": 20, "x": rect[0] + round(dx * i / 5), "y": rect[1]})
            steps.append({"type": "pointerUp", "button": 0})
            app.session.command("POST", "/actions", {"actions": [
                {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": steps}]})
            app.session.command("DELETE", "/actions")
            self.settle(app, 0.4)

        first, second = app.script(TAB_FILES)[:2]
        width = app.script("return document.querySelector('[data-testid=\"tab-strip\"] [role=\"tab\"]').getBoundingClientRect().width")
        # Three pixels is a click: the second tab becomes active, nothing moves.
        drag(1, 3)
        app.wait_for(lambda: app.script(ACTIVE_TAB) == second, message="the short drag activating")
        self.assertEqual(app.script(TAB_FILES)[:2], [first, second])
        # Ten pixels is a drag: its click is swallowed, so the first tab is not activated.
        drag(0, 10)
        self.assertEqual(app.script(ACTIVE_TAB), second)
        self.assertEqual(app.script(TAB_FILES)[:2], [first, second])
        # Dropped past the second tab's centre, the first tab moves behind it and stays inactive.
        drag(0, round(width * 1.6))
        app.wait_for(lambda: app.script(TAB_FILES)[:2] == [second, first], message="the reordered tabs")
        self.assertEqual(app.script(ACTIVE_TAB), second)
        stored = json.loads(app.script("return localStorage.getItem('desktopEditorTabs')"))
        self.assertEqual([t["fileId"] for t in stored["tabs"][:2]],
                         app.script("return [...document.querySelectorAll('[data-testid=\"tab-strip\"] [role=\"tab\"]')].slice(0, 2).map((t) => t.dataset.fileId)"))

    def test_an_html_file_shows_in_its_sandboxed_frame_and_follows_changes(self):
        app = self.open_folder()
        self.click_file(app, "page.html")
        frame = '[data-testid="html-frame"]'
        app.wait_for_script(f"const f = document.querySelector('{frame}'); return !!f && f.getAttribute('src').startsWith('plframe://localhost/')",
                            timeout=15, message="the frame")
        self.assertEqual(app.find(frame).attribute("sandbox"), "allow-scripts")
        first = app.find(frame).attribute("src")
        app.wait_for_script("return !document.querySelector('[data-testid=\"html-cover\"]')", message="the cover lifted")
        app.switch_to_frame(app.find(frame))
        self.assertEqual(app.script("return document.getElementById('x').textContent"), "first version")
        app.switch_to_frame(None)

        path = app.home / "Notes" / "page.html"
        stat = path.stat()
        path.write_text("<!doctype html><p id=\"x\">second version</p>\n")
        os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 1_000_000_000))
        app.script("window.dispatchEvent(new Event('focus'))")
        app.wait_for_script(f"const f = document.querySelector('{frame}'); return !!f && f.getAttribute('src') !== arguments[0]",
                            first, timeout=15, message="a new token for the changed file")
        self.assertRegex(app.find(frame).attribute("src"), r"^plframe://localhost/[0-9a-f]{32}(/index\.html)?$")
        app.wait_for_script("return !document.querySelector('[data-testid=\"html-cover\"]')", message="the cover lifted again")
        app.switch_to_frame(app.find(frame))
        app.wait_for_script("const x = document.getElementById('x'); return !!x && x.textContent === 'second version'",
                            message="the new text in the frame")
        app.switch_to_frame(None)

        # A page that reloads itself over and over is stopped.
        self.click_file(app, "reloads.html")
        app.wait_for_script("const e = document.querySelector('[data-testid=\"html-frame-error\"]');"
                            " return !!e && e.textContent.includes('This file could not be shown')",
                            timeout=20, message="the reload loop stopped")

    def test_large_json_and_invalid_yaml_open_read_only(self):
        app = self.open_folder()
        size = (app.home / "Notes" / "big.json").stat().st_size
        self.assertGreater(size, 1_000_000)
        self.click_file(app, "big.json")
        app.wait_for_script("return !!document.querySelector('[data-testid=\"data-truncated\"]')", timeout=15, message="the size notice")
        self.assertEqual(app.find('[data-testid="data-truncated"]').text(), f"File is {size / 1048576:.1f} MB — showing the first 1MB.")
        self.assertEqual(app.find('[data-testid="read-only-text"]').attribute("data-highlight"), "capped")
        self.assertEqual(app.script("return document.querySelector('[data-testid=\"read-only-text\"]').textContent.length"), 1_000_000)
        self.assertEqual(app.find('[data-testid="read-only-badge"]').text(), "Read-only")

        self.click_file(app, "broken.yaml")
        app.wait_for_script("const t = document.querySelector('[data-testid=\"read-only-text\"]');"
                            " return !!t && t.dataset.highlight === 'plain'", timeout=15, message="the plain YAML")
        text = (app.home / "Notes" / "broken.yaml").read_text()
        self.assertEqual(app.script("return document.querySelector('[data-testid=\"read-only-text\"]').textContent"), text)
        self.assertFalse(app.script("return !!document.querySelector('[data-testid=\"read-only-text\"] span')"))


@real_keys.needs_xtest
class QuitSettleTest(PellimarTestCase):
    """Quitting with unsaved typing: the save gets its chance first, and only a failure asks."""
    launch_mode = "manual"
    home_files = {"Notes/a.md": "# A\n\nNote A.\n"}

    def open_and_type(self, text):
        app = self.launch_with_folder_answers(["Notes"])
        self.click_add_folder(app, timeout=15)
        app.wait_for_script("const b = document.querySelector('[data-testid=\"reading-body\"]'); return !!b && b.textContent.includes('Note A.')",
                            timeout=20, message="the note")
        app.find('[data-testid="mode-toggle"]').click()
        app.wait_for_script("return document.querySelector('[data-testid=\"local-editor-page\"]').dataset.mode === 'editing'", message="editing")
        app.find('[data-testid="editor-content"] p').click()
        app.caret_at_paragraph_end()
        if text:
            app.find('[data-testid="editor-content"]').send_keys(text)
        return app

    def host_pid(self, app):
        return real_keys.QuitAndCloseTest.program_pid(types.SimpleNamespace(app=app))

    def quit(self, app):
        real_keys.x_chord(app.display, "Control_L", "q")

    def test_a_save_that_settles_quits_without_asking(self):
        app = self.open_and_type(" Typed just before quitting.")
        self.quit(app)
        app.wait_for(lambda: self.host_pid(app) is None, timeout=15, message="the program to exit")
        self.assertIn("Note A. Typed just before quitting.", (app.home / "Notes" / "a.md").read_text())

    def test_a_failing_save_asks_before_quitting_without_saving(self):
        app = self.open_and_type("")
        note = app.home / "Notes" / "a.md"
        # Even root cannot replace an immutable file: every save of it fails.
        subprocess.run(["chattr", "+i", str(note)], check=True)
        self.addCleanup(subprocess.run, ["chattr", "-i", str(note)])
        app.find('[data-testid="editor-content"]').send_keys(" Never saved.")
        app.wait_for_script("return [...document.querySelectorAll('.toast-message')].some((t) => t.textContent === 'Failed to save file')",
                            timeout=15, message="the failed autosave")
        app.wait_for(lambda: "• a.md" in app.native_window_titles(), message="the window title marking unsaved changes")
        self.quit(app)
        dialog = "document.querySelector('[role=\"dialog\"]')"
        app.wait_for_script(f"return !!{dialog}", timeout=10, message="the question")
        self.assertEqual(app.script(f"return {dialog}.querySelector('h2').textContent"), "Couldn't save your changes")
        self.assertIn('Changes in "a.md" could not be saved. Quit without saving them?', app.script(f"return {dialog}.textContent"))
        buttons = app.script(f"return [...{dialog}.querySelectorAll('button')].map((b) => b.textContent.trim())")
        self.assertIn("Quit Without Saving", buttons)
        self.assertIn("Cancel", buttons)
        # Cancel keeps the window and the text.
        app.script(f"[...{dialog}.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Cancel').click()")
        app.wait_for_script(f"return !{dialog}", message="the question closed")
        self.assertIsNotNone(self.host_pid(app))
        self.assertIn("Never saved.", app.find('[data-testid="editor-content"]').text())
        self.quit(app)
        app.wait_for_script(f"return !!{dialog}", timeout=10, message="the question again")
        self.assertIn('Changes in "a.md" could not be saved. Quit without saving them?', app.script(f"return {dialog}.textContent"))
        # Clicked after the script returns: the program ends at once, too soon to answer it.
        app.script(f"setTimeout(() => [...{dialog}.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Quit Without Saving').click(), 50)")
        app.wait_for(lambda: self.host_pid(app) is None, timeout=15, message="the program to exit")
        self.assertEqual(note.read_text(), "# A\n\nNote A.\n")


if __name__ == "__main__":
    unittest.main()
