"""A stand-in update server: serves a manifest and a package signed in the
minisign format with an Ed25519 key made when the server starts, through
libsodium (as the program verifies it), so no real key is ever involved."""

import base64
import ctypes
import ctypes.util
import http.server
import json
import platform
import threading

_sodium = ctypes.CDLL(ctypes.util.find_library("sodium") or "libsodium.so.23")
if _sodium.sodium_init() < 0:
    raise RuntimeError("libsodium did not start")

PLATFORM = {"x86_64": "linux-x86_64", "aarch64": "linux-aarch64"}.get(platform.machine(), "linux-unknown")


class SigningKey:
    def __init__(self, key_id=b"TESTKEY1"):
        self.pk = ctypes.create_string_buffer(32)
        self.sk = ctypes.create_string_buffer(64)
        _sodium.crypto_sign_keypair(self.pk, self.sk)
        self.key_id = key_id

    def key_file(self):
        raw = b"Ed" + self.key_id + self.pk.raw
        return "untrusted comment: stand-in update key\n" + base64.b64encode(raw).decode() + "\n"

    def _sign(self, data):
        sig = ctypes.create_string_buffer(64)
        _sodium.crypto_sign_detached(sig, None, data, ctypes.c_ulonglong(len(data)), self.sk)
        return sig.raw

    def signature(self, data, comment="timestamp:0\tfile:pellimar"):
        digest = ctypes.create_string_buffer(64)
        _sodium.crypto_generichash(digest, ctypes.c_size_t(64), data, ctypes.c_ulonglong(len(data)), None, ctypes.c_size_t(0))
        sig = self._sign(digest.raw)
        global_sig = self._sign(sig + comment.encode())
        text = ("untrusted comment: signature from the stand-in key\n"
                + base64.b64encode(b"ED" + self.key_id + sig).decode() + "\n"
                + "trusted comment: " + comment + "\n"
                + base64.b64encode(global_sig).decode() + "\n")
        return base64.b64encode(text.encode()).decode()


class UpdateServer:
    """Serves /latest.json and /package on 127.0.0.1; `publish` sets what they answer."""

    def __init__(self):
        self.manifest = None
        self.package = b""
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests.append(self.path)
                if self.path == "/latest.json" and server.manifest is not None:
                    body = json.dumps(server.manifest).encode()
                elif self.path == "/package":
                    body = server.package
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    @property
    def endpoint(self):
        return f"http://127.0.0.1:{self.httpd.server_address[1]}/latest.json"

    def publish(self, version, package, signature, size=None):
        self.package = package
        self.manifest = {"version": version, "platforms": {PLATFORM: {
            "url": f"http://127.0.0.1:{self.httpd.server_address[1]}/package",
            "signature": signature, "size": len(package) if size is None else size}}}

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
