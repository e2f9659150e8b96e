"""Drives the real program (build/pellimar) under Xvfb through the end-to-end
harness for the editor benchmarks: notes of several sizes in a folder, opened
from the sidebar, read, switched to editing and typed into, each figure beside
a reference measured in the same window in the same run (see
bench/editor_page.js for what is timed)."""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
UI = REPO / "ui"
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from pellimar_e2e import App  # noqa: E402
from pellimar_e2e.webdriver import WebDriverError  # noqa: E402


def section(n: int) -> str:
    w = f"s{n}"
    return "\n\n".join([
        f"## Section {n}",
        f"Paragraph {w} with *emphasis*, **strong**, `code`, a [link](https://example.com/{w}),\n"
        f"a wikilink [[Page {w}#Part|label]], math $x_{n}^2$ and a note[^{w}].\n"
        "It wraps over three lines and costs $5 and $6.",
        f"- item {w} one\n- item {w} two\n  - nested {w}\n- item {w} three",
        f"- [ ] task {w}\n- [x] done {w}",
        f"1. first {w}\n2. second {w}",
        f"> quote {w}\n> over two lines",
        f"| Name {w} | Count |\n|---|---:|\n| apples | {n} |\n| pears | {n + 1} |",
        f"```js\nconst value{n} = {n};\nconsole.log(value{n});\n```",
        f"```data\ntype: bar\ntitle: Chart {w}\ndata:\n  - label: A\n    value: {n}\n```" if n % 20 == 0 else f"Plain closing paragraph {w}.",
        f"<!-- comment {w} -->",
        f"[^{w}]: Footnote {w}.",
        "---",
    ])


def mixed_note(size: int) -> tuple[str, str]:
    """About `size` characters of a varied note (every section different) and its last heading."""
    parts = ["# Typing benchmark\n"]
    length = len(parts[0])
    n = 0
    while length < size:
        s = f"\n{section(n)}\n"
        parts.append(s)
        length += len(s)
        n += 1
    return "".join(parts), f"Section {n - 1}"


def table_note(rows: int) -> tuple[str, str]:
    """A paragraph, one table of `rows` rows, and a closing heading."""
    head = ("# Table benchmark\n\nA paragraph before the table, long enough to type into at its end.\n\n"
            "| Name | Count | Note |\n|---|---:|---|\n")
    body = "".join(f"| row {r} | {r} | text of row {r} |\n" for r in range(rows))
    return head + body + "\n## After the table\n\nA paragraph after the table, long enough to type into at its end.\n\nThe end.\n", "After the table"


NOTES = {
    "note-200k.md": lambda: mixed_note(200_000),
    "note-1m.md": lambda: mixed_note(1_000_000),
    "note-2m.md": lambda: mixed_note(2_000_000),
    "table-5000.md": lambda: table_note(5000),
}


def markdown_it_script(work: Path) -> str:
    """markdown-it bundled as one classic script that sets window.__benchMarkdownIt."""
    entry = work / "md-entry.mjs"
    entry.write_text(f"import MarkdownIt from {json.dumps(str(UI / 'node_modules/markdown-it/dist/markdown-it.mjs'))};\n"
                     "window.__benchMarkdownIt = (options) => new MarkdownIt(options);\n")
    out = work / "md.js"
    subprocess.run([str(UI / "node_modules" / ".bin" / "rolldown"), str(entry), "--format", "iife", "--minify", "-o", str(out)],
                   cwd=UI, check=True, stdout=subprocess.DEVNULL)
    return out.read_text()


