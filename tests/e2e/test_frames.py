"""Preview frames and local images as the web view sees them: the plframe scheme
serving a document once, the sandbox that keeps a preview away from the page and
the host, neighbour images under their checks, and the asset scheme."""

import base64
import os
import secrets
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

# 1x1 PNG, and a JPEG header to put behind a .png name.
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==")
JPEG_HEAD = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="3" height="2"><rect width="3" height="2"/></svg>'
LIMIT = 50 * 1024 * 1024

FETCH_JS = """
const [url, method, done] = arguments;
fetch(url, {method, cache: 'no-store'}).then(async (r) => {
  const body = await r.arrayBuffer();
  done({status: r.status, type: r.headers.get('Content-Type'), length: r.headers.get('Content-Length'),
        bodyLength: body.byteLength});
}, (e) => done({error: String(e)}));"""

# A frame whose navigation the guard refuses never fires "load": add it and go on.
ADD_REFUSED_FRAME_JS = """
const f = document.createElement('iframe');
f.setAttribute('sandbox', 'allow-scripts');
f.src = arguments[0];
document.body.appendChild(f);"""

ADD_FRAME_JS = """
const [src, sandbox, done] = arguments;
const f = document.createElement('iframe');
if (sandbox !== null) f.setAttribute('sandbox', sandbox);
f.addEventListener('load', () => done(f), {once: true});
f.src = src;
document.body.appendChild(f);"""

# Reads the fate of every <img> in the frame once each has loaded or failed.
IMAGES_JS = """
const done = arguments[arguments.length - 1];
const imgs = [...document.images];
const settle = (img) => img.complete ? Promise.resolve() :
  new Promise((r) => { img.addEventListener('load', r); img.addEventListener('error', r); });
Promise.all(imgs.map(settle)).then(() =>
  done(Object.fromEntries(imgs.map((img) => [img.id, img.naturalWidth]))));"""

RAW_IPC_JS = """
const done = arguments[arguments.length - 1];
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
if (!handler) { done('unreachable'); return; }
Promise.resolve().then(() => handler.postMessage({cmd: 'set_window_close_guard', args: '{"active":true}'}))
  .then((v) => done('resolved ' + JSON.stringify(v)), (e) => done('rejected ' + String(e)));"""


def new_token():
    return secrets.token_hex(16)


def asset_url(path, version="1"):
    return "asset://localhost/" + urllib.parse.quote(path, safe="") + "?v=" + version


