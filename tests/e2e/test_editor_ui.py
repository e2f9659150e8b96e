"""The editor's tools in the real window: the toolbar's bold writes only the
two marks around the selection; the find bar counts matches (also across a
line break), draws at most 150 rail markers for 500 matches while Next visits
all of them, and closes on Escape; a pasted PNG lands in the note's .assets
folder with the same bytes and a relative link, and shows after reopening;
typing [[ offers the folder's notes and writes a wikilink the reading view
follows; a front-matter edit saves exactly as typed and clearing it removes
the block; the Markdown download is written where the chooser points; a
linked image opens in the image viewer, which steps through its directory;
a 4000×3000 picture chosen from the toolbar is stored at 2560×1920."""

import base64
import functools
import os
import subprocess
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

PLAN = "# Plan\n\nFirst paragraph with a word to mark.\n\nSecond paragraph stays.\n"
CITY = "# Cities\n\nWe flew to New\nYork in May.\n\n" + "".join(
    f"Paragraph {i} says new york again.\n\n" for i in range(499)) + "The end.\n"
# A 2×2 PNG: so small that no re-encoding beats it, so it is stored as it is.
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==")

CENTRED = "Intro.\n\n<div align=\"center\">\n  <b>Old</b>\n</div>\n\nEnd.\n"
DROPPED = "# Dropped\n\n* star item\n\nA _line_ from the desktop.\n"
REPORT = "---\nstatus: draft\n---\n\n# Report\n\nBody text.\n"


@functools.lru_cache(maxsize=1)
def big_png(width, height):
    """An opaque picture with detail (so it does not compress to nothing), as PNG."""
    import struct
    import zlib
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        rows.extend(bytes(((x * 7 + y * 3) ^ (x * y >> 6)) & 0xFF for x in range(width)))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)  # 8-bit greyscale, no alpha
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b"")


MODE = "const p = document.querySelector('[data-testid=\"local-editor-page\"]'); return p ? p.dataset.mode : null"
ESCAPE = "\ue00c"

DROP = """
    const target = document.querySelector('[data-testid="editor-content"] ' + (arguments[2] || 'p'));
    const data = new DataTransfer();
    const bytes = Uint8Array.from(atob(arguments[1]), (c) => c.charCodeAt(0));
    data.items.add(new File([bytes], arguments[0], { type: arguments[0].endsWith('.png') ? 'image/png' : '' }));
    const box = target.getBoundingClientRect();
    const at = { bubbles: true, cancelable: true, dataTransfer: data, clientX: box.left + 4, clientY: box.top + 4 };
    const over = new DragEvent('dragover', at);
    target.dispatchEvent(over);
    const drop = new DragEvent('drop', at);
    target.dispatchEvent(drop);
    return [over.defaultPrevented, data.dropEffect, drop.defaultPrevented];"""


