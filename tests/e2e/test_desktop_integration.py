"""The program on the Linux desktop: its desktop entry as ./run installs it,
and the default Markdown application read and changed through GIO, as
xdg-mime sees it afterwards."""

import json
import os
import shutil
import subprocess
import tempfile
import sys
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
OURS = "com.pellimar.desktop.desktop"
OTHER = """[Desktop Entry]
Type=Application
Name={name}
Exec=true %F
MimeType=text/markdown;
"""


class DesktopIntegrationTest(PellimarTestCase):
    launch_mode = "class"

    @classmethod
    def prepare_home(cls, home):
        data = home / ".local" / "share"
        env = {**os.environ, "HOME": str(home), "XDG_DATA_HOME": str(data)}
        apps = data / "applications"
        apps.mkdir(parents=True)
        (apps / "zeta-notes.desktop").write_text(OTHER.format(name="zeta Notes"))
        (apps / "alpha-writer.desktop").write_text(OTHER.format(name="Alpha Writer"))
        # The same application registered twice, in two spellings of its id.
        (apps / "Alpha-Writer.desktop").write_text(OTHER.format(name="Alpha Writer"))
        # Installing ours refreshes the folder's MIME cache, which GIO reads.
        subprocess.run([str(REPO / "scripts/install-desktop-file")], env=env, check=True, stdout=subprocess.DEVNULL)

    def xdg_default(self):
        out = subprocess.run(["xdg-mime", "query", "default", "text/markdown"], env=self.app.env,
                             capture_output=True, text=True, timeout=30)
        return out.stdout.strip()

    def test_desktop_entry_declares_the_file_kinds_and_runs_this_build(self):
        entry = (self.app.home / ".local/share/applications" / OURS).read_text()
        mime = next(line for line in entry.splitlines() if line.startswith("MimeType="))
        for kind in ("text/markdown", "text/x-markdown", "text/html", "x-scheme-handler/pellimar"):
            self.assertIn(kind, mime)
        self.assertIn(str(REPO / "build/pellimar"), entry)

    def test_status_lists_candidates_once_sorted_by_name(self):
        status = self.app.invoke("md_default_status")
        self.assertTrue(status.ok, status)
        self.assertEqual(status.value["ours"], OURS)
        names = [c["name"] for c in status.value["candidates"]]
        ids = [c["id"].lower() for c in status.value["candidates"]]
        self.assertEqual(len(ids), len(set(ids)), ids)
        self.assertEqual(ids.count("alpha-writer.desktop"), 1, ids)
        self.assertEqual(names, sorted(names, key=str.lower))
        self.assertIn(OURS, ids)

    def test_setting_the_default_is_what_xdg_mime_answers(self):
        for choice in (OURS, "zeta-notes.desktop", OURS.upper()):
            answer = self.app.invoke("md_default_set", {"id": choice})
            self.assertTrue(answer.ok, answer)
            self.assertEqual(answer.value["id"].lower(), choice.lower())
            self.assertEqual(self.xdg_default().lower(), choice.lower(), (self.app.home / ".config/mimeapps.list").read_text())
        unknown = self.app.invoke("md_default_set", {"id": "gone-editor.desktop"})
        self.assertFalse(unknown.ok)
        self.assertIn("That application is no longer available", str(unknown.value))
        self.assertEqual(self.xdg_default(), OURS)


class ExportSavingTest(PellimarTestCase):
    """The export writer writes only a path the save dialog just answered, once."""
    launch_mode = "manual"

    def test_only_the_chosen_path_is_written_once(self):
        out = Path(tempfile.mkdtemp(prefix="pellimar-export-"))
        self.addCleanup(shutil.rmtree, out, True)
        answers = out / "answers.json"
        report = out / "x" / "Report.PDF"
        report.parent.mkdir()
        answers.write_text(json.dumps([None, str(report), str(out / "r.txt")]))
        app = self.launch(env={"PELLIMAR_TEST_DIALOG_ANSWERS": str(answers)})
        body = list(b"%PDF-1.7\n\x00\xff binary")

        # Dismissed: nothing chosen, nothing may be written.
        self.assertIsNone(app.invoke("plugin:dialog|save", {"options": {"defaultPath": "Report.pdf"}}).value)
        refused = app.invoke("fs_write_export_file", {"path": str(out / "Report.pdf"), "bytes": body})
        self.assertFalse(refused.ok)

        chosen = app.invoke("plugin:dialog|save", {"options": {"defaultPath": "Report.pdf"}}).value
        self.assertEqual(chosen, str(report))
        self.assertTrue(app.invoke("fs_write_export_file", {"path": chosen, "bytes": body}).ok)
        self.assertEqual(report.read_bytes(), bytes(body))
        self.assertEqual(sorted(p.name for p in report.parent.iterdir()), ["Report.PDF"], "no staging file left")
        # The grant is spent: the page cannot write there again on its own.
        self.assertFalse(app.invoke("fs_write_export_file", {"path": chosen, "bytes": [1]}).ok)
        self.assertEqual(report.read_bytes(), bytes(body))

        other = app.invoke("plugin:dialog|save", {"options": {}}).value
        wrong_kind = app.invoke("fs_write_export_file", {"path": other, "bytes": body})
        self.assertFalse(wrong_kind.ok)
        self.assertEqual(wrong_kind.value, "only exported documents may be written here (pdf, docx, md, json, yaml, yml, html, htm)")
        self.assertFalse(Path(other).exists())


if __name__ == "__main__":
    unittest.main()
