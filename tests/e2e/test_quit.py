"""Quitting and closing the main window, the launch markers, the release log,
the window frame and the native menu bar, on the real program.

Keys are sent as real X events (XTEST): WebDriver's own key actions go to the
web view directly and never meet the window's menu accelerators."""

# ctest: one test per case

import ctypes
import ctypes.util
import json
import os
import re
import signal
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase, binary_path, x11_window_titles  # noqa: E402
from pellimar_e2e.processes import SessionBus, TempEnvironment, Xvfb, spawn, terminate_tree  # noqa: E402

CONFIG = Path(".config/com.pellimar.desktop")
RELEASE_LOG = Path(".local/state/com.pellimar.desktop/logs/Pellimar.log")
CLOSE_REQUESTED = "window:close-requested"

XK = {"Control_L": 0xFFE3, "a": 0x61, "c": 0x63, "n": 0x6E, "q": 0x71, "v": 0x76, "y": 0x79, "z": 0x7A, "End": 0xFF57}


def x_chord(display, *names, pointer=(600, 400)):
    """Presses the keys in order and releases them in reverse, as a person would."""
    x = ctypes.CDLL("libX11.so.6")
    xt = ctypes.CDLL("libXtst.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XKeysymToKeycode.restype = ctypes.c_ubyte
    xt.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    xt.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open X display {display}")
    try:
        # Without a window manager the keyboard follows the pointer.
        xt.XTestFakeMotionEvent(dpy, -1, pointer[0], pointer[1], 0)
        codes = [x.XKeysymToKeycode(dpy, XK[n]) for n in names]
        for c in codes:
            xt.XTestFakeKeyEvent(dpy, c, 1, 0)
        for c in reversed(codes):
            xt.XTestFakeKeyEvent(dpy, c, 0, 0)
        x.XFlush(dpy)
    finally:
        x.XCloseDisplay(dpy)
    time.sleep(0.2)


needs_xtest = unittest.skipUnless(ctypes.util.find_library("Xtst"), "needs libXtst to send real key events")


@needs_xtest
class QuitAndCloseTest(PellimarTestCase):
    """Each test starts a fresh program in a fresh home."""

    def program_pid(self):
        """The host process itself (the driver's other descendants are web processes)."""
        binary = os.path.realpath(self.app.binary)
        for pid in self.app.program_pids():
            try:
                if os.path.realpath(f"/proc/{pid}/exe") == binary:
                    return pid
            except OSError:
                continue
        return None

    def wait_for_exit(self, timeout):
        self.app.wait_for(lambda: self.program_pid() is None, timeout=timeout, message="the program to exit")

    def hold_close_requests(self):
        """A page that listens to close requests and never answers them."""
        result = self.app.invoke("plugin:event|listen", {"event": CLOSE_REQUESTED})
        self.assertTrue(result.ok, result)
        self.app.script("window.__heldCloses = 0; window.__PELLIMAR_IPC__.listen(arguments[0], () => "
                        "{ window.__heldCloses += 1; });", CLOSE_REQUESTED)

    def launch_info(self):
        return self.app.script("return window.__PELLIMAR_LAUNCH__")

    def test_quit_with_a_clean_page_exits_and_only_the_next_launch_sees_it(self):
        self.assertEqual(self.launch_info()["deliberatePreviousExit"], False)
        x_chord(self.app.display, "Control_L", "q")
        self.wait_for_exit(10)
        marker = self.app.home / CONFIG / "deliberate-exit"
        self.assertRegex(marker.read_text(), r"^[0-9]+$")

        self.app.relaunch()
        info = self.launch_info()
        self.assertEqual((info["deliberatePreviousExit"], info["afterAppliedUpdate"]), (True, False))
        self.assertRegex(info["id"], r"^[0-9]+$")
        self.assertFalse(marker.exists())

        # A killed program leaves no marker: the launch after it was no deliberate exit.
        os.kill(self.program_pid(), signal.SIGKILL)
        self.wait_for_exit(10)
        self.app.relaunch()
        self.assertEqual(self.launch_info()["deliberatePreviousExit"], False)

    def test_quit_that_the_page_never_answers_exits_after_five_seconds(self):
        self.hold_close_requests()
        self.app.invoke("set_window_close_guard", {"active": True})
        started = time.monotonic()
        x_chord(self.app.display, "Control_L", "q")
        self.app.wait_for_script("return window.__heldCloses === 1", timeout=5)
        time.sleep(max(0.0, 3.0 - (time.monotonic() - started)))
        self.assertIsNotNone(self.program_pid(), "exited before the page had its five seconds")
        self.wait_for_exit(12)
        self.assertGreater(time.monotonic() - started, 4.5)
        self.assertRegex((self.app.home / CONFIG / "deliberate-exit").read_text(), r"^[0-9]+$")

    def test_acknowledged_quit_leaves_the_page_in_charge(self):
        self.hold_close_requests()
        x_chord(self.app.display, "Control_L", "q")
        self.app.wait_for_script("return window.__heldCloses === 1", timeout=5)
        self.assertEqual(self.app.invoke("quit_ack").value, True)
        self.assertEqual(self.app.invoke("quit_ack").value, False)
        time.sleep(6.5)
        self.assertIsNotNone(self.program_pid())
        # The user chose to discard: the program ends at once (too soon to answer the page).
        self.app.script("setTimeout(() => window.__PELLIMAR_IPC__.invoke('quit_without_saving'), 50);")
        self.wait_for_exit(5)

    def test_unanswered_close_is_forced_after_fifteen_seconds_unless_guarded(self):
        self.hold_close_requests()
        self.app.invoke("set_window_close_guard", {"active": True})
        self.app.invoke("plugin:window|close")
        self.app.wait_for_script("return window.__heldCloses === 1", timeout=5)
        time.sleep(16.5)
        self.assertEqual(self.app.script("return document.readyState"), "complete")
        self.assertIn("Pellimar", self.app.native_window_titles())

        self.app.invoke("set_window_close_guard", {"active": False})
        started = time.monotonic()
        self.app.invoke("plugin:window|close")
        self.app.wait_for_script("return window.__heldCloses === 2", timeout=5)
        time.sleep(12)
        self.assertIsNotNone(self.program_pid(), "forced long before fifteen seconds")
        self.wait_for_exit(10)
        self.assertGreater(time.monotonic() - started, 14)

    def test_window_frame_is_saved_at_quit_and_restored(self):
        self.app.session.command("POST", "/window/rect", {"x": 60, "y": 40, "width": 900, "height": 700})
        self.app.wait_for(lambda: self.app.session.window_rect()["width"] == 900, timeout=5, message="the resize")
        x_chord(self.app.display, "Control_L", "q")
        self.wait_for_exit(10)
        state = self.app.home / CONFIG / "window-state.json"
        self.assertEqual(state.read_text(), json.dumps(
            {"main": {"x": 60, "y": 40, "width": 900, "height": 700}}, indent=2))

        self.app.relaunch()
        self.assertEqual(self.app.session.window_rect(), {"x": 60, "y": 40, "width": 900, "height": 700})

        # A width under the minimum is not a frame: the window keeps its configured size.
        x_chord(self.app.display, "Control_L", "q")
        self.wait_for_exit(10)
        state.write_text(json.dumps({"main": {"x": 60, "y": 40, "width": 479, "height": 700}}))
        self.app.relaunch()
        rect = self.app.session.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1280, 800))


