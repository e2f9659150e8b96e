"""The shell every other feature stands on: window, host globals, bridge errors,
the boot page and its policy, the navigation guard, and who may talk to the host."""

import base64
import http.server
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import APP_ROOT_SELECTOR, PellimarTestCase  # noqa: E402

APP_ORIGIN = "app://localhost/"

# 1x1 opaque PNG: a real image, so a load the policy should have stopped would succeed.
PNG_1X1 = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==")


class LoopbackImageServer:
    """Serves PNG_1X1 on 127.0.0.1 and records every request it gets."""

    def __init__(self):
        hits = self.hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "image/png")
                self.send_header("Content-Length", str(len(PNG_1X1)))
                self.end_headers()
                self.wfile.write(PNG_1X1)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class FoundationTest(PellimarTestCase):

    def test_window_title_and_app_root(self):
        self.assertTrue(self.app.current_url().startswith(APP_ORIGIN), self.app.current_url())
        self.assertEqual(self.app.title(), "Pellimar")
        self.assertTrue(self.app.find(APP_ROOT_SELECTOR).displayed())
        # The title a person sees is the native one, not only document.title.
        titles = self.app.wait_for(
            lambda: "Pellimar" in self.app.native_window_titles() and self.app.native_window_titles(),
            timeout=5, message="a native window titled Pellimar")
        self.assertIn("Pellimar", titles)

    def test_host_globals_cannot_be_changed_by_the_page(self):
        self.assertIs(self.app.script("return window.__PL_IS_WINDOWS__"), False)
        platform = "return window.__PL_IS_WINDOWS__"
        bridge = ("const ipc = window.__PELLIMAR_IPC__;"
                  "return [Object.isFrozen(ipc), typeof ipc.invoke, typeof ipc.listen]")
        attempts = [
            # (name, attempt, what to read afterwards, what it must still be)
            ("assignment", "window.__PL_IS_WINDOWS__ = true;", platform, False),
            ("strict assignment", "(function () { 'use strict'; window.__PL_IS_WINDOWS__ = true; })();",
             platform, False),
            ("delete", "delete window.__PL_IS_WINDOWS__;", platform, False),
            ("redefinition", "Object.defineProperty(window, '__PL_IS_WINDOWS__', {value: true});",
             platform, False),
            ("bridge replaced", "window.__PELLIMAR_IPC__ = {invoke: () => Promise.resolve('fake')};",
             bridge, [True, "function", "function"]),
            ("bridge method replaced", "window.__PELLIMAR_IPC__.invoke = () => Promise.resolve('fake');",
             bridge, [True, "function", "function"]),
        ]
        for name, attempt, read, expected in attempts:
            with self.subTest(name):
                # Spliced into the script rather than eval'd: the page policy forbids eval.
                self.assertEqual(self.app.script("try { " + attempt + " } catch (e) {}\n" + read), expected)
        self.assertEqual(self.app.invoke("quit_ackx").value, "Command quit_ackx not found",
                         "the page's own bridge still reaches the host")

    def test_bridge_rejections_carry_the_hosts_message(self):
        unknown = self.app.invoke("quit_ackx")
        self.assertEqual((unknown.ok, unknown.kind, unknown.value),
                         (False, "string", "Command quit_ackx not found"))

        for args in ({}, {"active": "yes"}):
            with self.subTest(args=args):
                bad = self.app.invoke("set_window_close_guard", args)
                self.assertFalse(bad.ok, bad)
                self.assertIsInstance(bad.value, str, bad)
                self.assertIn("active", bad.value)
                self.assertIn("set_window_close_guard", bad.value)

        # The same command with a proper argument works, so the refusals above are
        # about the arguments and not about a missing command.
        good = self.app.invoke("set_window_close_guard", {"active": False})
        self.assertEqual((good.ok, good.value), (True, None), good)

    def test_boot_page_is_served_for_every_client_route_with_its_policy(self):
        fetch = """
            const [path, done] = arguments;
            fetch(path).then(async (r) => {
              const bytes = await r.arrayBuffer();
              const digest = await crypto.subtle.digest('SHA-256', bytes);
              done({status: r.status, length: bytes.byteLength,
                    sha256: [...new Uint8Array(digest)].map(b => b.toString(16).padStart(2, '0')).join(''),
                    csp: r.headers.get('Content-Security-Policy')});
            }, (e) => done({error: String(e)}));"""
        boot = self.app.async_script(fetch, "/")
        self.assertEqual(boot.get("status"), 200, boot)
        self.assertGreater(boot["length"], 0)
        # WebKitGTK hands the scheme handler's response headers to fetch, so the
        # policy is visible here; test_page_policy_blocks_inline_script_and_remote_images
        # checks that the document really enforces it.
        self.assertTrue(boot["csp"], "the boot page carries a Content-Security-Policy header")
        for path in ("/index.html", "/edit/abc"):
            with self.subTest(path=path):
                page = self.app.async_script(fetch, path)
                self.assertEqual(page.get("status"), 200, page)
                self.assertEqual((page["sha256"], page["length"]), (boot["sha256"], boot["length"]))
                self.assertEqual(page["csp"], boot["csp"])

    def test_page_policy_blocks_inline_script_and_remote_images(self):
        self.app.script("""
            document.body.insertAdjacentHTML('afterbegin',
              '<div id="csp-probe" onclick="window.__clicked=1" style="width:37px">' +
              'probe</div>');
            const probe = document.getElementById('csp-probe');
            // Pinned on top of the interface so the real click lands on it.
            Object.assign(probe.style, {position: 'fixed', left: '4px', top: '4px', height: '20px',
                                        zIndex: '2147483647', background: 'red'});
            probe.addEventListener('click', () => { window.__clickSeen = true; });""")
        self.app.find("#csp-probe").click()
        state = self.app.script(
            "return {seen: window.__clickSeen === true, inline: typeof window.__clicked,"
            "        width: getComputedStyle(document.getElementById('csp-probe')).width}")
        self.assertEqual(state, {"seen": True, "inline": "undefined", "width": "37px"},
                         "the click arrived, the inline handler did not run, the inline style applied")

        server = LoopbackImageServer()
        self.addCleanup(server.close)
        load = """
            const [src, done] = arguments;
            const img = document.createElement('img');
            let fired = 'none';
            img.addEventListener('load', () => { fired = 'load'; });
            img.addEventListener('error', () => { fired = 'error'; });
            img.src = src;
            document.body.appendChild(img);
            setTimeout(() => done({fired, complete: img.complete, naturalWidth: img.naturalWidth}), 2000);"""
        # The loopback server answers with a real image, so only the policy can stop it.
        for src in ("https://example.com/x.png", server.url + "/x.png"):
            with self.subTest(src=src):
                result = self.app.async_script(load, src)
                self.assertNotEqual(result["fired"], "load", result)
                self.assertEqual(result["naturalWidth"], 0, result)
        self.assertEqual(server.hits, [], "the image request never left the page")

    def test_navigation_guard_keeps_the_app_and_logs_only_the_origin(self):
        cases = [
            # (how, target, origin the log may show, part it must never show)
            ("script", "https://example.com/p?q=1", "https://example.com", "/p?q=1"),
            ("link click", "https://example.org/private/notes.md#top", "https://example.org", "/private"),
        ]
        for how, target, origin, secret in cases:
            with self.subTest(how=how):
                before = self.app.current_url()
                if how == "script":
                    self.app.script("location.href = arguments[0];", target)
                else:
                    self.app.script("""
                        const a = document.createElement('a');
                        a.id = 'off-origin-link'; a.href = arguments[0]; a.textContent = 'away';
                        Object.assign(a.style, {position: 'fixed', left: '4px', top: '40px',
                                                zIndex: '2147483647', background: 'white'});
                        document.body.appendChild(a);""", target)
                    self.app.find("#off-origin-link").click()
                self.app.wait_for_log(f"[navigation-guard] refusing off-origin navigation to {origin}")
                time.sleep(0.5)  # a navigation that got through would have started by now
                self.assertEqual(self.app.current_url(), before)
                self.assertEqual(self.app.script("return location.href"), before)
                self.assertTrue(self.app.script("return !!document.querySelector(arguments[0])",
                                                APP_ROOT_SELECTOR))
                self.assertNotIn(secret, self.app.log_text())

    def test_only_the_bridge_of_the_top_document_reaches_the_host(self):
        raw_post = """
            const done = arguments[arguments.length - 1];
            const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
            if (!handler) { done({reachable: false}); return; }
            let answer;
            try {
              answer = handler.postMessage({cmd: 'set_window_close_guard', args: {active: true}});
            } catch (e) { done({reachable: true, outcome: 'threw', value: String(e)}); return; }
            Promise.resolve(answer).then(
              (v) => done({reachable: true, outcome: 'resolved', value: v === undefined ? '<undefined>' : v}),
              (e) => done({reachable: true, outcome: 'rejected', value: String(e)}));"""
        frames = {
            "top document, bypassing the bridge": None,
            "srcdoc frame": "",
            "sandboxed srcdoc frame": "allow-scripts",
        }
        for name, sandbox in frames.items():
            with self.subTest(name):
                self.app.switch_to_frame(None)
                if sandbox is not None:
                    frame = self.app.async_script("""
                        const [sandbox, done] = arguments;
                        const f = document.createElement('iframe');
                        if (sandbox) f.setAttribute('sandbox', sandbox);
                        f.srcdoc = '<!doctype html><p>user content</p>';
                        f.addEventListener('load', () => done(f), {once: true});
                        document.body.appendChild(f);""", sandbox)
                    self.app.switch_to_frame(frame)
                    inside = self.app.script("return [location.href, typeof window.__PELLIMAR_IPC__]")
                    self.assertEqual(inside, ["about:srcdoc", "undefined"])
                refusals = self.app.log_text().count("[ipc] refused")
                result = self.app.async_script(raw_post)
                if result["reachable"]:
                    # A success of this command resolves with null.
                    self.assertTrue(result["outcome"] in ("rejected", "threw")
                                    or result["value"] not in (None, "<undefined>"),
                                    f"raw message was accepted: {result}")
                    self.app.wait_for(lambda: self.app.log_text().count("[ipc] refused") > refusals,
                                      timeout=5, message="a new '[ipc] refused' line in the log")
        self.app.switch_to_frame(None)
        self.assertEqual(self.app.invoke("set_window_close_guard", {"active": False}).ok, True,
                         "the refusals did not break the real bridge")

    def test_granted_plugin_commands_answer_and_others_are_refused(self):
        home = self.app.invoke("plugin:path|resolve_directory", {"directory": 21})
        self.assertEqual((home.ok, home.value), (True, str(self.app.home)), home)
        version = self.app.invoke("plugin:app|version")
        self.assertEqual((version.ok, version.value), (True, "0.1.12"), version)
        for refused in ("plugin:window|show", "plugin:opener|open_path", "plugin:clipboard-manager|read_text"):
            result = self.app.invoke(refused, {})
            self.assertFalse(result.ok, refused)
            self.assertIn("not allowed", str(result.value), refused)


if __name__ == "__main__":
    unittest.main(verbosity=2)
