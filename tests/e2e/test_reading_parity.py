"""Reading mode shows a note as editing does, in the real window: local
images, aligned table cells, wikilinks, code labels, numbered and nested
tasks, the bundled fonts; what a note forges stays inert; the editing caret,
focus mode, Settings and dark charts as the user meets them."""

import json
import os
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402


def tiny_png(width=48, height=32, rgb=(200, 40, 40)):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


NOTE = """# Parity

A picture: ![pic](pic.png)

| Left | Centre | Right |
|:-----|:------:|------:|
| a | b | c |

See [[Other note]] and [a link](https://example.com).

```python
print("hi")
```

1. [ ] first ordered
2. [x] second ordered

- [ ] parent task
  - child item
- [ ] wraps
  onto two lines

Forged: <span data-type="wikiLink" data-target="Forged">not a link</span>
and <span class="markdown-image-chip" data-type="markdownImage" data-src="pic.png">no image</span>
and <span data-durable-kind="footnote">not a footnote</span>.

```mermaid
%%{init: {"themeCSS": ".node rect { fill: url(http://tracker.example/css) }", "fontFamily": "Tracker"}}%%
graph TD
  X --> Y
```

```data
type: bar
data:
  - label: A
    value: 3
  - label: B
    value: 5
```
"""

BODY = '[data-testid="reading-body"]'