class Page:
    """The program with a folder of benchmark notes added through the sidebar."""

    def __init__(self, names):
        self.notes = {name: NOTES[name]() for name in names}
        self.answers = tempfile.NamedTemporaryFile("w", suffix=".json", delete=False)
        self.answers.close()
        files = {"Bench/README.md": "# Bench\n\nThe benchmark folder.\n"}
        files.update({f"Bench/{name}": text for name, (text, _) in self.notes.items()})

        def prepare(home):
            with open(self.answers.name, "w") as out:
                json.dump([str(home / "Bench")], out)
            if os.environ.get("BENCH_CARET_STILL"):
                # The user's GTK setting for a caret that does not blink: the web view's frames
                # then hold no repaint of the blinking caret, so a save's own frames show alone.
                settings = home / ".config" / "gtk-3.0"
                settings.mkdir(parents=True, exist_ok=True)
                (settings / "settings.ini").write_text("[Settings]\ngtk-cursor-blink=false\n")

        self.app = App(files=files, prepare_home=prepare, env={"PELLIMAR_TEST_DIALOG_ANSWERS": self.answers.name})

    def __enter__(self):
        self.app.start()
        app = self.app
        app.session.set_timeouts(script_ms=600000, page_load_ms=30000)
        # A page busy opening a large note answers late; that is what is measured, not a failure.
        app.driver.http_timeout = 900.0
        app.wait_for_script("const b = document.querySelector('[data-testid=\"add-folder\"]'); return !!b && !b.disabled",
                            timeout=30, message="the Add folder button")
        app.find('[data-testid="add-folder"]').click()
        app.wait_for_script("return !!document.querySelector('[data-testid=\"reading-body\"]') && "
                            "document.querySelector('[data-testid=\"reading-body\"]').textContent.includes('benchmark folder')",
                            timeout=30, message="the README in reading mode")
        with tempfile.TemporaryDirectory() as work:
            app.script(markdown_it_script(Path(work)))
        app.script((REPO / "bench" / "editor_page.js").read_text())
        extra = os.environ.get("BENCH_EXTRA_CSS")
        if extra:
            # For trying a style change without a rebuild.
            app.script("const s = document.createElement('style'); s.textContent = arguments[0]; document.head.append(s)", extra)
        return self

    def __exit__(self, *exc):
        self.app.close()
        os.remove(self.answers.name)

    def call(self, fn, *args, timeout=600.0):
        if os.environ.get("BENCH_TRACE"):
            print(f"[bench] {fn}", file=sys.stderr, flush=True)
        self.app.script(f"window.__bench.{fn}(...arguments)", *args)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                # A string: the driver's own conversion of page objects is not always able to read them.
                result = json.loads(self.app.script("return JSON.stringify(window.__benchResult ?? null)"))
            except WebDriverError:
                # The page was busy past the driver's patience; ask again.
                time.sleep(0.2)
                continue
            if result:
                if not result["ok"]:
                    raise RuntimeError(f"{fn}: {result['error']}")
                return result["value"]
            time.sleep(0.05)
        try:
            at = self.app.script("return window.__benchProgress ?? null")
        except WebDriverError:
            at = "(the page did not answer)"
        raise RuntimeError(f"{fn}: no result after {timeout:.0f} s (last step: {at})")

    def press_keys(self, count=None, interval=0.3, stop=None, delay=0.0):
        """Presses Shift in the window as a person would (through the X server), `count` times or until `stop` is set."""
        env = {**os.environ, "DISPLAY": self.app.display}
        time.sleep(delay)
        pressed = 0
        while (count is None or pressed < count) and not (stop and stop.is_set()):
            subprocess.run(["xdotool", "key", "Shift_L"], env=env, check=True)
            pressed += 1
            time.sleep(interval)

    def open_readme(self):
        self.app.find('[data-testid="folder-sidebar"] [data-folder-id] a[title="README.md"]').click()
        self.app.wait_for_script("const b = document.querySelector('[data-testid=\"reading-body\"]'); "
                                 "return !!b && b.textContent.includes('benchmark folder')", timeout=60, message="the README")

    def read(self, name):
        return self.call("openForReading", name, self.notes[name][1])

    def text(self, name):
        return self.notes[name][0]


def median(values):
    return statistics.median(values) if values else float("nan")


def kb(name, page):
    return f"{len(page.text(name).encode()) / 1000:.0f} KB"
