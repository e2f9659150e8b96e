"""Reading mode in the real window: a folder is added through the sidebar, a
rich note opens in reading mode, and its headings, table, code colours, math,
diagram and chart are drawn, while nothing the note smuggles in runs."""

import json
import os
import struct
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

RICH_NOTE = """---
title: Rich note
---

# Overview

A paragraph with **strong** text, inline math $e^{i\\pi} + 1 = 0$ and a [link](https://example.com).

## Numbers

| Fruit | Count |
|---|---:|
| Apples | 3 |
| Pears | 7 |

```python
def greet(name):
    return f"Hello, {name}!"
```

$$\\int_0^1 x^2\\,dx = \\frac{1}{3}$$

```mermaid
graph LR
  A[Start] --> B{Ready?}
  B -->|yes| C[Done]
```

- A list item with <span>inline HTML</span> and a diagram whose node asks for a web image:

  ```mermaid
  graph LR
    P@{ img: "https://tracker.example/p.png", label: "Cat" } --> Q[End]
  ```

A plain paragraph keeps the list apart from the blocks below.

```data
type: bar
title: "<img src=x onerror=window.__pellimarXss=1>"
data:
  - label: A
    value: 3
  - label: B
    value: 7
  - label: C
    value: 5
```

<script>window.__pellimarXss = 2</script>
<img src="x" onerror="window.__pellimarXss = 3">

## Overview
"""

RENDERED = {
    "heading": ".reading-body h1#overview",
    "second heading": ".reading-body h2#overview-1",
    "table": ".reading-body table",
    "code colours": ".reading-body pre code.hljs span[class^='hljs-']",
    "inline math": ".reading-body span[data-math-rendered='true'] .katex",
    "display math": ".reading-body .katex-display",
    "chart": ".reading-body figure.pl-data-block svg.pl-chart rect",
}


