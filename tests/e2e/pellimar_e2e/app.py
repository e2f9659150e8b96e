"""One Pellimar under WebKitWebDriver, in a throw-away home on a private display and bus."""

import atexit
import ctypes
import os
import shutil
import signal
import subprocess
import threading
import time
from collections import namedtuple
from pathlib import Path

from .processes import (HarnessError, SessionBus, TempEnvironment, Xvfb, become_subreaper,
                        descendants, free_tcp_port, read_tail, spawn, terminate_tree)
from .webdriver import WebDriver, WebDriverError, wait_until_ready

REPO_ROOT = Path(__file__).resolve().parents[3]
DEFAULT_BINARY = REPO_ROOT / "build" / "pellimar"
APP_ROOT_SELECTOR = '[data-testid="app-root"]'


def _float_env(name, default):
    try:
        return float(os.environ.get(name, default))
    except ValueError:
        return default


def binary_path():
    """PELLIMAR_BINARY, else build/pellimar of this checkout."""
    return Path(os.environ.get("PELLIMAR_BINARY") or DEFAULT_BINARY).absolute()


_REVEAL_IN_SIDEBAR = """
const sidebar = document.querySelector('[data-testid="folder-sidebar"]');
if (!sidebar) return false;
const found = sidebar.querySelector(arguments[0]);
// A row drawn just outside the view (the lists draw a few beyond it) is brought in, so it can be clicked.
if (found) { found.scrollIntoView({block: 'nearest'}); return true; }
for (const viewport of sidebar.querySelectorAll('.viewport')) {
  const end = viewport.scrollTop + viewport.clientHeight >= viewport.scrollHeight - 1;
  viewport.scrollTop = end ? 0 : viewport.scrollTop + Math.max(1, viewport.clientHeight - 20);
}
return false;
"""


class IpcResult(namedtuple("IpcResult", "ok value kind")):
    """Outcome of one bridge call seen from the page.

    ok: resolved (True) or rejected (False); value: the resolved or rejected
    value (for an Error, its message); kind: "string", "number", "boolean",
    "object", "null", "undefined", or "Error:<name>" for thrown Error objects."""


_INVOKE_JS = """
const [command, args, hasArgs, done] = arguments;
const wire = (v) => {
  if (v instanceof Error) return {value: String(v.message), kind: 'Error:' + v.name};
  if (v === null) return {value: null, kind: 'null'};
  if (v === undefined) return {value: null, kind: 'undefined'};
  return {value: v, kind: typeof v};
};
Promise.resolve()
  .then(() => hasArgs ? window.__PELLIMAR_IPC__.invoke(command, args)
                      : window.__PELLIMAR_IPC__.invoke(command))
  .then((v) => done(Object.assign({ok: true}, wire(v))),
        (e) => done(Object.assign({ok: false}, wire(e))));
"""

_live = set()


def _close_all_at_exit():
    for app in list(_live):
        app.close()


atexit.register(_close_all_at_exit)


def _terminate_as_interrupt(signum, frame):
    # A runner's SIGTERM must end the whole run, and unittest records any other
    # exception as one failed test and carries on; an interrupt stops it, and the
    # finally blocks and the atexit hook then close every launch.
    raise KeyboardInterrupt(f"signal {signum}")