@needs_xtest
class ExitStatusTest(unittest.TestCase):
    """The program on its own, without the driver in between, so its exit status can be seen."""

    def test_quit_with_a_clean_page_exits_with_status_zero(self):
        tmp = TempEnvironment()
        self.addCleanup(tmp.cleanup)
        env = tmp.base_env()
        xvfb = Xvfb(env)
        env["DISPLAY"] = xvfb.start()
        self.addCleanup(xvfb.stop)
        bus = SessionBus(env)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.start()
        self.addCleanup(bus.stop)
        program = spawn([str(binary_path())], env)
        self.addCleanup(terminate_tree, program)
        deadline = time.monotonic() + 30
        while "Pellimar" not in x11_window_titles(env["DISPLAY"]):
            self.assertIsNone(program.poll(), "the program ended before its window appeared")
            self.assertLess(time.monotonic(), deadline, "no window titled Pellimar")
            time.sleep(0.1)
        time.sleep(1.0)  # the page boots; the quit must not depend on it
        x_chord(env["DISPLAY"], "Control_L", "q")
        self.assertEqual(program.wait(timeout=10), 0)
        self.assertRegex((tmp.home / CONFIG / "deliberate-exit").read_text(), r"^[0-9]+$")


class LaunchNoteTest(PellimarTestCase):
    home_files = {str(CONFIG / "update-applying"): " 0.1.12\n"}

    def test_update_marker_of_the_running_version_notes_an_applied_update(self):
        self.assertEqual(self.app.script("return window.__PELLIMAR_LAUNCH__.afterAppliedUpdate"), True)
        self.assertFalse((self.app.home / CONFIG / "update-applying").exists())
        log = self.app.home / RELEASE_LOG
        self.app.wait_for(lambda: log.exists() and "[updater] started on 0.1.12 after update" in log.read_text(),
                          timeout=5, message="the launch note in the release log")

        before = log.read_text()
        rejected = self.app.invoke("log_update_event", {"event": "installed", "version": "0.2.0"})
        self.assertFalse(rejected.ok)
        self.assertEqual(log.read_text(), before)
        self.assertFalse((self.app.home / CONFIG / "update-applying").exists())

    def test_policy_violation_reaches_the_release_log_without_path_or_query(self):
        result = self.app.invoke("log_csp_violation",
                                 {"directive": "img-src", "blocked": "https://h.example:8443/p?q"})
        self.assertTrue(result.ok, result)
        log = self.app.home / RELEASE_LOG
        self.app.wait_for(lambda: "[csp] blocked img-src from https://h.example:8443\n" in log.read_text(),
                          timeout=5, message="the violation in the release log")
        self.assertIsNotNone(re.search(r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[WARN\]\[app_lib::csp_log\] \[csp\]",
                                       log.read_text(), re.M))


