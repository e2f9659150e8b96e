"""Local content search through the real bridge: the page registers notes,
scans them by content and reads heads, baselines and link candidates."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402


def units(text):
    data = text.encode("utf-16-le")
    return [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]


def text_of(snippet):
    # The host sends a snippet as a string of exactly its code units.
    assert isinstance(snippet, str), snippet
    return snippet


class SearchTest(PellimarTestCase):
    launch_mode = "class"
    home_files = {
        "notes/cat.md": "---\ntitle: Cat\n---\nA cat sat on the mat 😀.\n",
        "notes/dog.md": "The dog barked at the [[cat]].\n",
        "notes/greek.md": "λέμε σας καλημέρα\n",
        "notes/page.html": "<p>a cat</p>\n",
    }

    def path(self, rel):
        return str(self.app.home / rel)

    def entry(self, note_id, rel, **extra):
        return {"id": note_id, "path": self.path(rel), "content": None, "mtime": None,
                "deferBaseline": False, **extra}

    def setUp(self):
        super().setUp()
        # The page builds its own index at start-up, beginning with a clear of
        # the registry: the commands below must not race with it.
        self.app.wait_for_script(
            "const s = document.querySelector('[data-testid=\"sidebar-search\"]'); return !!s && s.dataset.index === 'ready'",
            timeout=30, message="the page's start-up index build done")
        cleared = self.app.invoke("local_search_clear", {})
        self.assertTrue(cleared.ok, cleared.value)
        r = self.app.invoke("local_search_register", {"entries": [
            self.entry("cat", "notes/cat.md"),
            self.entry("dog", "notes/dog.md"),
            self.entry("greek", "notes/greek.md"),
            self.entry("page", "notes/page.html"),
        ]})
        self.assertTrue(r.ok, r.value)
        self.assertEqual(r.value, 4)

    def scan(self, generation, needle):
        r = self.app.invoke("local_search_scan",
                            {"generation": generation, "needle": units(needle), "fallbackLength": len(units(needle))})
        self.assertTrue(r.ok, r.value)
        return {hit["id"]: hit for hit in r.value}

    def test_scan_finds_words_with_snippets_and_ranges(self):
        hits = self.scan(1, "a cat")
        self.assertEqual(sorted(hits), ["cat", "dog"])
        cat = hits["cat"]
        self.assertEqual(text_of(cat["snippet"]), "---\ntitle: Cat --- A cat sat on the mat 😀.".replace("\n", " "))
        self.assertEqual(cat["contentMatchedTerms"], 2)
        self.assertTrue(cat["contentPhraseMatch"])
        snippet = text_of(cat["snippet"])
        for start, end in cat["contentMatchRanges"]:
            self.assertIn(snippet[start:end].lower(), ["a", "cat"])
        self.assertFalse(hits["dog"]["contentPhraseMatch"])

        self.assertEqual(sorted(self.scan(2, "ΣΑΣ")), ["greek"])
        self.assertEqual(self.scan(3, "ca"), {})

    def test_heads_baselines_and_links(self):
        heads = self.app.invoke("local_search_heads", {"ids": ["cat", "missing"]})
        self.assertTrue(heads.ok, heads.value)
        self.assertEqual([h["id"] for h in heads.value], ["cat"])
        head = heads.value[0]
        # Key order is checked by the unit tests; WebDriver does not keep it.
        self.assertEqual(sorted(head), sorted(["id", "content", "mtime", "hash", "lossy", "stable", "truncated",
                                               "utf16Units"]))
        self.assertEqual(head["utf16Units"], len(units(self.app.home.joinpath("notes/cat.md").read_text())))
        self.assertTrue(head["content"].startswith("---\ntitle: Cat"))
        self.assertTrue(head["stable"])
        self.assertFalse(head["truncated"])

        baselines = self.app.invoke("local_search_baselines", {"ids": ["cat"]})
        self.assertTrue(baselines.ok, baselines.value)
        self.assertEqual(baselines.value[0]["hash"], head["hash"])
        self.assertEqual(baselines.value[0]["mtime"], os.stat(self.path("notes/cat.md")).st_mtime_ns // 1_000_000)

        links = self.app.invoke("local_search_links", {"ids": ["cat", "dog", "nobody"]})
        self.assertTrue(links.ok, links.value)
        self.assertEqual(links.value, ["dog", "nobody"])

    def test_bad_registrations_are_refused(self):
        r = self.app.invoke("local_search_register", {"entries": [{"id": "x", "path": self.path("notes/cat.md")}]})
        self.assertFalse(r.ok)
        self.assertIn("missing field `content`", r.value)
        r = self.app.invoke("local_search_register", {"entries": [self.entry("x", "notes/../notes/cat.md")]})
        self.assertFalse(r.ok)
        self.assertEqual(r.value, "path rejected: '..' components are not allowed")
        removed = self.app.invoke("local_search_remove", {"ids": ["cat", "ghost"]})
        self.assertEqual(removed.value, 3)


if __name__ == "__main__":
    unittest.main()