class App:
    """A running Pellimar and the session that drives its window.

    Usage:
        with App(files={"notes/a.md": "# A"}) as app:
            app.script("return document.title")
    """

    def __init__(self, binary=None, files=None, prepare_home=None, args=("--automation",),
                 env=None, display=None, ready_timeout=None, keep_temp=None):
        self.binary = Path(binary).absolute() if binary else binary_path()
        self.files = dict(files or {})
        self.prepare_home = prepare_home
        self.args = list(args)
        self.extra_env = dict(env or {})
        self.given_display = display or os.environ.get("PELLIMAR_E2E_DISPLAY") or None
        self.ready_timeout = ready_timeout or _float_env("PELLIMAR_E2E_READY_TIMEOUT", 30.0)
        self.keep_temp = keep_temp if keep_temp is not None else bool(os.environ.get("PELLIMAR_E2E_KEEP"))
        self.tmp = None
        self.xvfb = None
        self.bus = None
        self.display = None
        self.env = None
        self.driver_proc = None
        self.driver = None
        self.session = None
        self.launches = 0
        self.log_path = None
        self._log_offset = 0

    # ---- life cycle -------------------------------------------------------------------------

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def start(self):
        if signal.getsignal(signal.SIGTERM) is signal.SIG_DFL:
            signal.signal(signal.SIGTERM, _terminate_as_interrupt)
        become_subreaper()
        _live.add(self)
        try:
            self.tmp = TempEnvironment(keep=self.keep_temp)
            self.tmp.write_files(self.files)
            if self.prepare_home:
                self.prepare_home(self.tmp.home)
            base = self.tmp.base_env()
            if self.given_display:
                self.display = self.given_display
            else:
                self.xvfb = Xvfb(base)
                self.display = self.xvfb.start()
            base["DISPLAY"] = self.display
            self.bus = SessionBus(base)
            base["DBUS_SESSION_BUS_ADDRESS"] = self.bus.start()
            base.update({k: str(v) for k, v in self.extra_env.items()})
            self.env = base
            self.log_path = self.tmp.root / "driver.log"
            self._launch_program()
        except BaseException:
            self.close()
            raise
        return self

    def relaunch(self):
        """Quits the program and starts it again on the same home, display and bus:
        for behaviour that must survive a restart."""
        self._stop_program()
        try:
            self._launch_program()
        except BaseException:
            self.close()
            raise
        return self

    def close(self):
        """Stops the program, the driver, the bus and the X server; always safe to call."""
        try:
            self._stop_program()
        finally:
            for part in (self.bus, self.xvfb):
                if part is not None:
                    try:
                        part.stop()
                    except Exception:
                        pass
            self.bus = self.xvfb = None
            if self.tmp is not None:
                self.tmp.cleanup()
                self.tmp = None
            _live.discard(self)

    def _launch_program(self):
        if not self.binary.is_file() or not os.access(self.binary, os.X_OK):
            raise HarnessError(f"no executable program at {self.binary} (build it, or set PELLIMAR_BINARY)")
        self.launches += 1
        with open(self.log_path, "ab") as log:
            if self.launches > 1:
                log.write(f"\n===== launch {self.launches} =====\n".encode())
            log.flush()
            self._log_offset = log.tell()
            port = free_tcp_port()
            self.driver_proc = spawn(["WebKitWebDriver", f"--port={port}"], self.env,
                                     stdout=log, stderr=subprocess.STDOUT)
        self.driver = WebDriver(f"http://127.0.0.1:{port}")
        try:
            wait_until_ready(self.driver, self.driver_proc, timeout=15.0)
            caps = {"alwaysMatch": {"webkitgtk:browserOptions": {
                "binary": str(self.binary), "args": self.args}}}
            self.session = self._new_session(caps)
            self.session.diagnose = lambda: "--- log tail ---\n" + self.log_tail()
            self.session.set_timeouts(script_ms=30000, page_load_ms=30000)
            self._wait_for_app_root()
        except (WebDriverError, OSError, HarnessError) as e:
            raise HarnessError(f"Pellimar did not come up: {e}\n--- log tail ---\n{self.log_tail()}") from None

    def _new_session(self, caps):
        # The driver answers POST /session only once the program has connected;
        # a program that crashes or never enables automation would keep it
        # waiting, so watch the program while the request is pending.
        outcome = {}

        def request():
            try:
                outcome["session"] = self.driver.new_session(caps, timeout=self.ready_timeout + 30)
            except BaseException as e:  # handed to the waiting thread
                outcome["error"] = e

        thread = threading.Thread(target=request, daemon=True)
        thread.start()
        started = time.monotonic()
        deadline = started + self.ready_timeout
        seen = gone_since = None
        while thread.is_alive():
            thread.join(0.1)
            now = time.monotonic()
            if not thread.is_alive():
                break
            if self.program_pids():
                seen, gone_since = True, None
            elif seen:
                gone_since = gone_since or now
                if now - gone_since > 1.0:
                    raise HarnessError("the program exited while the session was being created")
            elif now - started > min(10.0, self.ready_timeout):
                raise HarnessError("the driver did not start the program, or it exited at once")
            if now > deadline:
                raise HarnessError(f"no session after {self.ready_timeout:.0f} s "
                                   "(does the program enable automation for --automation?)")
        if "error" in outcome:
            raise outcome["error"]
        return outcome["session"]

    def _wait_for_app_root(self):
        deadline = time.monotonic() + self.ready_timeout
        seen = None
        while time.monotonic() < deadline:
            try:
                seen = self.session.execute_script(
                    "return [document.readyState, !!document.querySelector(arguments[0]), location.href]",
                    APP_ROOT_SELECTOR)
                if seen[0] == "complete" and seen[1]:
                    return
            except WebDriverError as e:
                seen = str(e)
            time.sleep(0.1)
        raise HarnessError(f"page not ready after {self.ready_timeout:.0f} s "
                           f"(readyState, app-root present, URL = {seen})")

    def _stop_program(self):
        if self.session is not None:
            try:
                self.session.quit(timeout=10.0)
            except Exception:
                pass
            self.session = None
        if self.driver_proc is not None:
            terminate_tree(self.driver_proc)
            self.driver_proc = None

    # ---- what tests use ---------------------------------------------------------------------

    @property
    def home(self):
        return self.tmp.home

    @property
    def root(self):
        return self.tmp.root

    def program_pids(self):
        """The program and its web processes (every descendant of the driver)."""
        return descendants(self.driver_proc.pid) if self.driver_proc else []

    def caret_at_paragraph_end(self, containing=None):
        """Puts the editor's caret at the end of its first paragraph, or of the first
        one whose text holds `containing`, scrolled into view."""
        self.script(_CARET_AT_PARAGRAPH_END, containing)

    def reveal_in_sidebar(self, selector, timeout=20.0, message=None):
        """Waits until `selector` matches inside the folder sidebar, scrolling its windowed
        lists a screen at a time (they draw only the rows in view), and scrolls the match
        into view (a row drawn just beyond the view cannot be clicked); returns True."""
        return self.wait_for(lambda: self.script(_REVEAL_IN_SIDEBAR, selector), timeout,
                             message=message or f"{selector} shown in the sidebar")

    def script(self, js, *args):
        return self.session.execute_script(js, *args)

    def async_script(self, js, *args):
        return self.session.execute_async_script(js, *args)

    def settle(self, seconds):
        """Lets the page's own timers run for `seconds` (a page kept busy settles later).
        The driver loses a waiting script when the page's main document changes under
        it ("Could not parse script result"); the wait has then run in part, so the
        rest is waited out here."""
        started = time.monotonic()
        try:
            self.async_script("const done = arguments[arguments.length - 1]; setTimeout(done, arguments[0]);",
                              int(seconds * 1000))
        except WebDriverError as e:
            if "Could not parse script result" not in str(e):
                raise
            time.sleep(max(0.0, seconds - (time.monotonic() - started)))

    def invoke(self, command, args=None):
        """Calls the host bridge from the page; never raises for a rejection."""
        r = self.session.execute_async_script(_INVOKE_JS, command, args, args is not None)
        return IpcResult(r["ok"], r["value"], r["kind"])

    def log_text(self, all_launches=False):
        """What the driver and the program wrote to stdout/stderr in this launch."""
        try:
            with open(self.log_path, "rb") as f:
                if not all_launches:
                    f.seek(self._log_offset)
                return f.read().decode(errors="replace")
        except (OSError, TypeError):
            return ""

    def log_tail(self, limit=4000):
        return read_tail(self.log_path, limit) if self.log_path else "(no log)"

    def wait_for(self, condition, timeout=10.0, interval=0.1, message="condition"):
        """Polls condition() until it returns a truthy value, which is returned.
        A poll whose script result the driver lost ("Could not parse script result", as when
        the page is busy changing under it) counts as not yet: the next poll asks again."""
        deadline = time.monotonic() + timeout
        lost = None
        while True:
            try:
                value = condition()
            except WebDriverError as e:
                if "Could not parse script result" not in str(e):
                    raise
                value, lost = None, e
            if value:
                return value
            if time.monotonic() >= deadline:
                raise AssertionError(f"timed out after {timeout:g} s waiting for {message}"
                                     + (f" (the driver lost a poll's result: {lost})" if lost else ""))
            time.sleep(interval)

    def wait_for_script(self, js, *args, timeout=10.0, message=None):
        return self.wait_for(lambda: self.script(js, *args), timeout, message=message or js)

    def wait_for_log(self, text, timeout=10.0):
        try:
            return self.wait_for(lambda: text in self.log_text(), timeout, message=repr(text) + " in the log")
        except AssertionError as e:
            raise AssertionError(f"{e}\n--- log tail ---\n{self.log_tail()}") from None

    def native_window_titles(self):
        return x11_window_titles(self.display)

    def save_artifacts(self, directory, name):
        """Screenshot and log of this launch into directory/name.{png,log}; best effort."""
        directory = Path(directory)
        directory.mkdir(parents=True, exist_ok=True)
        if self.log_path and self.log_path.exists():
            shutil.copyfile(self.log_path, directory / f"{name}.log")
        if self.session is not None:
            try:
                self.session.switch_to_frame(None)
                self.session.screenshot(directory / f"{name}.png")
            except Exception:
                pass

    def __getattr__(self, name):
        # find, find_all, title, current_url, navigate, switch_to_frame, screenshot, ...
        session = self.__dict__.get("session")
        if session is not None and hasattr(session, name):
            return getattr(session, name)
        raise AttributeError(name)


