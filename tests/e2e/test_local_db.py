"""The page's local files database on the real program: what the page writes to
IndexedDB (and local storage, which the tabs and the identity layer keep) is
still there after the program restarts on the same home."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

DB_NAME = "pellimar-local-files"
DB_VERSION = 10
LOCAL_STORAGE_KEY = "pellimar-e2e-restart"

# Writes one file record. The database may not exist yet in a fresh home; the
# upgrade then creates only the store this check needs, keyed as the program keys it.
WRITE_RECORD = r"""
    const [name, version, record, done] = arguments;
    const request = indexedDB.open(name, version);
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains('files')) db.createObjectStore('files', {keyPath: 'id'});
    };
    request.onerror = () => done({error: String(request.error)});
    request.onblocked = () => done({error: 'blocked'});
    request.onsuccess = () => {
      const db = request.result;
      const tx = db.transaction('files', 'readwrite');
      tx.objectStore('files').put(record);
      tx.oncomplete = () => { db.close(); done({ok: true}); };
      tx.onabort = () => done({error: String(tx.error)});
    };"""

# Reads it back without a version, so a missing database is not created afresh
# (it would come back as version 1 without stores).
READ_RECORD = r"""
    const [name, id, done] = arguments;
    const request = indexedDB.open(name);
    request.onerror = () => done({error: String(request.error)});
    request.onsuccess = () => {
      const db = request.result;
      const result = {version: db.version, stores: [...db.objectStoreNames].sort()};
      if (!db.objectStoreNames.contains('files')) { db.close(); done(result); return; }
      const get = db.transaction('files', 'readonly').objectStore('files').get(id);
      get.onsuccess = () => { result.record = get.result === undefined ? null : get.result; db.close(); done(result); };
      get.onerror = () => done({error: String(get.error)});
    };"""

RECORD = {
    "id": "0f7d1c9e-restart-check",
    "folderId": None,
    "standaloneKey": 1,
    "name": "Plan.md",
    "relativePath": "Plan.md",
    "absolutePath": "/home/someone/Plan.md",
    "lastSynced": 1736931600000,
    "lastModified": 1736931600000,
    "contentModifiedAt": 1736931600000,
    "status": "synced",
}


class LocalDatabaseTest(PellimarTestCase):

    def test_records_survive_a_restart(self):
        self.assertEqual(self.app.async_script(WRITE_RECORD, DB_NAME, DB_VERSION, RECORD), {"ok": True})
        self.app.script("localStorage.setItem(arguments[0], 'kept');", LOCAL_STORAGE_KEY)
        before = self.app.async_script(READ_RECORD, DB_NAME, RECORD["id"])
        self.assertEqual(before.get("record"), RECORD, before)
        # WebKit writes local storage to disk a moment after setItem (IndexedDB
        # is on disk once its transaction completes); a restart right away can lose it.
        self.app.wait_for(lambda: self.on_disk(LOCAL_STORAGE_KEY), timeout=10,
                          message="the local storage write on disk")

        self.app.relaunch()

        after = self.app.async_script(READ_RECORD, DB_NAME, RECORD["id"])
        self.assertEqual(after.get("version"), DB_VERSION, after)
        self.assertIn("files", after.get("stores", []), after)
        self.assertEqual(after.get("record"), RECORD, "the file record written before the restart")
        self.assertEqual(self.app.script("return localStorage.getItem(arguments[0])", LOCAL_STORAGE_KEY), "kept")
        self.assertTrue(self.on_disk(RECORD["id"]), "the record is kept in the user's data directory")

    def on_disk(self, text):
        """Whether a file below the data directory of the temporary home holds `text`."""
        needles = (text.encode(), text.encode("utf-16-le"))
        for path in (self.app.home / ".local" / "share").rglob("*"):
            if path.is_file() and any(n in path.read_bytes() for n in needles):
                return True
        return False


if __name__ == "__main__":
    unittest.main(verbosity=2)
