"""The harness's own start-up on a fresh machine: the X socket directory is
made before any server starts, and a server that lost the race to create it
is replaced on the same display number."""

import os
import stat
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e.processes import X11_SOCKET_DIR, Xvfb, ensure_x11_socket_dir  # noqa: E402
from pellimar_e2e.app import App  # noqa: E402
from pellimar_e2e.webdriver import WebDriverError  # noqa: E402

# Stands in for Xvfb: the first start reports the lost race and runs on without a
# socket, as the real server does; a later start makes its socket.
FAKE_XVFB = """#!/bin/sh
n=${1#:}
if [ ! -e "$FAKE_XVFB_STATE" ]; then
  touch "$FAKE_XVFB_STATE"
  echo "_XSERVTransmkdir: Cannot create /tmp/.X11-unix with appropriate permissions. errno = 17" >&2
  exec sleep 30
fi
touch "/tmp/.X11-unix/X$n"
exec sleep 30
"""


class HarnessStartTest(unittest.TestCase):
    def test_the_socket_directory_is_sticky_and_world_writable(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / ".X11-unix"
            ensure_x11_socket_dir(str(path))
            self.assertEqual(stat.S_IMODE(path.stat().st_mode), 0o1777)
            ensure_x11_socket_dir(str(path))  # a second call leaves it as it is
        ensure_x11_socket_dir()
        self.assertTrue(os.path.isdir(X11_SOCKET_DIR))

    def test_a_server_that_lost_the_directory_race_is_replaced_on_its_display(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = Path(tmp) / "Xvfb"
            fake.write_text(FAKE_XVFB)
            fake.chmod(0o755)
            number = 5000 + os.getpid() % 1000
            while os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
                number += 1
            env = {"PATH": f"{tmp}:/usr/bin:/bin", "FAKE_XVFB_STATE": str(Path(tmp) / "started")}
            server = Xvfb(env, first=number, timeout=10.0)
            try:
                self.assertEqual(server.start(), f":{number}")
            finally:
                server.stop()
                Path(f"/tmp/.X11-unix/X{number}").unlink(missing_ok=True)


class WaitTest(unittest.TestCase):
    """A poll whose result the driver lost asks again; any other driver error still fails the wait."""

    def polls(self, answers, timeout=2.0):
        queue = list(answers)

        def condition():
            answer = queue.pop(0)
            if isinstance(answer, Exception):
                raise answer
            return answer
        return App.wait_for(None, condition, timeout=timeout, interval=0.01)

    def test_lost_results_and_other_errors(self):
        lost = WebDriverError("unknown error", "Could not parse script result")
        self.assertEqual(self.polls([lost, None, lost, "ready"]), "ready")
        with self.assertRaises(WebDriverError):
            self.polls([WebDriverError("no such element", "gone")])
        with self.assertRaisesRegex(AssertionError, "lost a poll's result"):
            self.polls([lost] * 1000, timeout=0.05)



if __name__ == "__main__":
    unittest.main()