# ---- native window titles (libX11 through ctypes; GTK already depends on it) -----------------

_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_x_errors = _X_ERROR_HANDLER(lambda display, event: 0)


def x11_window_titles(display):
    """UTF-8 titles (_NET_WM_NAME, else WM_NAME) of every named window on the display."""
    x = ctypes.CDLL("libX11.so.6")
    ulong, vp, c_int = ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int
    x.XOpenDisplay.restype = vp
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ulong
    x.XDefaultRootWindow.argtypes = [vp]
    x.XInternAtom.restype = ulong
    x.XInternAtom.argtypes = [vp, ctypes.c_char_p, c_int]
    x.XQueryTree.argtypes = [vp, ulong, ctypes.POINTER(ulong), ctypes.POINTER(ulong),
                             ctypes.POINTER(ctypes.POINTER(ulong)), ctypes.POINTER(ctypes.c_uint)]
    x.XGetWindowProperty.argtypes = [vp, ulong, ulong, ctypes.c_long, ctypes.c_long, c_int, ulong,
                                     ctypes.POINTER(ulong), ctypes.POINTER(c_int), ctypes.POINTER(ulong),
                                     ctypes.POINTER(ulong), ctypes.POINTER(ctypes.c_void_p)]
    x.XFree.argtypes = [vp]
    x.XCloseDisplay.argtypes = [vp]
    x.XSetErrorHandler(_ignore_x_errors)
    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        raise HarnessError(f"cannot open X display {display}")
    try:
        net_wm_name = x.XInternAtom(dpy, b"_NET_WM_NAME", 0)
        wm_name = x.XInternAtom(dpy, b"WM_NAME", 0)

        def prop(window, atom):
            actual, fmt, count, after = ulong(), c_int(), ulong(), ulong()
            data = ctypes.c_void_p()
            if x.XGetWindowProperty(dpy, window, atom, 0, 4096, 0, 0, ctypes.byref(actual), ctypes.byref(fmt),
                                    ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) != 0:
                return None
            if not data.value:
                return None
            try:
                if fmt.value != 8:
                    return None
                return ctypes.string_at(data.value, count.value).decode("utf-8", errors="replace")
            finally:
                x.XFree(data)

        titles, stack = [], [x.XDefaultRootWindow(dpy)]
        while stack and len(titles) < 1000:
            window = stack.pop()
            title = prop(window, net_wm_name) or prop(window, wm_name)
            if title:
                titles.append(title)
            root, parent = ulong(), ulong()
            children, count = ctypes.POINTER(ulong)(), ctypes.c_uint()
            if x.XQueryTree(dpy, window, ctypes.byref(root), ctypes.byref(parent),
                            ctypes.byref(children), ctypes.byref(count)):
                stack.extend(children[i] for i in range(count.value))
                if children:
                    x.XFree(children)
        return titles
    finally:
        x.XCloseDisplay(dpy)


_CARET_AT_PARAGRAPH_END = """
    const [containing] = arguments;
    const all = [...document.querySelectorAll('[data-testid="editor-content"] p')];
    const p = containing == null ? all[0] : all.find((e) => e.textContent.includes(containing));
    p.scrollIntoView({block: 'center'});
    const range = document.createRange();
    range.selectNodeContents(p);
    range.collapse(false);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    // A long note's editor draws only the blocks near the view: one far off is drawn once the
    // caret is in it, and only then can it be scrolled to.
    if (!p.getClientRects().length) setTimeout(() => p.scrollIntoView({block: 'center'}), 100);"""