def png_pixels(path):
    """(width, height, rows of RGB tuples) of an 8-bit, non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and interlace == 0 and colour in (2, 6), f"unexpected PNG form {header}"
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = prev[i]
            corner = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        prev = line
    return width, height, rows


class ReadingModeTest(PellimarTestCase):
    launch_mode = "manual"
    home_files = {"notes/rich.md": RICH_NOTE}

    def open_rich_note(self):
        app = self.launch_with_folder_answers(["notes"])
        self.click_add_folder(app)
        app.wait_for_script("return !!document.querySelector('a.row.file[title=\"rich.md\"]')"
                            " || !!document.querySelector('[data-testid=\"reading-body\"]')",
                            timeout=20, message="rich.md in the folder tree")
        if not app.script("return !!document.querySelector('[data-testid=\"reading-body\"]')"):
            app.find('a.row.file[title="rich.md"]').click()
        app.wait_for_script("return !!document.querySelector('[data-testid=\"reading-body\"]')", timeout=20,
                            message="the note in reading mode")
        return app

    def wait_drawn(self, app, selectors):
        for name, selector in selectors.items():
            app.wait_for_script(f"return !!document.querySelector({json.dumps(selector)})", timeout=30,
                                message=f"the rendered {name}")
        # Every drawn element has a box the reader can see.
        for name, selector in selectors.items():
            with self.subTest(visible=name):
                box = app.script("const e = document.querySelector(arguments[0]); const r = e.getBoundingClientRect();"
                                 "const s = getComputedStyle(e); return [r.width, r.height, s.visibility, s.display]",
                                 selector)
                self.assertGreater(box[0], 0, box)
                self.assertGreater(box[1], 0, box)
                self.assertEqual(box[2], "visible")
                self.assertNotEqual(box[3], "none")

    def assert_region_drawn(self, app, selector):
        """The screenshot is a drawn window, and the element's area holds strokes or text, not a blank box."""
        app.script("document.querySelector(arguments[0]).scrollIntoView({block: 'center'}); return null", selector)
        app.wait_for_script("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))")
        rect = app.script("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                          "return [r.left, r.top, r.width, r.height, window.devicePixelRatio || 1]", selector)
        shot = os.path.join(tempfile.mkdtemp(prefix="pellimar-reading-"), "reading.png")
        app.screenshot(shot)
        width, height, rows = png_pixels(shot)
        self.assertGreater(width, 200)
        self.assertGreater(height, 200)
        colours = {px for row in rows[::4] for px in row[::4]}
        self.assertGreater(len(colours), 8, "the window shows more than a flat colour")
        scale = rect[4]
        x0, y0 = max(0, int(rect[0] * scale)), max(0, int(rect[1] * scale))
        x1, y1 = min(width, int((rect[0] + rect[2]) * scale)), min(height, int((rect[1] + rect[3]) * scale))
        self.assertGreater(x1 - x0, 20, rect)
        self.assertGreater(y1 - y0, 20, rect)
        area = [rows[y][x] for y in range(y0, y1, 2) for x in range(x0, x1, 2)]
        background = max(set(area), key=area.count)
        drawn = sum(1 for px in area if sum(abs(a - b) for a, b in zip(px, background)) > 60)
        self.assertGreater(drawn, len(area) // 100, f"{selector} holds visible strokes or text")

    def test_a_rich_note_is_drawn_and_nothing_it_carries_runs(self):
        app = self.open_rich_note()
        self.wait_drawn(app, RENDERED)

        # Reading a note never writes it.
        self.assertEqual((app.home / "notes/rich.md").read_text(), RICH_NOTE)

        # Nothing in the note ran; hostile text stays text.
        self.assertIsNone(app.script("return window.__pellimarXss ?? null"))
        self.assertEqual(app.script("return document.querySelectorAll('.reading-body script, .reading-body img[onerror]').length"), 0)
        self.assertEqual(app.script("return document.querySelector('.reading-body figcaption.pl-data-caption').textContent"),
                         "<img src=x onerror=window.__pellimarXss=1>")
        # The code the copy button copies is the code as written.
        self.assertEqual(app.script("return document.querySelector('.reading-body pre code.hljs').textContent"),
                         'def greet(name):\n    return f"Hello, {name}!"')
        self.assert_region_drawn(app, ".reading-body figure.pl-data-block svg.pl-chart")
        self.assert_region_drawn(app, ".reading-body .katex-display")

    def test_a_diagram_is_drawn_without_loading_anything(self):
        app = self.open_rich_note()
        # The list item holds HTML the editor cannot keep, so reading renders its source, diagram included.
        selector = ".reading-body li .note-mermaid svg"
        self.wait_drawn(app, {"diagram": selector})
        frame = ".reading-body li .note-mermaid"
        self.assertEqual(app.script("return document.querySelector(arguments[0]).getAttribute('data-mermaid-source')", frame),
                         'graph LR\n  P@{ img: "https://tracker.example/p.png", label: "Cat" } --> Q[End]')
        # The node's web image became text of its label, and nothing asked the network for it.
        self.assertIn("https://tracker.example/p.png", app.script("return document.querySelector(arguments[0]).textContent", selector))
        self.assertIsNone(app.script("return document.querySelector(arguments[0]).querySelector('image, img, script')", frame))
        self.assertEqual(app.script("return performance.getEntriesByType('resource').map(e => e.name)"
                                    ".filter(n => n.includes('tracker.example'))"), [])
        self.assertEqual(app.script("return document.querySelector(arguments[0] + ' .durable-block-expand-btn')"
                                    ".getAttribute('aria-label')", frame), "Expand Mermaid diagram")
        self.assertIsNone(app.script("return window.__pellimarXss ?? null"))
        self.assert_region_drawn(app, selector)

    def test_a_diagram_fence_of_its_own_is_drawn(self):
        app = self.open_rich_note()
        # A top-level diagram fence is a preserved block for the editor; reading mode draws it.
        self.wait_drawn(app, {"diagram": ".reading-body > .note-mermaid svg, .reading-body > * > .note-mermaid svg"})
        sources = app.script("return [...document.querySelectorAll('.reading-body .note-mermaid')]"
                             ".map(f => f.getAttribute('data-mermaid-source'))")
        self.assertIn("graph LR\n  A[Start] --> B{Ready?}\n  B -->|yes| C[Done]", sources)


def long_note(size):
    """About `size` characters of varied sections (every one different), and the number of sections."""
    parts = ["# A long note\n"]
    length = len(parts[0])
    n = 0
    while length < size:
        section = (f"\n## Section {n}\n\nParagraph {n} with *emphasis*, **strong**, `code` and a [link](https://example.com/{n}),\n"
                   f"wrapped over two lines, and a note[^s{n}].\n\n- item {n} one\n- item {n} two\n  - nested {n}\n\n"
                   f"- [ ] task {n}\n- [x] done {n}\n\n| Name {n} | Count |\n|---|---:|\n| apples | {n} |\n\n"
                   f"```js\nconst value{n} = {n};\n\nconsole.log(value{n});\n```\n\n<!-- comment {n} -->\n\n[^s{n}]: Footnote {n}.\n")
        parts.append(section)
        length += len(section)
        n += 1
    return "".join(parts), n


LONG_NOTE, LONG_SECTIONS = long_note(900_000)


def relabelled_note(sections=400):
    """A long note whose link label is defined again further on: the first definition is what every link means."""
    out = ["# Labels\n\nSee [the site][site] first.\n\n[site]: https://example.com/first\n"]
    for n in range(sections):
        out.append(f"\n## Part {n}\n\nSection {n} links [the site][site] among words "
                   + "that fill the line and go on for a while, " * 6 + "\n")
        if n % 97 == 50:
            out.append(f"\n[Site]: https://example.com/again-{n}\n")
    return "".join(out)


RELABELLED_NOTE = relabelled_note()

# Dense prose first, then many short list lines: far more height per character further on than the
# start shows, so a part not drawn yet is expected much shorter than it turns out.
UNEVEN_NOTE = ("# Uneven\n\n" + "".join(f"Paragraph {n} " + "with words that run on and on, " * 16 + "\n\n" for n in range(40))
               + "".join(f"## Part {n}\n\n" + "".join(f"- {n}.{k}\n" for k in range(24)) + "\n" for n in range(500)))

# Sections alike in every block, so each is as tall as the next wherever the note's parts are cut:
# paragraphs, a list, a quote and a heading meet at the cuts with every pair of margins.
EVEN_NOTE = "# Even\n\n" + "".join(
    f"## Part {n:03d}\n\nA paragraph of words that stays on one line.\n\n- one\n- two\n\n> a quote\n\nClosing words.\n\n"
    for n in range(1200))


class LongNoteReadingTest(PellimarTestCase):
    launch_mode = "manual"
    home_files = {"notes/long.md": LONG_NOTE, "notes/short.md": "# Short\n\nA short note.\n", "notes/labels.md": RELABELLED_NOTE,
                  "notes/uneven.md": UNEVEN_NOTE, "notes/even.md": EVEN_NOTE}

    def test_a_long_note_shows_its_first_screen_then_fills_in_while_keys_are_served(self):
        app = self.launch_with_folder_answers(["notes"])
        self.click_add_folder(app)
        body = '[data-testid="reading-body"]'
        # Adding the folder opens one of its notes; the short one is then left for the long one.
        app.wait_for_script(f"return !!document.querySelector('{body} h1')", timeout=30, message="a note of the folder")
        if app.script(f"return document.querySelector('{body} h1').textContent.trim()") != "A long note":
            app.wait_for_script("return !!document.querySelector('[data-testid=\"folder-sidebar\"] a[title=\"long.md\"]')",
                                timeout=30, message="long.md in the folder tree")
            app.find('[data-testid="folder-sidebar"] a[title="long.md"]').click()
        app.wait_for_script(f"const b = document.querySelector('{body}'); return !!b && !!b.querySelector('h1')"
                            " && b.querySelector('h1').textContent.trim() === 'A long note'", timeout=30,
                            message="the long note's first screen")
        # The first screen is up while most of the note is still to come.
        self.assertTrue(app.script(f"return document.querySelector('{body}').hasAttribute('data-filling')"))
        self.assertLess(app.script(f"return document.querySelectorAll('{body} h2').length"), LONG_SECTIONS // 2)

        # A key pressed meanwhile is handled between two parts, not after the whole note.
        app.script("window.__keySeen = null; document.addEventListener('keydown', (e) => { if (e.key === 'PageDown')"
                   f" window.__keySeen = document.querySelector('{body}').hasAttribute('data-filling'); }}, {{once: true}}); return null")
        app.session.command("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": "\ue00f"}, {"type": "keyUp", "value": "\ue00f"}]}]})
        app.wait_for_script("return window.__keySeen !== null", timeout=30, message="the key handled")
        self.assertTrue(app.script("return window.__keySeen"), "the key waited for the whole note")

        app.wait_for_script(f"return !document.querySelector('{body}').hasAttribute('data-filling')", timeout=240,
                            message="the whole note in")
        headings = app.script(f"return [...document.querySelectorAll('{body} h2')].map((h) => h.textContent.trim())")
        self.assertEqual(headings, [f"Section {n}" for n in range(LONG_SECTIONS)])
        # Every task box points at its own marker in the file.
        offsets = app.script(f"return [...document.querySelectorAll('{body} li input[data-task-offset]')].map((i) => Number(i.getAttribute('data-task-offset')))")
        self.assertEqual(len(offsets), 2 * LONG_SECTIONS)
        self.assertEqual({LONG_NOTE[o - 1:o + 2] for o in offsets}, {"[ ]", "[x]"})
        self.assertEqual(app.script(f"return document.querySelectorAll('{body} .footnote-list').length"), 1)
        # Reading never writes the note.
        self.assertEqual((app.home / "notes/long.md").read_text(), LONG_NOTE)

    def test_a_long_note_left_while_filling_then_read_again_fills_again_and_the_first_view_stops(self):
        app = self.launch_with_folder_answers(["notes"])
        self.click_add_folder(app)
        body = '[data-testid="reading-body"]'
        sidebar = '[data-testid="folder-sidebar"] a[title="{}"]'
        app.wait_for_script(f"return !!document.querySelector('{sidebar.format('long.md')}')", timeout=30, message="long.md in the folder tree")

        def read_long():
            app.find(sidebar.format("long.md")).click()
            app.wait_for_script(f"const b = document.querySelector('{body}'); return !!b && !!b.querySelector('h1')"
                                " && b.querySelector('h1').textContent.trim() === 'A long note'", timeout=30,
                                message="the long note's first screen")

        def leave():
            app.find(sidebar.format("short.md")).click()
            app.wait_for_script(f"const b = document.querySelector('{body}'); return !!b && b.textContent.includes('A short note')",
                                timeout=30, message="the short note")

        read_long()
        # Left while most of it is still to come (parts already handed to the parse worker).
        app.wait_for_script(f"return document.querySelectorAll('{body} > .reading-part').length >= 3", timeout=60,
                            message="a few parts of the long note")
        self.assertTrue(app.script(f"window.__firstView = document.querySelector('{body}');"
                                   " return window.__firstView.hasAttribute('data-filling')"))
        leave()
        left = app.script("const b = window.__firstView; return { connected: b.isConnected, filling: b.hasAttribute('data-filling'),"
                          " parts: b.querySelectorAll(':scope > .reading-part').length }")
        self.assertEqual((left["connected"], left["filling"]), (False, False))

        read_long()
        app.wait_for_script(f"return !document.querySelector('{body}').hasAttribute('data-filling')", timeout=240,
                            message="the whole note in, read a second time")
        headings = app.script(f"return [...document.querySelectorAll('{body} h2')].map((h) => h.textContent.trim())")
        self.assertEqual(headings, [f"Section {n}" for n in range(LONG_SECTIONS)])
        # The view that was left took no part after it was left, and only the shown view's parts are in the window.
        self.assertEqual(app.script("return window.__firstView.querySelectorAll(':scope > .reading-part').length"), left["parts"])
        self.assertEqual(app.script("return document.querySelectorAll('.reading-part').length"),
                         app.script(f"return document.querySelectorAll('{body} > .reading-part').length"))
        self.assertEqual(app.script(f"return document.querySelectorAll('{body} .footnote-list').length"), 1)

        # Left once whole and read a third time: it fills in whole again.
        leave()
        read_long()
        app.wait_for_script(f"return !document.querySelector('{body}').hasAttribute('data-filling')"
                            f" && document.querySelectorAll('{body} h2').length === {LONG_SECTIONS}", timeout=240,
                            message="the whole note in, read a third time")
        self.assertEqual((app.home / "notes/long.md").read_text(), LONG_NOTE)

    def read_whole(self, name, sections):
        """The folder added and note `name` read until all of it, `sections` second-level headings, is in."""
        app = self.launch_with_folder_answers(["notes"])
        self.click_add_folder(app)
        app.wait_for_script(f"return !!document.querySelector('[data-testid=\"folder-sidebar\"] a[title=\"{name}\"]')",
                            timeout=30, message=f"{name} in the folder tree")
        app.find(f'[data-testid="folder-sidebar"] a[title="{name}"]').click()
        app.wait_for_script("const b = document.querySelector('[data-testid=\"reading-body\"]');"
                            f" return !!b && !b.hasAttribute('data-filling') && b.querySelectorAll('h2').length === {sections}",
                            timeout=120, message=f"the whole of {name}")
        return app

    def test_a_label_defined_again_further_on_keeps_its_first_target_in_every_part(self):
        app = self.read_whole("labels.md", 400)
        body = '[data-testid="reading-body"]'
        self.assertGreater(app.script(f"return document.querySelectorAll('{body} > .reading-part').length"), 2)
        targets = app.script(f"return [...document.querySelectorAll('{body} a')].filter((a) => a.textContent.trim() === 'the site')"
                             ".map((a) => a.getAttribute('href'))")
        self.assertEqual(len(targets), 401)
        self.assertEqual(set(targets), {"https://example.com/first"})

    def test_scrolling_up_after_a_jump_keeps_the_text_in_view_where_it_was(self):
        app = self.read_whole("uneven.md", 500)
        # Far down at once, then up a step at a time: nothing above changes height under the view
        # (a part drawn only as it nears the view would, and the web view does not hold the view).
        moves = app.async_script("""
            const done = arguments[arguments.length - 1];
            const frames = (n) => new Promise((r) => { const f = () => (--n <= 0 ? r() : requestAnimationFrame(f)); requestAnimationFrame(f); });
            (async () => {
                const scroller = document.querySelector('.editor-scroll');
                const target = [...document.querySelectorAll('[data-testid="reading-body"] h2')][420];
                target.scrollIntoView();
                await frames(6);
                const heightAtJump = scroller.scrollHeight;
                const moves = [];
                for (let i = 0; i < 60 && scroller.scrollTop > 1500; i++) {
                    const before = target.getBoundingClientRect().top;
                    scroller.scrollTop -= 400;
                    await frames(6);
                    moves.push(Math.round(target.getBoundingClientRect().top - before));
                }
                done({ moves, grew: scroller.scrollHeight !== heightAtJump });
            })();
        """)
        self.assertFalse(moves["grew"], "a part above the view changed height as it came near")
        self.assertEqual(moves["moves"], [400] * len(moves["moves"]))

    def assert_lies_as_one_pass_through_a_scroll(self, app):
        app.session.set_timeouts(script_ms=180000)
        places = app.async_script("""
            const done = arguments[arguments.length - 1];
            const frames = (n) => new Promise((r) => { const f = () => (--n <= 0 ? r() : requestAnimationFrame(f)); requestAnimationFrame(f); });
            (async () => {
                const scroller = document.querySelector('.editor-scroll');
                const headings = () => [...document.querySelectorAll('[data-testid="reading-body"] h2')];
                const tops = () => headings().map((h) => Math.round(h.getBoundingClientRect().top + scroller.scrollTop));
                await frames(4);
                const before = tops();
                // Down through the whole note a screen at a time, then back up: every part is skipped
                // by the web view and drawn again on the way.
                const step = scroller.clientHeight * 1.5;
                for (let y = 0; y <= scroller.scrollHeight; y += step) { scroller.scrollTop = y; await frames(1); }
                for (let y = scroller.scrollHeight; y >= 0; y -= step) { scroller.scrollTop = y; await frames(1); }
                await frames(4);
                done({ before, after: tops() });
            })();
        """)
        before, after = places["before"], places["after"]
        self.assertEqual(len(after), len(before))
        # Within the web view's rounding of fractional heights.
        moved = [(i, a - b) for i, (b, a) in enumerate(zip(before, after)) if abs(a - b) > 1]
        self.assertEqual(moved, [], "headings moved once parts had been scrolled past")
        # Every section as tall as the one before, cuts between parts included (a gap at a cut that
        # differs from one pass shows here as a section a margin taller or shorter).
        heights = {b - a for a, b in zip(before, before[1:])}
        self.assertLessEqual(max(heights) - min(heights), 1, f"section heights differ: {sorted(heights)}")
        return before

    def test_a_long_note_put_in_part_by_part_lies_as_one_pass_before_and_after_scrolling_through_it(self):
        app = self.read_whole("even.md", 1200)
        body = '[data-testid="reading-body"]'
        self.assertGreater(app.script(f"return document.querySelectorAll('{body} > .reading-part').length"), 10)
        before = self.assert_lies_as_one_pass_through_a_scroll(app)

        # Larger text: the parts off screen take their new heights too, so nothing moves while scrolling.
        app.find('button[aria-label="Larger text"]').click()
        app.find('button[aria-label="Larger text"]').click()
        app.wait_for(lambda: app.script(
            "const s = [...document.querySelectorAll('[data-testid=\"reading-body\"] h2')].slice(-2);"
            " return s[1].getBoundingClientRect().top - s[0].getBoundingClientRect().top") > before[-1] - before[-2] + 1,
            timeout=15, message="the text laid out larger")
        app.settle(1.0)
        self.assert_lies_as_one_pass_through_a_scroll(app)

if __name__ == "__main__":
    unittest.main()
