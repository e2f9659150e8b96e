"""The IPC bridge under hostile and awkward messages, in the real window: deeply
nested arguments are refused with an argument error and the host stays up; a
note holding a lone UTF-16 surrogate is answered with a parse error (not as a
refused sender), and the page says why it cannot be saved and keeps the text."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

NOTE = "# Note\n\nFirst paragraph here.\n"

# Nests `depth` arrays under an undeclared key; the deepest value the page's
# own JSON.stringify can write is what a page can send through the bridge.
DEEP_CALL_JS = """
const [depth, done] = arguments;
let v = [];
for (let i = 1; i < depth; i++) v = [v];
try { JSON.stringify(v); } catch (e) { done({sent: false, why: String(e)}); return; }
window.__PELLIMAR_IPC__.invoke('fs_path_exists', {path: '/', x: v})
  .then((r) => done({sent: true, ok: true, value: r}), (e) => done({sent: true, ok: false, value: String(e)}));"""


class BridgeTest(PellimarTestCase):
    launch_mode = "manual"
    home_files = {"Notes/note.md": NOTE}

    def test_deep_arguments_are_refused_and_the_host_stays_up(self):
        app = self.launch()
        sent = 0
        for depth in (100000, 20000, 5000, 600):
            with self.subTest(depth=depth):
                r = app.async_script(DEEP_CALL_JS, depth)
                if not r["sent"]:
                    continue  # the page itself cannot write it
                sent += 1
                self.assertFalse(r["ok"], r)
                self.assertEqual(r["value"], "invalid args for command `fs_path_exists`: nested deeper than 512 levels")
        self.assertGreater(sent, 0)
        # The same text handed over as a string is a string, not arguments
        # parsed a second time.
        deep_text = '{"path":"/","x":' + "[" * 100000 + "]" * 100000 + "}"
        r = app.invoke("fs_path_exists", deep_text)
        self.assertFalse(r.ok)
        self.assertIn("the arguments must be an object", r.value)
        self.assertEqual(app.invoke("fs_path_exists", {"path": "/", "x": [[[]]]}), (True, True, "boolean"))

    def test_a_note_with_a_lone_surrogate_keeps_its_text_and_says_why(self):
        app = self.launch_with_folder_answers(["Notes"])
        self.click_add_folder(app, timeout=15)
        app.wait_for_script(
            "const b = document.querySelector('[data-testid=\"reading-body\"]'); return !!b && b.textContent.includes('First paragraph')",
            timeout=20, message="the note in the reading view")

        # Through the bridge directly: a parse error, never a refused sender.
        r = app.invoke("fs_write_text_file", {"path": str(app.home / "Notes" / "note.md"), "content": "x\ud800"})
        self.assertFalse(r.ok)
        self.assertIn("not JSON: the text holds a lone UTF-16 surrogate (\\ud800)", r.value)
        self.assertNotIn("unknown sender", r.value)

        app.find('[data-testid="mode-toggle"]').click()
        app.wait_for_script("return !!document.querySelector('[data-testid=\"editor-content\"] p')", message="the editor")
        app.find('[data-testid="editor-content"] p').click()
        app.caret_at_paragraph_end()
        app.script("document.execCommand('insertText', false, ' broken \\ud83d emoji');")
        app.wait_for_script(
            "return [...document.querySelectorAll('.toast-message')].some((t) => t.textContent.includes('cannot be saved'))",
            timeout=15, message="the notice that the note cannot be saved")
        self.assertEqual((app.home / "Notes" / "note.md").read_text(), NOTE)
        self.assertIn("broken \ud83d emoji", app.script(
            "return document.querySelector('[data-testid=\"editor-content\"] p').textContent"))
        self.assertEqual(app.find('[data-testid="save-state"]').text(), "Unsaved")
        self.assertNotIn("unknown sender", app.log_text())


if __name__ == "__main__":
    unittest.main()
