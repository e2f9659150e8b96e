"""Private X display, private session bus, a throw-away home, and process clean-up.

Everything here is shared by the end-to-end tests and by bench/startup, so a
launch under test and a launch under measurement see the same environment.
"""

import ctypes
import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1
_PR_SET_CHILD_SUBREAPER = 36

# Variables of the calling environment that may pass through to the program.
# Everything else (the real session bus, Wayland, the real home) stays out.
_PASS_THROUGH = ("PATH", "LANG", "LANGUAGE", "TZ", "LD_LIBRARY_PATH", "G_MESSAGES_DEBUG",
                 "G_DEBUG", "G_SLICE", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                 "TSAN_OPTIONS", "LIBGL_ALWAYS_SOFTWARE")
_PASS_THROUGH_PREFIXES = ("LC_", "WEBKIT_", "JSC_")


class HarnessError(RuntimeError):
    """A launch step failed or did not finish in time."""


def _die_with_parent():
    # A harness killed outright (SIGKILL from a runner's timeout) must not leave
    # an X server, a bus or a driver behind; the program itself dies with the
    # X server it draws on.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def become_subreaper():
    """Adopt orphaned descendants so the clean-up still sees the program after
    the driver that spawned it has exited."""
    _libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def spawn(argv, env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw):
    """Start a child in its own process group that dies with this process."""
    return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=stderr, start_new_session=True,
                            preexec_fn=_die_with_parent, **kw)


def free_tcp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _parent_map():
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses; fields restart after the last ')'.
        fields = stat[stat.rfind(b")") + 2:].split()
        parents[int(entry)] = int(fields[1])
    return parents


def descendants(pid):
    """All live descendants of pid, nearest first."""
    parents = _parent_map()
    children = {}
    for child, parent in parents.items():
        children.setdefault(parent, []).append(child)
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(0), []):
            found.append(child)
            queue.append(child)
    return found


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rfind(b")") + 2:stat.rfind(b")") + 3] != b"Z"


def _reap(pid):
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass


def terminate_tree(proc, grace=3.0):
    """Stop a Popen child, its process group and every descendant it spawned.

    SIGTERM first so the program can release its bus name and its files, then
    SIGKILL whatever is still alive after the grace period."""
    if proc is None:
        return
    pids = [proc.pid] + descendants(proc.pid)
    groups = set()
    for pid in pids:
        try:
            groups.add(os.getpgid(pid))
        except ProcessLookupError:
            pass
    # Only groups led by one of our own processes: never the harness's own group.
    groups = {g for g in groups if g in pids}
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for group in groups:
            try:
                os.killpg(group, sig)
            except (ProcessLookupError, PermissionError):
                pass
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + (grace if sig == signal.SIGTERM else 5.0)
        while time.monotonic() < deadline:
            for pid in pids[1:]:
                _reap(pid)
            if proc.poll() is not None and not any(_alive(p) for p in pids[1:]):
                return
            time.sleep(0.05)
    proc.poll()


class TempEnvironment:
    """A temporary folder holding HOME and every XDG directory of one launch."""

    def __init__(self, prefix="pellimar-e2e-", keep=False):
        self.root = Path(tempfile.mkdtemp(prefix=prefix))
        self.keep = keep
        self.home = self.root / "home"
        self.dirs = {
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.home / ".config",
            "XDG_DATA_HOME": self.home / ".local" / "share",
            "XDG_STATE_HOME": self.home / ".local" / "state",
            "XDG_CACHE_HOME": self.home / ".cache",
            "XDG_RUNTIME_DIR": self.root / "runtime",
        }
        for path in self.dirs.values():
            path.mkdir(parents=True, exist_ok=True)
        os.chmod(self.dirs["XDG_RUNTIME_DIR"], 0o700)

    def base_env(self, extra=None):
        env = {k: v for k, v in os.environ.items()
               if k in _PASS_THROUGH or k.startswith(_PASS_THROUGH_PREFIXES)}
        env.setdefault("PATH", "/usr/local/bin:/usr/bin:/bin")
        env.setdefault("LANG", "C.UTF-8")
        env.update({k: str(v) for k, v in self.dirs.items()})
        env["TMPDIR"] = str(self.root)
        # Without a real desktop session GTK would look for the accessibility
        # bus on our private bus and wait for it.
        env["NO_AT_BRIDGE"] = "1"
        env["GTK_A11Y"] = "none"
        env["GDK_BACKEND"] = "x11"
        if extra:
            env.update({k: str(v) for k, v in extra.items()})
        return env

    def write_files(self, files):
        """files: {path relative to HOME: str | bytes}; parent folders are created."""
        for rel, content in (files or {}).items():
            path = self.home / rel
            if self.home.resolve() not in path.resolve().parents:
                raise ValueError(f"file outside the temporary home: {rel}")
            path.parent.mkdir(parents=True, exist_ok=True)
            if isinstance(content, bytes):
                path.write_bytes(content)
            else:
                path.write_text(content, encoding="utf-8")

    def cleanup(self):
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)


