"""Exports from the real window: the open note as a PDF and as a Word document,
written where the save dialog says, with the bundled fonts embedded, the local
image drawn, and a web image left as its placeholder (never fetched)."""

import base64
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

# A 2×2 PNG.
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDK+mmyAAAAABJRU5ErkJggg==")

CODE = "\n".join(f"let value{i} = {i}; // long enough to run over a page" for i in range(70))
NOTE = f"""# Field Report

Alpha opens the report with **bold words** and a [link](https://example.org).

| Site | Count |
|:-----|------:|
| North | 12 |
| South | 7 |

![Local picture](pic.png)

![Web picture](https://example.org/remote.png)

- [x] Collected samples
- [ ] Wrote the summary

> Beta is quoted here.

```js
{CODE}
```

Omega ends the report.
"""

# Word's own Python library from Debian; the e2e interpreter may be another one.
DOCX_CHECK = r"""
import sys, docx
d = docx.Document(sys.argv[1])
ps = d.paragraphs
print(ps[0].style.name, "|", ps[0].text)
print(bool(ps[1].runs[0].italic), "|", ps[1].text)
print(";".join(c.text for row in d.tables[0].rows for c in row.cells))
print(len(d.inline_shapes))
"""


class ExportTest(PellimarTestCase):
    launch_mode = "manual"
    home_files = {"Notes/README.md": NOTE}

    @classmethod
    def prepare_home(cls, home):
        (home / "Notes" / "pic.png").write_bytes(PNG)
        (home / "out").mkdir()

    def export(self, app, kind, path):
        app.find('[data-testid="export-button"]').click()
        app.find(f'[data-testid="export-{kind}"]').click()
        app.wait_for(lambda: path.exists() and path.stat().st_size > 0, timeout=60, message=f"the {kind} file")
        app.wait_for_script(
            "const b = document.querySelector('[data-testid=\"export-button\"]'); return !!b && !b.disabled",
            timeout=30, message="the export finishing")

    def test_pdf_and_word_of_the_open_note(self):
        app = self.launch_with_folder_answers(["Notes", "out/report.pdf", "out/report.docx"])
        self.click_add_folder(app, timeout=15)
        app.wait_for_script(
            "const b = document.querySelector('[data-testid=\"reading-body\"]'); return !!b && b.textContent.includes('Omega')",
            timeout=20, message="the note in reading mode")

        pdf = app.home / "out" / "report.pdf"
        self.export(app, "pdf", pdf)
        text = subprocess.run(["pdftotext", "-layout", str(pdf), "-"], capture_output=True, text=True, check=True).stdout
        at = 0
        for word in ["README", "Exported:", "Field Report", "Alpha", "bold words", "North", "South", "[image: Web picture]",
                     "Collected samples", "Beta is quoted", "let value0", "let value69", "Omega ends"]:
            found = text.find(word, at)
            self.assertGreaterEqual(found, 0, f"{word!r} in order in the PDF text")
            at = found
        pages = text.count("\f")
        self.assertGreaterEqual(pages, 2)
        for i in range(1, pages + 1):
            self.assertIn(f"Page {i} of {pages}", text)
        fonts = subprocess.run(["pdffonts", str(pdf)], capture_output=True, text=True, check=True).stdout
        embedded = [line for line in fonts.splitlines() if "Roboto" in line]
        self.assertTrue(any("RobotoMono" in line for line in embedded), fonts)
        self.assertTrue(all(" yes " in line for line in embedded) and len(embedded) >= 3, fonts)
        images = subprocess.run(["pdfimages", "-list", str(pdf)], capture_output=True, text=True, check=True).stdout
        self.assertEqual(len(images.strip().splitlines()) - 2, 1, images)

        docx = app.home / "out" / "report.docx"
        self.export(app, "docx", docx)
        lines = subprocess.run(["/usr/bin/python3", "-c", DOCX_CHECK, str(docx)], capture_output=True, text=True,
                               check=True).stdout.splitlines()
        self.assertEqual(lines[0], "Title | README")
        self.assertTrue(lines[1].startswith("True | Exported: "))
        self.assertEqual(lines[2], "Site;Count;North;12;South;7")
        self.assertEqual(lines[3], "1")


if __name__ == "__main__":
    unittest.main()
