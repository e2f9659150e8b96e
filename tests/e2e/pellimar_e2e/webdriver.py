"""A small W3C WebDriver client over urllib, enough to drive the Pellimar window."""

import base64
import json
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(RuntimeError):
    def __init__(self, error, message, status=None, stacktrace=""):
        super().__init__(f"{error}: {message}")
        self.error = error
        self.message = message
        self.status = status
        self.stacktrace = stacktrace


class WebDriver:
    """The driver's HTTP endpoint."""

    def __init__(self, base_url, http_timeout=60.0):
        self.base_url = base_url.rstrip("/")
        self.http_timeout = http_timeout

    def request(self, method, path, body=None, timeout=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base_url + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout or self.http_timeout) as resp:
                payload = resp.read()
                status = resp.status
        except urllib.error.HTTPError as e:
            payload, status = e.read(), e.code
        try:
            decoded = json.loads(payload or b"null")
        except ValueError:
            raise WebDriverError("invalid response", payload[:500].decode(errors="replace"), status)
        value = decoded.get("value") if isinstance(decoded, dict) else decoded
        if status >= 400:
            value = value if isinstance(value, dict) else {}
            raise WebDriverError(value.get("error", f"http {status}"), value.get("message", ""),
                                 status, value.get("stacktrace", ""))
        return value

    def status(self, timeout=2.0):
        return self.request("GET", "/status", timeout=timeout)

    def new_session(self, capabilities, timeout=None):
        value = self.request("POST", "/session", {"capabilities": capabilities}, timeout=timeout)
        return Session(self, value["sessionId"], value.get("capabilities", {}))


class Element:
    def __init__(self, session, element_id):
        self.session = session
        self.id = element_id

    def __repr__(self):
        return f"<Element {self.id}>"

    def __eq__(self, other):
        return isinstance(other, Element) and other.id == self.id

    def __hash__(self):
        return hash(self.id)

    def _cmd(self, method, suffix, body=None):
        return self.session.command(method, f"/element/{self.id}{suffix}", body)

    def text(self):
        return self._cmd("GET", "/text")

    def attribute(self, name):
        return self._cmd("GET", f"/attribute/{name}")

    def property(self, name):
        return self._cmd("GET", f"/property/{name}")

    def css(self, name):
        return self._cmd("GET", f"/css/{name}")

    def tag_name(self):
        return self._cmd("GET", "/name")

    def rect(self):
        return self._cmd("GET", "/rect")

    def displayed(self):
        return self._cmd("GET", "/displayed")

    def click(self):
        self._cmd("POST", "/click", {})

    def clear(self):
        self._cmd("POST", "/clear", {})

    def send_keys(self, text):
        self._cmd("POST", "/value", {"text": text})

    def find(self, css):
        return self.session._decode(self._cmd("POST", "/element", {"using": "css selector", "value": css}))

    def find_all(self, css):
        return self.session._decode(self._cmd("POST", "/elements", {"using": "css selector", "value": css}))

    def screenshot(self, path):
        data = base64.b64decode(self._cmd("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(data)
        return path


class Session:
    def __init__(self, driver, session_id, capabilities):
        self.driver = driver
        self.id = session_id
        self.capabilities = capabilities
        # Called for what to add to the error when the driver has lost the program
        # (a crash or a hang): the failing test then shows the program's last words.
        self.diagnose = None

    def command(self, method, suffix, body=None, timeout=None):
        try:
            return self.driver.request(method, f"/session/{self.id}{suffix}", body, timeout=timeout)
        except WebDriverError as e:
            if e.error != "invalid session id" or self.diagnose is None:
                raise
            raise WebDriverError(e.error, f"{e.message}\n{self.diagnose()}", e.status, e.stacktrace) from None

    # Arguments and results: elements travel as web element references.
    def _encode(self, value):
        if isinstance(value, Element):
            return {ELEMENT_KEY: value.id}
        if isinstance(value, (list, tuple)):
            return [self._encode(v) for v in value]
        if isinstance(value, dict):
            return {k: self._encode(v) for k, v in value.items()}
        return value

    def _decode(self, value):
        if isinstance(value, dict):
            if ELEMENT_KEY in value and len(value) == 1:
                return Element(self, value[ELEMENT_KEY])
            return {k: self._decode(v) for k, v in value.items()}
        if isinstance(value, list):
            return [self._decode(v) for v in value]
        return value

    def set_timeouts(self, script_ms=None, page_load_ms=None, implicit_ms=None):
        body = {}
        if script_ms is not None:
            body["script"] = script_ms
        if page_load_ms is not None:
            body["pageLoad"] = page_load_ms
        if implicit_ms is not None:
            body["implicit"] = implicit_ms
        self.command("POST", "/timeouts", body)
        if script_ms is not None:
            self.script_ms = script_ms

    def execute_script(self, script, *args):
        """Runs `script` as a function body; `return` gives the result."""
        return self._decode(self.command("POST", "/execute/sync",
                                         {"script": script, "args": self._encode(list(args))}))

    def execute_async_script(self, script, *args):
        """Runs `script` as a function body whose last argument is the callback
        that finishes it; bounded by the session's script timeout, which the
        request waits out (and a little more) rather than give up first."""
        wait = getattr(self, "script_ms", None)
        return self._decode(self.command("POST", "/execute/async",
                                         {"script": script, "args": self._encode(list(args))},
                                         timeout=None if wait is None else max(60.0, wait / 1000 + 15)))

    def find(self, css):
        try:
            return self._decode(self.command("POST", "/element", {"using": "css selector", "value": css}))
        except WebDriverError as e:
            if e.error == "no such element":
                e.args = (f"no such element: {css}",)
            raise

    def find_all(self, css):
        return self._decode(self.command("POST", "/elements", {"using": "css selector", "value": css}))

    def title(self):
        return self.command("GET", "/title")

    def current_url(self):
        return self.command("GET", "/url")

    def navigate(self, url):
        self.command("POST", "/url", {"url": url})

    def page_source(self):
        return self.command("GET", "/source")

    def switch_to_frame(self, frame):
        """frame: an Element (iframe), an index, or None for the top document."""
        target = {ELEMENT_KEY: frame.id} if isinstance(frame, Element) else frame
        self.command("POST", "/frame", {"id": target})

    def switch_to_parent_frame(self):
        self.command("POST", "/frame/parent", {})

    def window_rect(self):
        return self.command("GET", "/window/rect")

    def screenshot(self, path):
        data = base64.b64decode(self.command("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(data)
        return path

    def quit(self, timeout=10.0):
        self.command("DELETE", "", timeout=timeout)


def wait_until_ready(driver, proc, timeout):
    """Polls /status until the driver listens and says it is ready."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise WebDriverError("driver exited", f"exit status {proc.returncode}")
        try:
            value = driver.status(timeout=1.0)
            if isinstance(value, dict) and value.get("ready", True):
                return value
        except (OSError, WebDriverError) as e:
            last = e
        time.sleep(0.05)
    raise WebDriverError("timeout", f"driver not ready after {timeout:.0f} s ({last})")
