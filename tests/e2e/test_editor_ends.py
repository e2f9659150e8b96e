"""A large note in the editor, most of it not drawn: the caret still reaches its real ends."""
import test_editor as base


class LargeNoteEndsTest(base.PellimarTestCase):
    """Ctrl+End and Ctrl+Home in a 1 MB note, and typing where they land."""
    launch_mode = "manual"
    home_files = {"Big/README.md": "# Big\n\nA folder with a large note.\n", "Big/large.md": base.LARGE}
    open_note = base.LargeNoteTest.open_note
    edit_whole_large_note = base.LargeNoteTest.edit_whole_large_note

    def press_with_ctrl(self, app, key, shift=False):
        mods = ["\ue009"] + (["\ue008"] if shift else [])
        actions = [{"type": "keyDown", "value": m} for m in mods] + [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        actions += [{"type": "keyUp", "value": m} for m in reversed(mods)]
        app.session.command("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def test_ctrl_end_and_ctrl_home_in_a_large_note_reach_its_ends_and_typing_there_saves_only_the_typed_text(self):
        # Most of a large note is not drawn in the editor: the caret still reaches its real ends.
        app, editor = self.edit_whole_large_note()
        app.caret_at_paragraph_end()
        self.assertTrue(app.script(f"return document.querySelector('{editor}').hasAttribute('data-block-window')"))
        on_screen = ("const s = document.querySelector('.editor-scroll').getBoundingClientRect();"
                     f"const p = [...document.querySelectorAll('{editor} p')].find((e) => e.textContent.startsWith(arguments[0]));"
                     "const b = p && p.getBoundingClientRect(); return !!b && b.height > 0 && b.top >= s.top && b.bottom <= s.bottom")
        path = app.home / "Big" / "large.md"
        self.press_with_ctrl(app, "\ue010")
        app.wait_for_script(on_screen, "The closing paragraph.", message="the note's last paragraph in view after Ctrl+End")
        app.find(editor).send_keys(" Last")
        # The note's very end (what the web view's own Ctrl+End reaches): the last of its blocks.
        app.wait_for(lambda: " Last" in path.read_text(), timeout=120, message="the text typed at the end saved")
        expected = path.read_text()
        self.assertEqual(expected.replace(" Last", "", 1), base.LARGE)
        self.assertGreater(expected.index(" Last"), len(base.LARGE) - 100)
        self.press_with_ctrl(app, "\ue011")
        app.wait_for_script("const s = document.querySelector('.editor-scroll').getBoundingClientRect();"
                            f"const h = document.querySelector('{editor} h1'); const b = h.getBoundingClientRect();"
                            "return b.height > 0 && b.top >= s.top - 1 && b.bottom <= s.bottom", message="the first heading in view after Ctrl+Home")
        app.find(editor).send_keys("Top ")
        expected = expected.replace("# Large note", "# Top Large note", 1)
        app.wait_for(lambda: path.read_text() == expected, timeout=120, message="the text typed at the start saved")
        # Ctrl+Shift+End selects to the real end: the typed word replaces the whole note after the caret.
        self.press_with_ctrl(app, "\ue010", shift=True)
        app.wait_for_script(on_screen, "The closing paragraph.", message="the note's end in view after Ctrl+Shift+End")
        app.find(editor).send_keys("X")
        app.wait_for(lambda: path.read_text().startswith("# Top X"), timeout=120, message="the selection to the end replaced")
        self.assertNotIn("Section", path.read_text())