X11_SOCKET_DIR = "/tmp/.X11-unix"
_SOCKET_DIR_RACE = b"Cannot create /tmp/.X11-unix"


def ensure_x11_socket_dir(path=X11_SOCKET_DIR):
    """Create the X socket directory (sticky, world-writable) before any server
    starts: servers started at once on a fresh machine race to create it, and
    the loser runs on without a socket."""
    try:
        os.mkdir(path, 0o1777)
    except FileExistsError:
        return
    # mkdir applies the umask; the sticky, world-writable mode is what X expects.
    os.chmod(path, 0o1777)


def _read_ready(stream):
    """What a pipe holds now, without waiting for more."""
    data = b""
    while select.select([stream], [], [], 0)[0]:
        chunk = os.read(stream.fileno(), 4096)
        if not chunk:
            break
        data += chunk
    return data


class Xvfb:
    """An X server on the first free display number from `first` on."""

    def __init__(self, env, first=None, size="1600x1000x24", timeout=15.0):
        self.env = env
        self.first = first if first is not None else 90 + os.getpid() % 400
        self.size = size
        self.timeout = timeout
        self.proc = None
        self.display = None

    def start(self):
        ensure_x11_socket_dir()
        deadline = time.monotonic() + self.timeout
        number = self.first
        errors = []
        while time.monotonic() < deadline and len(errors) < 20:
            if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
                number += 1
                continue
            proc = spawn(["Xvfb", f":{number}", "-screen", "0", self.size, "-nolisten", "tcp"],
                         self.env, stderr=subprocess.PIPE)
            socket_path = f"/tmp/.X11-unix/X{number}"
            err = b""
            while time.monotonic() < deadline:
                if proc.poll() is not None:
                    break
                if os.path.exists(socket_path):
                    self.proc, self.display = proc, f":{number}"
                    proc.stderr.close()
                    return self.display
                # A server that lost the race to create the socket directory
                # keeps running without a socket; it has to be replaced.
                err += _read_ready(proc.stderr)
                if _SOCKET_DIR_RACE in err:
                    break
                time.sleep(0.02)
            if proc.poll() is None:
                terminate_tree(proc)
            err += proc.stderr.read()
            proc.stderr.close()
            text = err.decode(errors="replace")
            errors.append(f":{number}: {text[-500:].strip() or 'no socket'}")
            if _SOCKET_DIR_RACE in err:
                ensure_x11_socket_dir()
                continue  # the same display number is still free
            number += 1  # another server took it between the check and the start
        raise HarnessError("Xvfb did not start: " + "; ".join(errors))

    def stop(self):
        terminate_tree(self.proc)
        self.proc = None


class SessionBus:
    """A private D-Bus session bus, so single-instance registration of one launch
    never meets another launch or the real desktop."""

    def __init__(self, env, timeout=10.0):
        self.env = env
        self.timeout = timeout
        self.proc = None
        self.address = None

    def start(self):
        # --nofork keeps the daemon our own child: it can be killed by id and it
        # dies with the harness.
        self.proc = spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + self.timeout
        line = b""
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                err = self.proc.stderr.read1(4096) if self.proc.poll() is not None else b""
                self.stop()
                raise HarnessError("dbus-daemon gave no address: " + err.decode(errors="replace"))
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    continue
                line += chunk
        self.address = line.decode().strip()
        return self.address

    def stop(self):
        terminate_tree(self.proc)
        if self.proc is not None:
            for stream in (self.proc.stdout, self.proc.stderr):
                if stream:
                    stream.close()
        self.proc = None


def read_tail(path, limit=4000):
    try:
        data = Path(path).read_bytes()
    except OSError:
        return "(no log)"
    return data[-limit:].decode(errors="replace")


def memory_of_tree(pid):
    """(PSS bytes, RSS bytes, [pids]) summed over pid and its live descendants."""
    pss = rss = 0
    counted = []
    for p in [pid] + descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                text = f.read()
        except OSError:
            continue
        counted.append(p)
        for line in text.splitlines():
            parts = line.split()
            if parts and parts[0] == "Pss:":
                pss += int(parts[1]) * 1024
            elif parts and parts[0] == "Rss:":
                rss += int(parts[1]) * 1024
    return pss, rss, counted