class ReadingParityTest(PellimarTestCase):
    launch_mode = "manual"
    home_files = {"notes/parity.md": NOTE}

    @classmethod
    def prepare_home(cls, home):
        (home / "notes" / "pic.png").write_bytes(tiny_png())

    def open_note(self):
        app = self.launch_with_folder_answers(["notes"])
        self.click_add_folder(app)
        app.wait_for_script("return !!document.querySelector('a.row.file[title=\"parity.md\"]')"
                            f" || !!document.querySelector('{BODY}')", timeout=20, message="parity.md in the tree")
        if not app.script(f"return !!document.querySelector('{BODY}')"):
            app.find('a.row.file[title="parity.md"]').click()
        app.wait_for_script(f"return !!document.querySelector('{BODY}')", timeout=20, message="the note in reading mode")
        return app

    def q(self, app, selector, expression):
        """`expression` over the element `e` that `selector` finds in the reading body."""
        return app.script(f"const e = document.querySelector({json.dumps(BODY + ' ' + selector)}); return {expression}")

    def test_reading_shows_what_editing_shows_and_forgeries_stay_inert(self):
        app = self.open_note()
        app.wait_for_script(f"const i = document.querySelector('{BODY} .markdown-image-node img');"
                            " return !!i && i.complete && i.naturalWidth === 48", timeout=20, message="the local image drawn")
        with self.subTest("one image: the forged chip is not resolved"):
            self.assertEqual(app.script(f"return document.querySelectorAll('{BODY} .markdown-image-node').length"), 1)
        with self.subTest("aligned cells"):
            aligns = app.script(f"return [...document.querySelectorAll('{BODY} td')].map(td => getComputedStyle(td).textAlign)")
            self.assertEqual([a.replace("-webkit-", "") for a in aligns], ["left", "center", "right"])
        with self.subTest("wikilink looks like a link"):
            link_colour = self.q(app, "a[href]", "getComputedStyle(e).color")
            self.assertEqual(self.q(app, 'span[data-type="wikiLink"]', "[e.textContent, getComputedStyle(e).color]"),
                             ["Other note", link_colour])
        with self.subTest("code label and copy button"):
            self.assertEqual(self.q(app, "pre .code-block-toolbar-static", "[e.querySelector('.code-block-language').textContent,"
                                    " e.querySelector('.code-block-copy-btn').getAttribute('aria-label')]"),
                             ["Python", "Copy code"])
        with self.subTest("ordered tasks keep numbers"):
            self.assertEqual(self.q(app, "ol > li", "[getComputedStyle(e).display, getComputedStyle(e).listStyleType]"),
                             ["list-item", "decimal"])
        with self.subTest("forged nodes are inert"):
            forged = app.script(f"return [...document.querySelectorAll('{BODY} [data-type], {BODY} [data-durable-kind=\"footnote\"], {BODY} .footnote-list')]"
                                ".filter(e => /Forged|not a link|no image|not a footnote/.test(e.textContent) && !e.closest('[data-durable-block]'))"
                                ".map(e => e.outerHTML)")
            self.assertEqual(forged, [])
        with self.subTest("a diagram cannot bring its own style sheet"):
            app.wait_for_script(f"return !!document.querySelector('{BODY} .note-mermaid svg')", timeout=30, message="the diagram")
            styles = app.script(f"return [...document.querySelectorAll('{BODY} .note-mermaid svg style')].map(s => s.textContent).join('')")
            self.assertNotIn("tracker.example", styles)
            self.assertNotIn("Tracker", styles)
            self.assertEqual(app.script("return performance.getEntriesByType('resource').map(e => e.name)"
                                        ".filter(n => n.includes('tracker.example'))"), [])
        with self.subTest("fonts come from the bundle"):
            loaded = app.script("return document.fonts.load('16px \"Roboto Mono\"').then(faces => faces.map(f => [f.family, f.status]))")
            self.assertTrue(loaded and all(status == "loaded" for _, status in loaded), loaded)
            self.assertTrue(self.q(app, "pre code", "getComputedStyle(e).fontFamily.startsWith('\"Roboto Mono\"')"))
            fetched = app.script("return Promise.all(['/fonts/Roboto-Regular.ttf', '/fonts/RobotoMono-Regular.woff2',"
                                 " '/fonts/LICENSE-Roboto.txt', '/fonts/LICENSE-RobotoMono.txt']"
                                 ".map(p => fetch(p).then(r => r.ok && r.arrayBuffer()).then(b => b ? b.byteLength : 0)))")
            self.assertTrue(all(size > 1000 for size in fetched), fetched)
        # Reading never writes the note.
        self.assertEqual((app.home / "notes/parity.md").read_text(), NOTE)

    def test_task_boxes_tick_or_open_editing(self):
        app = self.open_note()
        boxes = json.dumps(BODY + ' li[data-type="taskItem"] input')
        app.wait_for_script(f"return [...document.querySelectorAll({boxes})]"
                            ".some(i => i.hasAttribute('data-task-offset') && i.closest('li').textContent.includes('parent task'))",
                            timeout=20, message="the parent task's box can be ticked")
        app.script(f"[...document.querySelectorAll({boxes})].find(i => i.closest('li').textContent.includes('parent task'))"
                   ".click(); return null")
        app.wait_for(lambda: "- [x] parent task\n  - child item\n" in (app.home / "notes/parity.md").read_text(),
                     timeout=15, message="the parent task ticked on disk")
        self.assertEqual((app.home / "notes/parity.md").read_text(), NOTE.replace("- [ ] parent task", "- [x] parent task"))
        # A wrapped task cannot be ticked by one character: its box opens editing instead.
        app.script(f"[...document.querySelectorAll({boxes})].find(i => i.closest('li').textContent.includes('wraps')).click(); return null")
        app.wait_for_script("return document.querySelector('[data-testid=\"local-editor-page\"]').dataset.mode === 'editing'",
                            timeout=15, message="editing opened at the task")

    def test_caret_focus_settings_and_dark_charts(self):
        app = self.open_note()
        with self.subTest("chart text readable on the dark theme"):
            app.wait_for_script(f"return !!document.querySelector('{BODY} .pl-chart-lbl')", timeout=20, message="the chart")
            app.script("document.documentElement.classList.add('dark'); return null")
            fills = app.script(f"return [...document.querySelectorAll('{BODY} .pl-chart-lbl, {BODY} .pl-chart-val')]"
                               ".map(t => getComputedStyle(t).fill)")
            background = app.script("return getComputedStyle(document.body).backgroundColor")
            self.assertTrue(fills and all(fill not in ("rgb(0, 0, 0)", background) for fill in fills), (fills, background))
            app.script("document.documentElement.classList.remove('dark'); return null")
        with self.subTest("one caret, where the text caret is"):
            app.find('[data-testid="mode-toggle"]').click()
            app.wait_for_script("return !!document.querySelector('[data-testid=\"editor-body\"] .ProseMirror')", timeout=20,
                                message="the editor")
            # A heading of plain text: the caret lands in (or snaps to the end of) its text.
            app.find('[data-testid="editor-body"] .ProseMirror h1').click()
            app.wait_for_script("const c = document.querySelector('.custom-thick-cursor'); return !!c && c.style.display === 'block'",
                                timeout=10, message="the thick caret shown")
            app.wait_for_script("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))")
            caret, text = app.script(
                "const c = document.querySelector('.custom-thick-cursor').getBoundingClientRect();"
                "const v = document.querySelector('.ProseMirror').editor.view;"
                "const t = v.coordsAtPos(v.state.selection.head);"
                "return [[c.left, c.top, c.bottom], [t.left, t.top, t.bottom]]")
            self.assertLess(abs(caret[0] - text[0]), 2, (caret, text))
            self.assertLess(caret[1], text[2])
            self.assertGreater(caret[2], text[1])
            self.assertEqual(app.script("return getComputedStyle(document.querySelector('[data-testid=\"editor-body\"] .ProseMirror')).caretColor"),
                             "rgba(0, 0, 0, 0)")
        with self.subTest("editing code blocks have a language picker"):
            toolbar = ".code-block-toolbar-container .code-block-toolbar"
            app.wait_for_script(f"return !!document.querySelector({json.dumps(toolbar)})", timeout=10, message="the editing code toolbar")
            self.assertEqual(app.script(f"return document.querySelector({json.dumps(toolbar + ' .code-block-language-btn')}).textContent"), "Python")
            app.find(toolbar + " .code-block-language-btn").click()
            app.script("[...document.querySelectorAll('.code-block-language-menu button')].find(b => b.textContent === 'Go').click(); return null")
            app.wait_for_script(f"return document.querySelector({json.dumps(toolbar + ' .code-block-language-btn')}).textContent === 'Go'",
                                timeout=5, message="the block's language changed")
            app.wait_for(lambda: "```go\nprint(\"hi\")\n```" in (app.home / "notes/parity.md").read_text(), timeout=15,
                         message="the new language saved")
        with self.subTest("focus mode hides the chrome"):
            app.find('[data-testid="focus-mode"]').click()
            app.wait_for_script("return getComputedStyle(document.querySelector('.edit-sidebar')).display === 'none'", timeout=5,
                                message="the sidebar hidden")
            self.assertFalse(app.script("return !!document.querySelector('[data-testid=\"open-settings\"]')"))
            app.find('[data-testid="focus-mode"]').click()
            app.wait_for_script("return getComputedStyle(document.querySelector('.edit-sidebar')).display !== 'none'", timeout=5,
                                message="the sidebar back")
        with self.subTest("Settings and back"):
            note_path = app.script("return location.pathname")
            app.find('[data-testid="open-settings"]').click()
            app.wait_for_script("return location.pathname === '/settings' && !!document.querySelector('[aria-label=\"Interface zoom\"]')",
                                timeout=10, message="Settings with theme and zoom")
            app.find('[data-testid="settings-back"]').click()
            app.wait_for_script(f"return location.pathname === {json.dumps(note_path)} && !!document.querySelector('[data-testid=\"local-editor-page\"]')",
                                timeout=10, message="back at the note")


if __name__ == "__main__":
    unittest.main()
