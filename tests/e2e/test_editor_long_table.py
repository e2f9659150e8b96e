"""A long table in the editor keeps the look it has when sized by its content
(its grid of one-pixel lines, its column widths, where each cell's text sits)
once it takes fixed columns, and typing in one of its cells saves that line
alone."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

ROWS = 300
# Left, right and centre aligned columns of different widths; the header row has its own background.
TABLE_NOTE = ("# Long table\n\nThe paragraph above the table.\n\n| name | count | a longer note column |\n|---|---:|:---:|\n"
              + "".join(f"| row {r} | {r * 7} | text of row {r} |\n" for r in range(ROWS))
              + "\nThe paragraph below the table.\n")

EDITOR = '[data-testid="editor-content"]'

# For the first rows and the last of the editor's table and of a copy of it sized by its content
# (the same markup, outside the editor, without the fixed columns): each cell's text box
# relative to the table (where the columns' edges are, through the right and centre aligned
# columns, and the rows'), its border widths, background and alignment.
GEOMETRY = f"""
const editorTable = document.querySelector('{EDITOR} table[data-pl-fixed-layout]');
const holder = document.querySelector('{EDITOR}').cloneNode(true);
holder.removeAttribute('contenteditable');
holder.querySelector('table').removeAttribute('data-pl-fixed-layout');
document.querySelector('{EDITOR}').after(holder);
const measure = (table) => {{
    const t = table.getBoundingClientRect();
    const rows = [...[...table.rows].slice(0, 6), table.rows[table.rows.length - 1]].map((row) => [...row.cells].map((cell) => {{
        const text = document.createRange();
        text.selectNodeContents(cell.querySelector('p') ?? cell);
        const r = text.getBoundingClientRect();
        const c = cell.getBoundingClientRect();
        const s = getComputedStyle(cell);
        return {{ text: [r.left - t.left, r.top - t.top, r.width], box: [c.left - t.left, c.top - t.top, c.width, c.height],
                 lines: ['Top', 'Right', 'Bottom', 'Left'].map((side) => parseFloat(s['border' + side + 'Width'])),
                 background: s.backgroundColor, align: s.textAlign }};
    }}));
    return {{ rows, collapse: getComputedStyle(table).borderCollapse }};
}};
const out = {{ editor: measure(editorTable), content: measure(holder.querySelector('table')) }};
holder.remove();
return out;
"""


class LongTableLookTest(PellimarTestCase):
    launch_mode = "manual"
    home_files = {"Tables/README.md": "# Tables\n\nA folder with a long table.\n", "Tables/long.md": TABLE_NOTE}

    def open_editing(self):
        app = self.launch_with_folder_answers(["Tables"])
        self.click_add_folder(app, timeout=30)
        app.wait_for_script("const b = document.querySelector('[data-testid=\"reading-body\"]'); "
                            "return !!b && b.textContent.includes('long table')", timeout=30, message="the README")
        app.find('[data-testid="folder-sidebar"] [data-folder-id] a[title="long.md"]').click()
        app.wait_for_script("const b = document.querySelector('[data-testid=\"reading-body\"]');"
                            "return !!b && b.textContent.includes('The paragraph above the table.')", timeout=60, message="the note")
        app.find('[data-testid="mode-toggle"]').click()
        app.wait_for_script(f"return !!document.querySelector('{EDITOR} table[data-pl-fixed-layout]') && "
                            f"!document.querySelector('[data-filling]')", timeout=60, message="the long table in fixed columns")
        return app

    def test_fixed_columns_keep_the_grid_widths_and_text_of_the_table_sized_by_content(self):
        app = self.open_editing()
        got = app.script(GEOMETRY)
        editor, content = got["editor"], got["content"]
        self.assertEqual(content["collapse"], "collapse")
        line = content["rows"][0][0]["lines"][0]
        self.assertGreater(line, 0)
        for r, (row, reference) in enumerate(zip(editor["rows"], content["rows"])):
            for c, (cell, ref) in enumerate(zip(row, reference)):
                # One line between two cells and around the table, never two side by side.
                self.assertEqual(cell["lines"], [line if r == 0 else 0, line, line, line if c == 0 else 0], f"the lines of row {r} column {c}")
                for a, b in zip(cell["text"], ref["text"]):
                    self.assertAlmostEqual(a, b, delta=0.5, msg=f"the text of row {r} column {c}")
                self.assertEqual((cell["background"], cell["align"]), (ref["background"], ref["align"]), f"row {r} column {c}")

    def test_typing_in_a_cell_of_the_fixed_table_saves_that_line_alone(self):
        app = self.open_editing()
        app.caret_at_paragraph_end("text of row 150")
        app.find(EDITOR).send_keys(" typed")
        path = app.home / "Tables" / "long.md"
        expected = TABLE_NOTE.replace("| text of row 150 |", "| text of row 150 typed |")
        app.wait_for(lambda: path.read_text() == expected, timeout=60, message="the typed cell saved, nothing else")

    def test_the_pointer_on_a_column_edge_marks_the_rows_around_it_and_typing_saves_that_line_alone(self):
        app = self.open_editing()
        app.caret_at_paragraph_end("text of row 150")
        # The pointer on the right edge of the cell beside the caret's, as a person about to drag it.
        x, y = app.script("const cell = [...document.querySelectorAll(arguments[0] + ' td')].find((c) => c.textContent === 'row 150');"
                          "const r = cell.getBoundingClientRect(); return [Math.round(r.right - 2), Math.round(r.top + r.height / 2)]", EDITOR)
        app.session.command("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                                              "actions": [{"type": "pointerMove", "duration": 0, "x": x, "y": y}]}]})
        handles = (f"return [...document.querySelectorAll('{EDITOR} .column-resize-handle')]"
                   ".map((h) => [h.closest('tr').rowIndex, h.closest('td, th').cellIndex])")
        app.wait_for(lambda: app.script(handles), timeout=10, message="the column's resize handles")
        shown = app.script(handles)
        # The first column's edge, in the rows around the pointer's (row 150 is the table's row 151), not as far
        # as the header or the last row.
        self.assertEqual({c for _, c in shown}, {0})
        rows = [r for r, _ in shown]
        self.assertEqual(rows, list(range(rows[0], rows[0] + len(rows))))
        self.assertIn(151, rows)
        self.assertNotIn(0, rows)
        self.assertNotIn(ROWS, rows)
        app.find(EDITOR).send_keys(" typed")
        path = app.home / "Tables" / "long.md"
        expected = TABLE_NOTE.replace("| text of row 150 |", "| text of row 150 typed |")
        app.wait_for(lambda: path.read_text() == expected, timeout=60, message="the typed cell saved, nothing else")
        self.assertEqual(app.script(handles), shown)
        app.session.command("DELETE", "/actions")


if __name__ == "__main__":
    unittest.main()