@needs_xtest
class NativeMenuTest(PellimarTestCase):

    def invoke_ok(self, command, args=None):
        result = self.app.invoke(command, args)
        self.assertTrue(result.ok, f"{command}: {result}")
        return result.value

    def test_installed_menu_forwards_its_accelerator_and_fills_recents(self):
        self.app.script("window.__menuClicks = []; window.__menuChannel = window.__PELLIMAR_IPC__.channel("
                        "(id) => window.__menuClicks.push(id));")
        # The page builds its own menu at boot. A bind before that menu is installed
        # would close the page's half-built objects, and an install after this test's
        # would replace it: wait (asking something harmless) until the page's is in.
        self.app.wait_for(lambda: self.app.invoke("file_menu_set_recents", {"texts": [], "enabled": False}).ok,
                          timeout=20, message="the page's own menu installed")
        bound = self.app.async_script(
            "const done = arguments[0]; window.__PELLIMAR_IPC__.invoke('file_menu_bind', "
            "{channel: window.__menuChannel}).then(done, (e) => done('error: ' + e));")
        self.assertIsInstance(bound, dict)
        new_file = self.invoke_ok("file_menu_create", {"options": {
            "kind": "MenuItem", "id": "pl-file-new", "text": "New File", "accelerator": "CmdOrCtrl+N"}})
        slots = [self.invoke_ok("file_menu_create", {"options": {"kind": "MenuItem", "id": f"pl-file-recent-{n}"}})
                 for n in range(10)]
        recent = self.invoke_ok("file_menu_create", {"options": {
            "kind": "Submenu", "id": "pl-file-open-recent", "text": "Open Recent", "enabled": False}})
        file_menu = self.invoke_ok("file_menu_create", {"options": {
            "kind": "Submenu", "id": "pl-file-menu", "text": "File", "items": [new_file[0], recent[0]]}})
        bar = self.invoke_ok("plugin:menu|create_default")
        tops = self.invoke_ok("plugin:menu|items", {"rid": bar[0]})
        self.assertEqual(self.invoke_ok("plugin:menu|text", {"rid": tops[0][0]}), "Pellimar")
        self.invoke_ok("plugin:menu|remove_at", {"rid": bar[0], "position": 1})
        self.invoke_ok("plugin:menu|insert", {"rid": bar[0], "items": [file_menu[0]], "position": 1})
        handle = lambda ref: {"rid": ref[0], "id": ref[1], "text": ""}  # noqa: E731
        self.invoke_ok("file_menu_install", {"rid": bar[0], "snapshot": {
            "items": [handle(new_file)] + [handle(s) for s in slots], "recent": handle(recent),
            "attachedRecentCount": 0}})

        # On a busy machine the first key events can reach the window before it has
        # the keyboard focus; the chord is sent again only while nothing arrived.
        for _ in range(3):
            x_chord(self.app.display, "Control_L", "n")
            try:
                self.app.wait_for_script("return window.__menuClicks.length >= 1", timeout=5)
                break
            except AssertionError:
                continue
        clicks = self.app.script("return window.__menuClicks")
        self.assertTrue(clicks, "the accelerator reached the menu")
        self.assertEqual(set(clicks), {"pl-file-new"})

        self.invoke_ok("file_menu_set_recents", {"texts": ["a.md", "b.md", "c.md"], "enabled": True})
        too_many = self.app.invoke("file_menu_set_recents", {"texts": [f"{n}.md" for n in range(11)],
                                                             "enabled": True})
        self.assertEqual((too_many.ok, too_many.value), (False, "Too many recent items"))
        attached = self.invoke_ok("plugin:menu|items", {"rid": recent[0]})
        self.assertEqual([ref[1] for ref in attached], ["pl-file-recent-0", "pl-file-recent-1", "pl-file-recent-2"])
        self.assertEqual(self.invoke_ok("plugin:menu|text", {"rid": attached[2][0]}), "c.md")

    def test_edit_shortcuts_stay_with_the_page(self):
        self.app.script("const t = document.createElement('textarea'); t.id = 'probe'; t.value = 'hello';"
                        "document.body.prepend(t); t.focus();")
        x_chord(self.app.display, "Control_L", "a")
        self.assertEqual(self.app.script("const t = document.getElementById('probe');"
                                         "return [t.selectionStart, t.selectionEnd]"), [0, 5])
        x_chord(self.app.display, "Control_L", "c")
        x_chord(self.app.display, "End")
        x_chord(self.app.display, "Control_L", "v")
        self.app.wait_for_script("return document.getElementById('probe').value === 'hellohello'", timeout=5)
        x_chord(self.app.display, "Control_L", "z")
        self.app.wait_for_script("return document.getElementById('probe').value === 'hello'", timeout=5)


if __name__ == "__main__":
    unittest.main()