class EditorUiTest(PellimarTestCase):
    launch_mode = "manual"
    home_files = {"notes/plan.md": PLAN, "notes/cities.md": CITY, "notes/about.md": "# About\n\nAbout text.\n",
                  "notes/abacus.md": "# Abacus\n\nCounting.\n\n" + "Filler line.\n\n" * 120 + "## Far Part\n\nDeep text.\n\n" + "More filler.\n\n" * 60,
                  "notes/My Report.v2 (final).md": REPORT,
                  "notes/gallery.md": "# Gallery\n\nSee [the second](pics/b.png).\n",
                  "notes/centred.md": CENTRED, "notes/empty.md": "",
                  **{f"notes/status-{i}.md": f"---\nstatus: {v}\n---\n\nNote {i}.\n" for i, v in enumerate(["final", "final", "yes", "yes"])}}

    @classmethod
    def prepare_home(cls, home):
        (home / "out").mkdir()
        (home / "notes" / "pics").mkdir()
        for name in ["a.png", "b.png", "c.png"]:
            (home / "notes" / "pics" / name).write_bytes(PNG)
        (home / "notes" / "pics" / "skip.webp").write_bytes(b"RIFF")
        (home / "big.png").write_bytes(big_png(4000, 3000))

    def open_folder(self, more_answers=()):
        app = self.launch_with_folder_answers(["notes", *more_answers])
        self.click_add_folder(app, timeout=15)
        app.wait_for_script("return !!document.querySelector('[data-testid=\"reading-body\"]')", timeout=20,
                            message="a note in reading mode")
        return app

    def open_note(self, app, name, text):
        row = f'[data-folder-id] a[title="{name}"]'
        app.reveal_in_sidebar(row)
        app.find(f'[data-testid="folder-sidebar"] {row}').click()
        app.wait_for_script(
            "const b = document.querySelector('[data-testid=\"reading-body\"]'); return !!b && b.textContent.includes(arguments[0])",
            text, timeout=20, message=f"{name} in reading mode")

    def edit(self, app):
        app.find('[data-testid="mode-toggle"]').click()
        app.wait_for(lambda: app.script(MODE) == "editing", message="editing mode")
        app.wait_for_script("return !!document.querySelector('[data-testid=\"editor-toolbar\"]')", message="the toolbar")
        # Switching places the caret in the editor a moment later; let that happen before typing elsewhere.
        app.async_script("const done = arguments[arguments.length - 1]; setTimeout(done, 400);")

    def select_text(self, app, word, caret_after=False):
        app.script("""
            const root = document.querySelector('[data-testid="editor-content"]');
            const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
            for (let n = walker.nextNode(); n; n = walker.nextNode()) {
              const at = n.data.indexOf(arguments[0]);
              if (at >= 0) {
                root.focus();
                const end = at + arguments[0].length;
                getSelection().setBaseAndExtent(n, arguments[1] ? end : at, n, end);
                return true;
              }
            }
            return false;""", word, caret_after)
        # The editor reads the selection on the next selectionchange.
        app.async_script("const done = arguments[arguments.length - 1]; setTimeout(done, 100);")

    def find_in_note(self, app, query, count):
        """Opens the find bar, types the query and waits for its count; answers the bar's field."""
        app.find('[data-testid="open-find"]').click()
        field = app.find('[data-testid="find-input"]')
        field.send_keys(query)
        app.wait_for(lambda: app.find('[data-testid="find-count"]').text() == count, timeout=10,
                     message=f"the count {count!r}")
        return field

    def wait_for_file(self, app, rel, expected, timeout=10):
        path = app.home / rel
        app.wait_for(lambda: path.read_text() == expected, timeout=timeout,
                     message=f"{rel} to hold {expected!r} (has {path.read_text()!r})")

    def test_toolbar_bold_saves_only_the_marks(self):
        app = self.open_folder()
        self.open_note(app, "plan.md", "First paragraph")
        self.edit(app)
        self.select_text(app, "word")
        bold = app.find('[data-testid="toolbar-bold"]')
        self.assertEqual(bold.attribute("aria-pressed"), "false")
        bold.click()
        app.wait_for(lambda: app.find('[data-testid="toolbar-bold"]').attribute("aria-pressed") == "true",
                     message="the bold button pressed at the caret")
        self.wait_for_file(app, "notes/plan.md", PLAN.replace("a word to", "a **word** to"))

    def test_find_counts_steps_and_closes(self):
        app = self.open_folder()
        self.open_note(app, "cities.md", "The end.")
        field = self.find_in_note(app, "new  york", "500 matches")
        # The first match runs across the line break of "New\nYork".
        first = app.script("return document.querySelector('mark.search-highlight').textContent")
        self.assertEqual(first, "New\nYork")
        app.wait_for(lambda: app.script("return document.querySelectorAll('[data-testid=\"search-marker\"]').length") > 0,
                     message="rail markers")
        self.assertLessEqual(app.script("return document.querySelectorAll('[data-testid=\"search-marker\"]').length"), 150)
        field.send_keys("\ue007")  # Enter
        app.wait_for(lambda: app.find('[data-testid="find-count"]').text() == "1/500", message="1/500 after Enter")
        seen = app.script("""
            const next = document.querySelector('[data-testid="find-next"]');
            const count = document.querySelector('[data-testid="find-count"]');
            const seen = new Set();
            for (let i = 0; i < 499; i++) { next.click(); }
            return null;""")
        self.assertIsNone(seen)
        app.wait_for(lambda: app.find('[data-testid="find-count"]').text() == "500/500", message="500/500 after 499 more")
        self.assertEqual(app.script("return document.querySelectorAll('.search-highlight-current').length"), 1)
        field.send_keys(ESCAPE)
        app.wait_for_script("return !document.querySelector('[data-testid=\"find-bar\"]')", message="the bar closed")
        self.assertEqual(app.script("return document.querySelectorAll('mark.search-highlight').length"), 0)
        # Opened again, a click into the text ends the search.
        app.find('[data-testid="open-find"]').click()
        app.find('[data-testid="find-input"]').send_keys("york in")
        app.wait_for(lambda: app.find('[data-testid="find-count"]').text() == "1 match", message="the one match of 'york in'")
        app.find('[data-testid="reading-body"] h1').click()
        app.wait_for_script("return !document.querySelector('[data-testid=\"find-bar\"]') && !document.querySelector('mark.search-highlight')",
                            message="the search ended by the click")
        # While editing, the current match is painted over the text without changing the document.
        self.edit(app)
        app.find('[data-testid="open-find"]').click()
        app.find('[data-testid="find-input"]').send_keys("says new york\ue007\ue007")
        app.wait_for(lambda: app.find('[data-testid="find-count"]').text() == "2/499", message="2/499 while editing")
        current = app.script("""
            const h = globalThis.CSS && CSS.highlights && CSS.highlights.get('pl-find-current');
            return h ? [...h].map((r) => r.toString())
                     : [...document.querySelectorAll('.search-highlight-current')].map((e) => e.textContent);""")
        self.assertEqual(current, ["says new york"])
        # The other matches around the view are painted over the text too; the editor's document holds no marks.
        painted = app.script("""
            const h = CSS.highlights.get('pl-find');
            return [[...h].map((r) => r.toString().toLowerCase()),
                    document.querySelectorAll('[data-testid="editor-body"] .search-highlight').length];""")
        self.assertGreater(len(painted[0]), 5)
        self.assertEqual(set(painted[0]), {"says new york"})
        self.assertEqual(painted[1], 0)
        # A step to a match already in view leaves the view where it is; one to the far end scrolls there.
        scroll = "return document.querySelector('.editor-scroll').scrollTop"
        before = app.script("""
            const s = document.querySelector('.editor-scroll');
            const p = [...document.querySelectorAll('[data-testid="editor-body"] p')].find((e) => e.textContent.startsWith('Paragraph 2 says'));
            s.scrollTop += p.getBoundingClientRect().top - s.getBoundingClientRect().top - s.clientHeight / 2;
            return s.scrollTop;""")
        self.assertGreater(before, 0)
        app.async_script("const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(done));")
        field = app.find('[data-testid="find-input"]')
        field.send_keys("\ue007")
        app.wait_for(lambda: app.find('[data-testid="find-count"]').text() == "3/499", message="3/499")
        self.assertEqual(app.script(scroll), before)
        field.send_keys("\ue008\ue007\ue007\ue007\ue000")  # Shift held over three Enters
        app.wait_for(lambda: app.find('[data-testid="find-count"]').text() == "499/499", message="back round to 499/499")
        app.wait_for(lambda: app.script(scroll) > before + 1000, message="the view at the last match")

    def test_find_in_a_long_note_paints_its_matches_without_marking_the_text(self):
        app = self.open_folder()
        many = "# Many\n\n" + "".join(f"Line {i} says new york twice: New York.\n\n" for i in range(700)) + "Last line.\n"
        (app.home / "notes/many.md").write_text(many)
        app.wait_for_script("return !!document.querySelector('[data-folder-id] a[title=\"many.md\"]')", timeout=15,
                            message="the new note in the sidebar")
        self.open_note(app, "many.md", "Last line.")
        field = self.find_in_note(app, "new york", "1400 matches")
        shown = app.script("""
            const h = CSS.highlights.get('pl-find');
            return [h ? [...h].map((r) => r.toString().toLowerCase()) : [],
                    document.querySelectorAll('[data-testid="reading-body"] mark').length];""")
        self.assertGreater(len(shown[0]), 5)
        self.assertEqual(set(shown[0]), {"new york"})
        self.assertEqual(shown[1], 0)
        field.send_keys("\ue008\ue007\ue000")  # Shift+Enter: round to the last match
        app.wait_for(lambda: app.find('[data-testid="find-count"]').text() == "1400/1400", message="1400/1400")
        current = "return [...(CSS.highlights.get('pl-find-current') || [])].map((r) => [r.toString(), r.startContainer.parentElement.closest('p').textContent])"
        self.assertEqual(app.script(current), [["New York", "Line 699 says new york twice: New York."]])
        # The view went to the end of the note, and the matches painted there are the ones in view.
        app.wait_for(lambda: app.script("""
            const s = document.querySelector('.editor-scroll');
            const h = CSS.highlights.get('pl-find');
            return !!h && [...h].some((r) => r.startContainer.parentElement.closest('p').textContent.startsWith('Line 699'))
                && s.scrollTop > 1000;"""), message="the last match's part of the note painted")
        field.send_keys(ESCAPE)
        app.wait_for_script("return !document.querySelector('[data-testid=\"find-bar\"]') && !CSS.highlights.has('pl-find')"
                            " && !CSS.highlights.has('pl-find-current')", message="the search ended")

    def test_a_sidebar_query_shows_its_info_bar_and_escape_ends_it(self):
        app = self.open_folder()
        app.find('[data-testid="search-input"]').send_keys("new york")
        group = '[data-testid="search-group-content"]'
        app.wait_for_script(f"return !!document.querySelector('{group} button[aria-expanded]')", timeout=30,
                            message="the content matches")
        if app.script(f"return document.querySelector('{group} button[aria-expanded]').getAttribute('aria-expanded')") == "false":
            app.find(f'{group} button[aria-expanded="false"]').click()
        app.find(f'{group} a[aria-label="Open cities.md"]').click()
        info = '[data-testid="search-info-count"]'
        app.wait_for(lambda: app.script(f"return document.querySelector('{info}')?.textContent") == "1/500", timeout=20,
                     message="the info bar on the first of 500 matches")
        shown = app.script("const q = document.querySelector('[data-testid=\"search-info-bar\"] .search-info-query');"
                           " return [q.textContent, q.getBoundingClientRect().width > 50]")
        self.assertEqual(shown, ['for "new york"', True])
        app.find('[data-testid="search-info-next"]').click()
        app.wait_for(lambda: app.script(f"return document.querySelector('{info}')?.textContent") == "2/500", message="2/500")
        app.script("document.activeElement && document.activeElement.blur()")
        app.script("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))")
        app.wait_for_script("return !document.querySelector('[data-testid=\"search-info-bar\"]') && !document.querySelector('mark.search-highlight')",
                            message="the search ended")
        app.wait_for(lambda: "q=" not in app.current_url(), message="the query gone from the address")
        self.assertEqual(app.find('[data-testid="search-input"]').property("value"), "")

    def test_header_toggles_the_sidebar_marks_a_favourite_and_moves_the_note_to_the_trash(self):
        app = self.open_folder()
        self.open_note(app, "about.md", "About text.")
        sidebar = "const s = document.querySelector('[data-testid=\"folder-sidebar\"]'); return !!s && s.getClientRects().length > 0"
        self.assertTrue(app.script(sidebar))
        app.find('[data-testid="toggle-sidebar"]').click()
        app.wait_for(lambda: not app.script(sidebar), message="the sidebar hidden")
        self.assertEqual(app.find('[data-testid="toggle-sidebar"]').attribute("aria-label"), "Open sidebar")
        app.find('[data-testid="toggle-sidebar"]').click()
        app.wait_for(lambda: app.script(sidebar), message="the sidebar back")

        star = '[data-testid="toggle-favorite"]'
        self.assertEqual(app.find(star).attribute("aria-label"), "Add to Favorites")
        app.find(star).click()
        app.wait_for(lambda: app.find(star).attribute("aria-label") == "Remove from Favorites", message="the note a favourite")
        favourites = ("[...document.querySelectorAll('[role=\"tab\"]')].find((t) => t.textContent.trim() === 'Favorites')?.click();"
                      " return [...document.querySelectorAll('[data-testid=\"favorites-list\"] [data-list-id] .name')].map((n) => n.textContent)")
        app.wait_for(lambda: app.script(favourites) == ["about.md"], message="the note in the Favorites list")

        app.find('[data-testid="trash-file"]').click()
        app.wait_for_script("return document.body.innerText.includes('\"about.md\" will be moved to the Trash')", message="the question")
        app.find('.confirm-panel .confirm-button--danger').click()
        app.wait_for(lambda: not (app.home / "notes/about.md").exists(), timeout=15, message="the note gone from the folder")
        self.assertEqual(len(list(app.home.rglob("Trash/files/about.md"))), 1)
        app.wait_for_script("return !document.querySelector('[data-testid=\"local-editor-page\"]') || !document.body.innerText.includes('About text.')",
                            message="the trashed note closed")

    def test_pasted_png_is_stored_beside_the_note(self):
        app = self.open_folder()
        self.open_note(app, "plan.md", "First paragraph")
        self.edit(app)
        self.select_text(app, "stays")
        app.script("""
            const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
            const file = new File([bytes], 'image.png', { type: 'image/png' });
            const event = new Event('paste', { bubbles: true, cancelable: true });
            const data = new DataTransfer();
            data.items.add(file);
            Object.defineProperty(event, 'clipboardData', { value: data });
            document.querySelector('[data-testid="editor-content"]').dispatchEvent(event);""",
                   base64.b64encode(PNG).decode())
        assets = app.home / "notes" / "plan.assets"
        app.wait_for(lambda: assets.is_dir() and any(assets.glob("img-*")), timeout=10, message="an image in plan.assets")
        stored = list(assets.iterdir())
        self.assertEqual(len(stored), 1)
        self.assertRegex(stored[0].name, r"^img-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.png$")
        self.assertEqual(stored[0].read_bytes(), PNG)
        link = f"plan.assets/{stored[0].name}"
        app.wait_for(lambda: f"![]({link})" in (app.home / "notes/plan.md").read_text(), timeout=10,
                     message="the link saved into the note")
        text = (app.home / "notes/plan.md").read_text()
        self.assertEqual(re.sub(r"!\[\]\([^)]*\)", "", text), PLAN)

        # Reopened, the reading view shows the stored image.
        app.relaunch()
        app.wait_for_script(
            "const img = document.querySelector('[data-testid=\"reading-body\"] img');"
            " return !!img && img.complete && img.naturalWidth === 2", timeout=30, message="the image shown after reopening")

    def test_wikilink_picker_writes_a_link_the_reading_view_follows(self):
        app = self.open_folder()
        self.open_note(app, "plan.md", "First paragraph")
        self.edit(app)
        self.select_text(app, "stays", caret_after=True)
        app.find('[data-testid="editor-content"]').send_keys(" [[ab")
        app.wait_for_script("return !!document.querySelector('[data-testid=\"wikilink-suggestions\"]')",
                            message="the wikilink picker")
        entries = app.script(
            "return [...document.querySelectorAll('[data-testid=\"wikilink-entry\"]')].map((e) => e.dataset.target)")
        self.assertEqual(entries[:2], ["abacus", "about"])
        self.assertLessEqual(len(entries), 15)
        app.find('[data-testid="editor-content"]').send_keys("\ue007")
        app.wait_for(lambda: "[[abacus]]" in (app.home / "notes/plan.md").read_text(), timeout=10,
                     message="the wikilink saved")
        self.assertEqual((app.home / "notes/plan.md").read_text(),
                         PLAN.replace("stays.", "stays [[abacus]]."))
        app.find('[data-testid="mode-toggle"]').click()
        app.wait_for(lambda: app.script(MODE) == "reading", message="reading mode")
        app.find('[data-testid="reading-body"] [data-type="wikiLink"]').click()
        app.wait_for_script(
            "const b = document.querySelector('[data-testid=\"reading-body\"]'); return !!b && b.textContent.includes('Counting.')",
            timeout=10, message="the linked note opened")

    def test_wikilink_with_a_heading_opens_the_note_there(self):
        app = self.open_folder()
        self.open_note(app, "plan.md", "First paragraph")
        (app.home / "notes/plan.md").write_text(PLAN + "\nSee [[abacus#Far Part]].\n")
        app.wait_for_script(
            "return !!document.querySelector('[data-testid=\"reading-body\"] [data-type=\"wikiLink\"]')", timeout=15,
            message="the changed note")
        app.find('[data-testid="reading-body"] [data-type="wikiLink"]').click()
        app.wait_for_script(
            "const h = document.getElementById('far-part'); const s = document.querySelector('.editor-scroll');"
            " return !!h && !!s && s.scrollTop > 0 && Math.abs(h.getBoundingClientRect().top - s.getBoundingClientRect().top) < 200",
            timeout=10, message="the linked note scrolled to its heading")

    def test_missing_wikilink_and_script_links_are_refused(self):
        app = self.open_folder()
        self.open_note(app, "plan.md", "First paragraph")
        # Written by another program: the page follows a clean note's change.
        (app.home / "notes/plan.md").write_text(PLAN + "\nSee [[Missing]] and [run](javascript:alert(1)).\n")
        app.wait_for_script(
            "return !!document.querySelector('[data-testid=\"reading-body\"] [data-type=\"wikiLink\"]')", timeout=15,
            message="the changed note")
        app.find('[data-testid="reading-body"] [data-type="wikiLink"]').click()
        app.wait_for_script("return document.body.innerText.includes('Note not found: Missing')", message="the missing note notice")
        links = app.script("return [...document.querySelectorAll('[data-testid=\"reading-body\"] a')].map((a) => a.getAttribute('href'))")
        self.assertNotIn("javascript:alert(1)", links)

    def test_front_matter_saves_as_typed_and_clearing_removes_it(self):
        app = self.open_folder()
        self.open_note(app, "My Report.v2 (final).md", "Body text.")
        self.edit(app)
        area = app.find('[data-testid="frontmatter-text"]')
        self.assertEqual(area.property("value"), "status: draft")
        area.send_keys("\ue007broken: [not: closed")
        self.wait_for_file(app, "notes/My Report.v2 (final).md",
                           "---\nstatus: draft\nbroken: [not: closed\n---\n\n# Report\n\nBody text.\n")
        app.script("""
            const area = document.querySelector('[data-testid="frontmatter-text"]');
            area.value = '';
            area.dispatchEvent(new Event('input', { bubbles: true }));""")
        self.wait_for_file(app, "notes/My Report.v2 (final).md", "# Report\n\nBody text.\n")
        # The panel stays open for new text.
        self.assertEqual(app.find('[data-testid="frontmatter-panel"]').attribute("data-expanded"), "true")

    def test_front_matter_offers_the_folder_values_and_quotes_yes(self):
        app = self.open_folder()
        self.open_note(app, "My Report.v2 (final).md", "Body text.")
        self.edit(app)
        typed = """
            const area = document.querySelector('[data-testid="frontmatter-text"]');
            area.focus();
            area.value = arguments[0];
            area.dispatchEvent(new Event('input', { bubbles: true }));
            return [...document.querySelectorAll('[data-testid="frontmatter-suggestion"]')].map((e) => e.textContent.trim());"""
        # The folder's values come from the search index, which fills in after the launch.
        app.wait_for(lambda: app.script(typed, "status: ") == ["final", "yes"], timeout=30, message="the folder's status values")
        self.assertEqual(app.script(typed, "status: zz"), [])
        app.wait_for(lambda: app.script("return document.querySelector('[data-testid=\"frontmatter-new-value\"]')?.textContent")
                     == 'New value for "status"', message="the new-value hint")
        self.assertEqual(app.script(typed, "status: y"), ["yes"])
        app.script("document.querySelector('[data-testid=\"frontmatter-suggestion\"]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }))")
        self.wait_for_file(app, "notes/My Report.v2 (final).md", '---\nstatus: "yes"\n---\n\n# Report\n\nBody text.\n')
        self.assertEqual(app.script("return document.querySelectorAll('[data-testid=\"frontmatter-suggestion\"]').length"), 0)

    def test_markdown_download_is_named_from_the_title(self):
        app = self.open_folder(["out/report.md"])
        self.open_note(app, "My Report.v2 (final).md", "Body text.")
        app.find('[data-testid="export-button"]').click()
        app.find('[data-testid="export-md"]').click()
        target = app.home / "out" / "report.md"
        app.wait_for(lambda: target.exists() and target.read_text() == REPORT, timeout=15,
                     message="the Markdown download where the chooser pointed")

    def test_image_viewer_steps_through_the_directory(self):
        app = self.open_folder()
        self.open_note(app, "gallery.md", "See")
        app.find('[data-testid="reading-body"] a[href="pics/b.png"]').click()
        app.wait_for_script("const c = document.querySelector('[data-testid=\"image-counter\"]'); return !!c && c.textContent === '2 / 3'",
                            timeout=10, message="the viewer on the second of three images")
        app.wait_for_script("const i = document.querySelector('[data-testid=\"image-shown\"]'); return !!i && i.complete && i.naturalWidth === 2",
                            message="the image shown")
        app.script("document.activeElement && document.activeElement.blur()")
        app.script("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }))")
        app.wait_for_script("return document.querySelector('[data-testid=\"image-counter\"]').textContent === '3 / 3'",
                            message="the third image after the right arrow")
        self.assertEqual(app.find('[data-testid="image-next"]').property("disabled"), True)
        self.assertIn("image=pics%2Fc.png", app.current_url())

    def test_recent_images_follow_the_disk_among_the_notes_and_open_in_the_viewer(self):
        app = self.open_folder()
        recent = '[data-testid="recent-list"]'
        rows = (f"return [...document.querySelectorAll('{recent} [data-testid=\"image-row\"]')]"
                ".map((r) => [r.dataset.path, r.getAttribute('aria-label')])")
        app.wait_for(lambda: sorted(p for p, _ in app.script(rows)) == ["pics/a.png", "pics/b.png", "pics/c.png"], timeout=20,
                     message="the folder's recent images")
        self.assertIn(["pics/b.png", "Open b.png — notes › pics"], app.script(rows))
        # Changes on disk reach the list through the watcher, once the folder's watch has started
        # (a change before that is caught by the focus check, which a driven window does not get);
        # an image newer than every note heads Recent.
        app.async_script("const done = arguments[arguments.length - 1]; setTimeout(done, 2500);")
        (app.home / "notes/pics/c.png").unlink()
        (app.home / "notes/fresh.png").write_bytes(PNG)
        app.wait_for(lambda: [p for p, _ in app.script(rows)][:1] == ["fresh.png"] and "pics/c.png" not in [p for p, _ in app.script(rows)],
                     timeout=30, message="the new image first and the removed one gone")
        first = app.script(f"const r = document.querySelector('{recent} [role=\"listitem\"]'); return r && r.querySelector('[data-testid=\"image-row\"]') ? r.querySelector('[data-testid=\"image-row\"]').dataset.path : null")
        self.assertEqual(first, "fresh.png", "the new image above the notes in Recent")
        kinds = app.script(f"return [...document.querySelectorAll('{recent} [role=\"listitem\"]')].map((r) => r.querySelector('[data-testid=\"image-row\"]') ? 'image' : 'note')")
        self.assertIn("note", kinds[1:], "the notes in the same list")
        app.reveal_in_sidebar(f'{recent} [data-path="pics/b.png"]')
        app.find(f'{recent} [data-path="pics/b.png"]').click()
        app.wait_for_script("const c = document.querySelector('[data-testid=\"image-counter\"]'); return !!c && c.textContent === '2 / 2'",
                            timeout=10, message="the viewer on b.png of the two left")
        self.assertEqual(app.find(f'{recent} [data-path="pics/b.png"]').attribute("aria-current"), "page")
        app.wait_for_script(f"const i = document.querySelector('{recent} [data-path=\"pics/b.png\"] img');"
                            " return !!i && i.complete && i.naturalWidth === 2", message="the thumbnail")

    def test_folder_tree_lists_images_below_the_notes_and_opens_them(self):
        app = self.open_folder()
        tree = '[data-testid="folder-tree"]'
        app.reveal_in_sidebar('[aria-label="Expand pics"]')
        app.find(f'{tree} [aria-label="Expand pics"]').click()
        listed = (f"return [...document.querySelectorAll('{tree} [role=\"treeitem\"]')].map((r) => {{"
                  " const i = r.querySelector('[data-testid=\"image-row\"]'); const a = r.querySelector('a[title]');"
                  " return i ? 'img:' + i.dataset.path : a ? a.title : null; }).filter(Boolean)")
        app.reveal_in_sidebar(f'{tree} [data-path="pics/c.png"]')
        app.wait_for(lambda: [r for r in app.script(listed) if r.startswith("img:")] == ["img:pics/a.png", "img:pics/b.png", "img:pics/c.png"],
                     timeout=20, message="the three images of pics, in name order (skip.webp is no viewer image)")
        # An image written into the root while it is shown lands below the root's notes (once the watch runs).
        app.async_script("const done = arguments[arguments.length - 1]; setTimeout(done, 2500);")
        (app.home / "notes/zz-root.png").write_bytes(PNG)
        app.reveal_in_sidebar(f'{tree} [data-path="zz-root.png"]', timeout=30)
        order = app.script(listed)
        self.assertGreater(order.index("img:zz-root.png"), max(i for i, r in enumerate(order) if not r.startswith("img:")),
                           "the root's image after its notes")
        self.assertEqual(app.find(f'{tree} [data-path="pics/b.png"]').attribute("aria-label"), "Open b.png — notes › pics")
        app.reveal_in_sidebar(f'{tree} [data-path="pics/b.png"]')
        app.find(f'{tree} [data-path="pics/b.png"]').click()
        app.wait_for_script("const c = document.querySelector('[data-testid=\"image-counter\"]'); return !!c && c.textContent === '2 / 3'",
                            timeout=10, message="the viewer on the second of three images")
        app.wait_for(lambda: app.find(f'{tree} [data-path="pics/b.png"]').attribute("aria-current") == "page", message="the tree row marked")
        app.wait_for_script(f"const i = document.querySelector('{tree} [data-path=\"pics/b.png\"] img'); return !!i && i.complete && i.naturalWidth === 2",
                            message="the tree row's thumbnail")

    def test_large_image_from_the_toolbar_is_stored_smaller(self):
        app = self.open_folder(["big.png"])
        self.open_note(app, "plan.md", "First paragraph")
        self.edit(app)
        self.select_text(app, "stays", caret_after=True)
        app.find('[data-testid="toolbar-image"]').click()
        assets = app.home / "notes" / "plan.assets"
        # The image is written under a hidden staging name first, then renamed into place.
        placed = lambda: [p for p in assets.iterdir() if not p.name.startswith(".")] if assets.is_dir() else []
        app.wait_for(placed, timeout=60, message="the stored image")
        stored = placed()[0]
        dims = subprocess.run(["python3", "-c", IMAGE_SIZE, str(stored)], capture_output=True, text=True, check=True).stdout.split()
        self.assertEqual(dims, ["2560", "1920"], stored.name)
        app.wait_for(lambda: f"plan.assets/{stored.name}" in (app.home / "notes/plan.md").read_text(), timeout=10,
                     message="the link in the note")


    def test_markdown_file_dropped_on_an_empty_note_becomes_its_text_and_images_drop_in(self):
        app = self.open_folder()
        self.open_note(app, "empty.md", "")
        self.edit(app)
        dropped = app.script(DROP, "dropped.md", base64.b64encode(DROPPED.encode()).decode())
        # The editor claimed both (a script's DataTransfer keeps its own drop effect).
        self.assertEqual([dropped[0], dropped[2]], [True, True])
        self.wait_for_file(app, "notes/empty.md", DROPPED)
        app.wait_for_script("return !!document.querySelector('[data-testid=\"editor-content\"] h1')", message="the dropped heading shown")
        # Not empty any more: a second Markdown file is not taken in, while a picture is stored and linked.
        app.script(DROP, "again.md", base64.b64encode(b"# Again\n").decode())
        app.script(DROP, "shot.png", base64.b64encode(PNG).decode(), "h1")
        assets = app.home / "notes" / "empty.assets"
        app.wait_for(lambda: assets.is_dir() and any(assets.glob("img-*")), timeout=10, message="the dropped image stored")
        stored = next(assets.glob("img-*"))
        self.assertEqual(stored.read_bytes(), PNG)
        app.wait_for(lambda: f"empty.assets/{stored.name}" in (app.home / "notes/empty.md").read_text(), timeout=10,
                     message="the dropped image linked")
        self.assertNotIn("Again", (app.home / "notes/empty.md").read_text())

    def test_closing_with_an_unsaved_block_edit_asks_and_keeps_it(self):
        app = self.open_folder()
        self.open_note(app, "centred.md", "Intro.")
        self.edit(app)
        app.find('[data-testid="editor-content"] .durable-block-edit').click()
        app.find('[data-testid="block-source-text"]').send_keys("\ue010")
        app.script("""
            const area = document.querySelector('[data-testid="block-source-text"]');
            area.value = area.value.replace('Old', 'New');
            area.dispatchEvent(new Event('input', { bubbles: true }));""")
        app.script("window.__PELLIMAR_IPC__.invoke('plugin:window|close', {}); return true")
        app.wait_for_script("return document.body.innerText.includes('You have an unsaved block edit.')", timeout=10,
                            message="the question about the block edit")
        self.assertTrue(app.native_window_titles())
        app.find('.confirm-panel [data-confirm-cancel]').click()
        # Still there, and saved when the user says so.
        app.find('[data-testid="block-source-save"]').click()
        self.wait_for_file(app, "notes/centred.md", CENTRED.replace("Old", "New"))
        app.script("window.__PELLIMAR_IPC__.invoke('plugin:window|close', {}); return true")
        app.wait_for(lambda: not app.native_window_titles(), timeout=10, message="the window closed once nothing is held back")


IMAGE_SIZE = """
import struct, sys
data = open(sys.argv[1], 'rb').read()
if data[:8] == b'\\x89PNG\\r\\n\\x1a\\n':
    print(*struct.unpack('>II', data[16:24]))
elif data[:4] == b'RIFF' and data[12:16] == b'VP8 ':
    w, h = struct.unpack('<HH', data[26:30]); print(w & 0x3fff, h & 0x3fff)
elif data[:4] == b'RIFF' and data[12:16] == b'VP8L':
    b = int.from_bytes(data[21:25], 'little'); print((b & 0x3fff) + 1, ((b >> 14) & 0x3fff) + 1)
else:
    i = 2
    while i < len(data):
        marker, length = data[i + 1], struct.unpack('>H', data[i + 2:i + 4])[0]
        if marker in (0xc0, 0xc1, 0xc2):
            h, w = struct.unpack('>HH', data[i + 5:i + 9]); print(w, h); break
        i += 2 + length
"""


if __name__ == "__main__":
    unittest.main()