class FramesTest(PellimarTestCase):
    launch_mode = "class"
    home_files = {
        "site/img/a.png": PNG,
        "site/pic.svg": SVG,
        "site/jpeg-inside.png": JPEG_HEAD,
        "site/doctype.svg": "<!DOCTYPE svg>" + SVG,
        "private/p.png": PNG,
        "notes/a.png": PNG,
        "notes/b.png": PNG,
        "notes/never-granted.png": PNG,
    }

    @classmethod
    def prepare_home(cls, home):
        os.symlink(home / "private" / "p.png", home / "site" / "out.png")
        os.symlink(home / "site" / "img" / "a.png", home / "site" / "in.png")
        with open(home / "site" / "big.png", "wb") as f:
            f.write(PNG)
            f.truncate(LIMIT + 1)

    def open_frame(self, html, directory=None, token=None):
        self.app.switch_to_frame(None)
        args = {"token": token or new_token(), "html": html}
        if directory is not None:
            args["directory"] = directory
        result = self.app.invoke("html_frame_open", args)
        self.assertTrue(result.ok, result)
        return args["token"], result.value

    def enter_frame(self, url, sandbox="allow-scripts"):
        self.app.switch_to_frame(None)
        self.app.switch_to_frame(self.app.async_script(ADD_FRAME_JS, url, sandbox))

    def test_a_document_is_served_once_then_the_frame_is_told_it_is_spent(self):
        token, url = self.open_frame('<!doctype html><p id="doc">hello</p>')
        self.assertEqual(url, "plframe://localhost/" + token)
        self.app.script("window.__spent = []; addEventListener('message', (e) => __spent.push(e.data));")
        self.enter_frame(url)
        self.assertEqual(self.app.script("return document.getElementById('doc').textContent"), "hello")

        # A reload asks for the document again and gets the spent page, whose
        # one script reaches the parent from inside the sandbox.
        self.app.script("location.reload()")
        self.app.switch_to_frame(None)
        spent = self.app.wait_for_script("return __spent.length ? __spent : null", message="pl-frame-spent")
        self.assertEqual(spent, [{"type": "pl-frame-spent", "token": token}])

        for args, error in [({"token": token, "html": "again"}, "html frame: token already in use"),
                            ({"token": token.upper(), "html": ""}, "html frame: malformed token"),
                            ({"token": token[:31], "html": ""}, "html frame: malformed token")]:
            with self.subTest(error=error, token=args["token"]):
                result = self.app.invoke("html_frame_open", args)
                self.assertEqual((result.ok, result.value), (False, error))

        closed = self.app.invoke("html_frame_close", {"token": token})
        self.assertEqual((closed.ok, closed.value), (True, None))
        refusals = self.app.log_text().count("refusing off-origin navigation to plframe://localhost")
        self.app.script(ADD_REFUSED_FRAME_JS, url)
        self.app.wait_for(lambda: self.app.log_text().count(
            "refusing off-origin navigation to plframe://localhost") > refusals,
            timeout=5, message="the closed frame's address refused")
        self.assertNotIn(token, self.app.log_text(), "no token reaches the log")

    def test_the_ninth_frame_evicts_the_first(self):
        frames = [self.open_frame(f"<p>{i}</p>") for i in range(9)]
        refusals = self.app.log_text().count("refusing off-origin navigation to plframe://localhost")
        self.enter_frame(frames[8][1])
        self.assertEqual(self.app.script("return document.body.textContent"), "8")
        self.app.switch_to_frame(None)
        self.app.script(ADD_REFUSED_FRAME_JS, frames[0][1])
        self.app.wait_for(lambda: self.app.log_text().count(
            "refusing off-origin navigation to plframe://localhost") > refusals,
            timeout=5, message="the evicted frame's address refused")

    def test_a_preview_frame_cannot_reach_the_page_or_the_host(self):
        self.app.switch_to_frame(None)
        granted = str(self.app.home / "notes" / "b.png")
        self.assertTrue(self.app.invoke("fs_resolve_image_asset",
                                        {"path": granted, "roots": [str(self.app.home / "notes")]}).ok)
        html = '<!doctype html><p>user html</p><script>window.__ranInside = true;</script>'
        # Without the attribute only the response's policy header sandboxes the frame:
        # this shows that WebKitGTK applies it to custom-scheme responses.
        for sandbox in ("allow-scripts", None):
            with self.subTest(sandbox=sandbox):
                _, url = self.open_frame(html)
                self.enter_frame(url, sandbox)
                inside = self.app.script("""
                    const attempt = (f) => { try { f(); return 'allowed'; } catch (e) { return e.name; } };
                    return {origin: origin, ran: window.__ranInside === true,
                            parentDocument: attempt(() => parent.document.title),
                            storage: attempt(() => localStorage.length),
                            bridge: typeof window.__PELLIMAR_IPC__};""")
                self.assertEqual(inside, {"origin": "null", "ran": True, "parentDocument": "SecurityError",
                                          "storage": "SecurityError", "bridge": "undefined"})

                refusals = self.app.log_text().count("[ipc] refused")
                # However the shell carries the refusal back, it is the router's refusal.
                answer = self.app.async_script(RAW_IPC_JS)
                self.assertIn("IPC message refused: unknown sender", answer)
                self.app.wait_for(lambda: self.app.log_text().count("[ipc] refused") > refusals,
                                  timeout=5, message="a new '[ipc] refused' line")

                # The frame's opaque origin is not the one the asset scheme allows.
                self.assertIn("error", self.app.async_script(FETCH_JS, asset_url(granted), "GET"))
        self.app.switch_to_frame(None)
        self.assertTrue(self.app.invoke("set_window_close_guard", {"active": False}).ok)

    def test_neighbour_images_load_only_under_their_checks(self):
        cases = {
            # id: (src, loads)
            "beside": ("img/a.png", True),
            "with-query": ("img/a.png?v=2", True),
            "svg": ("pic.svg", True),
            "link-inside": ("in.png", True),
            "jpeg-bytes": ("jpeg-inside.png", False),
            "doctype": ("doctype.svg", False),
            "link-outside": ("out.png", False),
            "too-big": ("big.png", False),
            "encoded-slash": ("img%2Fa.png", False),
            "climbing": ("../../private/p.png", False),
            "missing": ("img/none.png", False),
        }
        imgs = "".join(f'<img id="{name}" src="{src}">' for name, (src, _) in cases.items())
        token, url = self.open_frame("<!doctype html>" + imgs, directory=str(self.app.home / "site"))
        self.assertEqual(url, f"plframe://localhost/{token}/index.html")
        self.enter_frame(url)
        widths = self.app.async_script(IMAGES_JS)
        for name, (src, loads) in cases.items():
            with self.subTest(src=src):
                self.assertEqual(widths[name] > 0, loads, f"{src}: naturalWidth {widths[name]}")
        self.assertEqual(widths["svg"], 3)

        # Once the frame is closed its folder is out of reach, also for the page still showing it.
        self.app.switch_to_frame(None)
        self.assertTrue(self.app.invoke("html_frame_close", {"token": token}).ok)
        frame = self.app.script("return document.querySelector('iframe:last-of-type')")
        self.app.switch_to_frame(frame)
        late = self.app.async_script("""
            const done = arguments[0];
            const img = new Image();
            img.onload = () => done('loaded'); img.onerror = () => done('refused');
            img.src = 'img/a.png?after-close';""")
        self.assertEqual(late, "refused")

    def test_the_asset_scheme_serves_granted_images_only(self):
        self.app.switch_to_frame(None)
        notes = self.app.home / "notes"
        path = str(notes / "a.png")

        before = self.app.async_script(FETCH_JS, asset_url(str(notes / "never-granted.png")), "GET")
        self.assertEqual((before["status"], before["bodyLength"]), (403, 0), before)

        resolved = self.app.invoke("fs_resolve_image_asset", {"path": path, "roots": [str(notes)]})
        self.assertTrue(resolved.ok, resolved)
        self.assertEqual(resolved.value["path"], path)
        self.assertRegex(resolved.value["version"], r"^[0-9a-f]+-46$")  # 0x46 = 70 bytes
        url = asset_url(path, resolved.value["version"])

        got = self.app.async_script(FETCH_JS, url, "GET")
        self.assertEqual(got, {"status": 200, "type": "image/png", "length": str(len(PNG)),
                               "bodyLength": len(PNG)})
        head = self.app.async_script(FETCH_JS, url, "HEAD")
        self.assertEqual(head, {"status": 200, "type": "image/png", "length": str(len(PNG)), "bodyLength": 0})
        post = self.app.async_script(FETCH_JS, url, "POST")
        self.assertEqual((post["status"], post["bodyLength"]), (405, 0), post)

        shown = self.app.async_script("""
            const [src, done] = arguments;
            const img = new Image();
            img.onload = () => done(img.naturalWidth); img.onerror = () => done(0);
            img.src = src;""", url)
        self.assertEqual(shown, 1, "the page shows the granted image")

        outside = self.app.invoke("fs_resolve_image_asset",
                                  {"path": str(notes / ".." / "private" / "p.png"), "roots": [str(notes)]})
        self.assertEqual((outside.ok, outside.value), (False, "path escapes the allowed image directories"))
        self.assertEqual(self.app.async_script(FETCH_JS, asset_url(str(self.app.home / "private" / "p.png")),
                                               "GET")["status"], 403)

        # The granted name now leads elsewhere: refused, not followed.
        os.remove(path)
        os.symlink(self.app.home / "private" / "p.png", path)
        swapped = self.app.async_script(FETCH_JS, asset_url(path, "2"), "GET")
        self.assertEqual((swapped["status"], swapped["bodyLength"]), (403, 0), swapped)


if __name__ == "__main__":
    unittest.main(verbosity=2)
