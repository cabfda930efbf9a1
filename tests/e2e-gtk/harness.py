"""End-to-end harness for the native program (the GTK back end) in a private Xvfb display.

A test script runs in a private session (xsession.py --no-display, tests/e2e-gtk/CMakeLists.txt),
so that the program's accessibility bus is a private one that ends with the test. A Session starts its own Xvfb
display, the program in it, and ends both whatever state the test left. The program is observed
the way assistive technology and the X server see it: its accessible objects through AT-SPI
(pyatspi), its X windows through python-xlib; input is real X input from xdotool.

Run with /usr/bin/python3: Debian's pyatspi and python-xlib are packages of the system's Python.
Paths come from the environment: POTOKI_BIN (the program), E2E_ARTIFACTS (screenshots and logs).
Errors, waiting, the private display and process control are the shared core's
(tests/e2e-core/e2ecore.py); the GTK driver of the table of behaviours (driver.py) stands on this
Session. The session bus and the accessibility bus stay xsession.py's.
"""

import os
import subprocess
import sys
import unittest
import warnings
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e-core"))
import e2ecore  # noqa: E402
from e2ecore import SKIP_CODE, E2EError, HarnessError  # noqa: E402,F401

import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
warnings.filterwarnings("ignore", category=DeprecationWarning)  # pyatspi's own calls into Atspi
import pyatspi  # noqa: E402
from Xlib import X, Xatom, display as xdisplay, protocol  # noqa: E402

STARTUP = 30.0  # the program's window and accessible tree coming up on a loaded machine
WAIT = 20.0     # anything else: a reaction to input, a count to its end
SCREEN = "1280x1024x24"  # each program run's private display

# The stored form (mainwindow/Unit1.form): places and sizes in the client area.
FORM = {"left": 349, "top": 262, "width": 233, "height": 138}
EDIT = (80, 40, 144, 23)
LABEL = (11, 40, 65, 20)
BUTTON = (64, 88, 104, 25)


def wait_for(what, probe, timeout=WAIT, interval=0.01):
    """Polls probe() until it returns something true; returns that, or fails saying what for. An
    error raised by probe() counts as a miss (an object may vanish while it is read)."""
    return e2ecore.until(probe, timeout, what, interval=interval, tolerate=(Exception,))


def walk(accessible):
    """The accessible and everything below it, depth first."""
    yield accessible
    for child in accessible:
        if child is not None:
            yield from walk(child)


def text_of(accessible):
    """The whole text in one call (to the end: -1), so that a text changing meanwhile comes whole,
    as it was before or after the change. (Its length first and then that many characters cut a
    count that grew a digit in between: "122" of "1223".)"""
    return accessible.queryText().getText(0, -1)


def whole_text(accessible):
    """The accessible's whole text in one call, as a screen reader asks for it."""
    return text_of(accessible)


def extents(accessible, coords=pyatspi.WINDOW_COORDS):
    box = accessible.queryComponent().getExtents(coords)
    return (box.x, box.y, box.width, box.height)


def relation_targets(accessible, relation):
    for entry in accessible.getRelationSet():
        if entry.getRelationType() == relation:
            return [entry.getTarget(i) for i in range(entry.getNTargets())]
    return []


def focused(accessible):
    return accessible.getState().contains(pyatspi.STATE_FOCUSED)


class Session:
    """One Xvfb display and one run of the program in it. `env`: more of the program's environment;
    `xresources`: the display's X resources (what xrdb loads, "Xft.dpi: 144" say), set before
    the program starts."""

    def __init__(self, name, program=None, args=(), preexec_fn=None, env=None, xresources=None):
        self.name = name
        self.program = program or os.environ["POTOKI_BIN"]
        self.artifacts = Path(os.environ.get("E2E_ARTIFACTS", "e2e-artifacts"))
        self.artifacts.mkdir(parents=True, exist_ok=True)
        self.server, self.display_name = e2ecore.start_xvfb(SCREEN)
        os.environ["DISPLAY"] = self.display_name
        self.x = xdisplay.Display(self.display_name)
        if xresources:
            # As xrdb: the root window's RESOURCE_MANAGER (it stays, the server runs with -noreset).
            root = self.x.screen().root
            root.change_property(self.x.intern_atom("RESOURCE_MANAGER"), Xatom.STRING, 8,
                                 "".join(f"{line}\n" for line in xresources).encode())
            self.x.sync()
        self.log = open(self.artifacts / f"{name}.log", "wb")  # afresh for this run
        extra, env = env, dict(os.environ, DISPLAY=self.display_name, LC_ALL="C.UTF-8", GTK_THEME="Adwaita")
        env.update(extra or {})
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("NO_AT_BRIDGE", None)
        self.log.close()
        self.started = e2ecore.Process([self.program, *args], "the program", self.artifacts / f"{name}.log", env=env,
                                       preexec_fn=preexec_fn)
        self.process = self.started.proc
        self.pid = self.process.pid
        self._app = None

    # --- Ending ------------------------------------------------------------------------------

    def close(self):
        self.started.kill()
        self.x.close()
        e2ecore.stop(self.server)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is not None:
            self.screenshot("failure")
        self.close()

    def wait_exit(self, timeout=WAIT):
        return self.started.wait_exit(timeout, f"the program did not end within {timeout:.0f} s")

    # --- The X side --------------------------------------------------------------------------

    def toplevels(self):
        """The program's mapped top-level X windows (there is no window manager: root's children)."""
        pid_atom = self.x.intern_atom("_NET_WM_PID")
        found = []
        for window in self.x.screen().root.query_tree().children:
            prop = window.get_full_property(pid_atom, Xatom.CARDINAL)
            if prop and prop.value[0] == self.pid and window.get_attributes().map_state == X.IsViewable:
                found.append(window)
        return found

    def window_named(self, title, timeout=STARTUP):
        name_atom = self.x.intern_atom("_NET_WM_NAME")
        utf8 = self.x.intern_atom("UTF8_STRING")

        def find():
            for window in self.toplevels():
                prop = window.get_full_property(name_atom, utf8)
                if prop and prop.value.decode() == title:
                    return window
            return None
        return wait_for(f"a window titled {title!r}", find, timeout)

    def geometry(self, window):
        g = window.get_geometry()
        origin = window.translate_coords(self.x.screen().root, 0, 0)
        return (-origin.x, -origin.y, g.width, g.height)

    def send_close(self, window):
        """What a window manager sends for its close button: a WM_DELETE_WINDOW ClientMessage."""
        protocols = self.x.intern_atom("WM_PROTOCOLS")
        delete = self.x.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=0)
        self.x.flush()

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], check=True,
                       env=dict(os.environ, DISPLAY=self.display_name))

    def click(self, accessible):
        """A real click in the middle of an accessible object."""
        x, y, width, height = extents(accessible, pyatspi.DESKTOP_COORDS)
        # No --sync: it waits for the pointer to move, forever where it is there already. The
        # server takes the move and the click in the order sent.
        self.xdotool("mousemove", x + width // 2, y + height // 2, "click", 1)

    def screenshot(self, what):
        path = self.artifacts / f"{self.name}-{what}.png"
        subprocess.run(["import", "-display", self.display_name, "-window", "root", str(path)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        return path

    # --- The accessible side -----------------------------------------------------------------

    def app(self, timeout=STARTUP):
        if self._app is None:
            def find():
                if self.process.poll() is not None:
                    raise self.started.ended_error("its accessible application showed")
                for app in pyatspi.Registry.getDesktop(0):
                    if app is not None and app.get_process_id() == self.pid:
                        return app
                return None
            self._app = wait_for("the program's accessible application", find, timeout, interval=0.05)
        return self._app

    def find(self, role, name=None, timeout=WAIT, under=None):
        """The first accessible of `role` (or one of the roles in a tuple; and `name`) in the
        program, waited for."""
        roles = role if isinstance(role, tuple) else (role,)

        def look():
            for accessible in walk(under or self.app()):
                if accessible.getRole() in roles and (name is None or accessible.name == name):
                    return accessible
            return None
        return wait_for(f"a {' or '.join(str(r) for r in roles)} {name or ''}".rstrip(), look, timeout)

    def main_window(self):
        """The frame and its three controls: (frame, box, label, button), once all are there."""
        frame = self.find(pyatspi.ROLE_FRAME, "Потоки", STARTUP)
        box = self.find(pyatspi.ROLE_TEXT, under=frame)
        label = self.find(pyatspi.ROLE_LABEL, "Результат", under=frame)
        button = self.find(pyatspi.ROLE_PUSH_BUTTON, "Старт потока", under=frame)
        return frame, box, label, button

    # --- The process -------------------------------------------------------------------------

    def workers(self):
        """The program's threads besides the main thread that bear its name: GLib and GTK name
        theirs (gmain, gdbus, pool-...), a worker keeps the name it was started with."""
        own = Path(f"/proc/{self.pid}/comm").read_text()
        count = 0
        for task in os.listdir(f"/proc/{self.pid}/task"):
            try:
                if int(task) != self.pid and Path(f"/proc/{self.pid}/task/{task}/comm").read_text() == own:
                    count += 1
            except OSError:
                pass  # it ended while we looked
        return count


class Counting:
    """Reads the result box while workers count: every distinct value seen, in order."""

    def __init__(self, box):
        self.box = box
        self.seen = []

    def read(self):
        value = text_of(self.box)
        if not self.seen or self.seen[-1] != value:
            self.seen.append(value)
        return value

    def until(self, value, timeout=WAIT, also=None):
        def probe():
            current = self.read()
            if also:
                also()
            return current == value
        wait_for(f"the box to read {value!r} (last read {self.seen[-1:]})", probe, timeout, interval=0.002)


def main():
    """unittest's main, for `test_<script>.py [Class]` as CTest runs it. Why a test was skipped goes
    to its output and to E2E_PROGRESS (scripts/test.sh lists it), and the exit code is SKIP_CODE."""
    e2ecore.finish(unittest.main(verbosity=2, warnings=False, exit=False).result)  # keeps the filter above


class ThreadLimit:
    """Makes the system refuse the program new threads, and lets it have them again.

    As root, RLIMIT_NPROC is not enforced (root has CAP_SYS_RESOURCE), so the program is put
    into a cgroup of its own whose pids.max is the number of tasks it has (the pids controller, of
    cgroup v1 or v2, wherever this machine mounts it writable). As any other user, RLIMIT_NPROC
    (prlimit on the running program) is set to the number of tasks the user has now: that counts
    every process of the user, so another program of the user starting threads meanwhile could
    take the one allowed later. `unavailable` says why neither can be done (the test skips).
    """

    def __init__(self, pid):
        self.pid = pid
        self.cgroup = None
        self.unavailable = None
        if os.geteuid() == 0:
            self.unavailable = self._make_cgroup()
        elif not hasattr(__import__("resource"), "prlimit"):
            self.unavailable = "resource.prlimit is missing"

    @staticmethod
    def _pids_root():
        for line in Path("/proc/self/mountinfo").read_text().splitlines():
            fields = line.split()
            mount, kind = fields[4], fields[fields.index("-") + 1]
            options = fields[-1].split(",")
            if kind == "cgroup" and "pids" in options:
                return Path(mount), "v1"
            if kind == "cgroup2" and "pids" in (Path(mount) / "cgroup.controllers").read_text().split():
                return Path(mount), "v2"
        return None, None

    def _make_cgroup(self):
        root, version = self._pids_root()
        if root is None:
            return "running as root, and no pids cgroup controller is mounted"
        own = next((line.split(":", 2)[2] for line in Path("/proc/self/cgroup").read_text().splitlines()
                    if (version == "v1" and "pids" in line.split(":", 2)[1].split(",")) or
                    (version == "v2" and line.startswith("0::"))), "/")
        group = root / own.lstrip("/") / f"potoki-e2e-{self.pid}"
        try:
            group.mkdir()
            (group / "cgroup.procs").write_text(str(self.pid))
        except OSError as error:
            if group.exists():
                group.rmdir()
            return f"running as root, and no cgroup of the pids controller can be made ({error})"
        self.cgroup = group
        return None

    def tasks(self):
        if self.cgroup:
            return int((self.cgroup / "pids.current").read_text())
        uid = os.getuid()
        count = 0
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.stat(f"/proc/{entry}").st_uid == uid:
                        count += len(os.listdir(f"/proc/{entry}/task"))
                except OSError:
                    pass
        return count

    def allow(self, more):
        """The program may have `more` threads beyond those that exist now."""
        limit = self.tasks() + more
        if self.cgroup:
            (self.cgroup / "pids.max").write_text(str(limit))
        else:
            import resource
            resource.prlimit(self.pid, resource.RLIMIT_NPROC, (limit, limit))

    def remove(self):
        if not self.cgroup:
            return
        parent = self.cgroup.parent / "cgroup.procs"
        for task in (self.cgroup / "cgroup.procs").read_text().split():
            try:
                parent.write_text(task)
            except OSError:
                pass  # it has ended
        wait_for("the test cgroup to empty", lambda: not (self.cgroup / "cgroup.procs").read_text().strip())
        wait_for("the test cgroup to go", lambda: self._rmdir())

    def _rmdir(self):
        try:
            self.cgroup.rmdir()
            return True
        except OSError:
            return False


class TextListener:
    """An assistive technology listening to text changes while the program runs: at_listener.py
    --each in a process of its own (its own connection to the accessibility bus, as a screen
    reader has). `heard` holds every text-changed event heard so far, in order, as dicts with
    "kind" ("insert" or "delete"), "role" (the source's role name) and "text"."""

    def __init__(self):
        import threading
        script = Path(__file__).resolve().parent / "at_listener.py"
        self.process = subprocess.Popen([sys.executable, str(script), "--each"], stdout=subprocess.PIPE,
                                        text=True, encoding="utf-8")
        if self.process.stdout.readline().strip() != "ready":
            self.close()
            raise HarnessError("the text-changed listener did not start")
        self.heard = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        import json
        for line in self.process.stdout:
            self.heard.append(json.loads(line))

    def texts(self, kind, role="text"):
        """The texts of the events of `kind` heard from sources of `role`, in order."""
        return [event["text"] for event in list(self.heard) if event["kind"] == kind and event["role"] == role]

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def weston_missing():
    """Why the program cannot be run on Wayland here (None where it can): Weston is missing."""
    import shutil
    if shutil.which("weston") is None:
        return "weston is not installed (scripts/deps.sh installs it)"
    return None


class WaylandSession(Session):
    """The program on Wayland: a private headless Weston (no seat, so no real input: clicks go
    through AT-SPI's actions) in a runtime directory of its own, and one run of the program on it
    with GDK's Wayland back end. The accessible side is Session's; the X side is not there."""

    SOCKET = "potoki-e2e"

    def __init__(self, name, program=None, args=(), config=None):
        """config: the text of a weston.ini for the compositor (by default it reads none)."""
        import tempfile
        self.name = name
        self.program = program or os.environ["POTOKI_BIN"]
        self.artifacts = Path(os.environ.get("E2E_ARTIFACTS", "e2e-artifacts"))
        self.artifacts.mkdir(parents=True, exist_ok=True)
        self.runtime = Path(tempfile.mkdtemp(prefix="potoki-wayland-"))  # mode 0700, as Wayland wants it
        (self.artifacts / f"{name}.log").write_bytes(b"")  # afresh for this run
        self.compositor_log = open(self.artifacts / f"{name}-weston.log", "wb")
        self.started = self.process = None
        env = dict(os.environ, XDG_RUNTIME_DIR=str(self.runtime))
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        if config is None:
            settings = "--no-config"
        else:
            (self.runtime / "weston.ini").write_text(config)
            settings = f"--config={self.runtime / 'weston.ini'}"
        # --debug and the pixman renderer: what weston-screenshooter needs to take a picture.
        self.server = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", f"--socket={self.SOCKET}", "--debug",
             settings], env=env, stdout=self.compositor_log, stderr=self.compositor_log)
        socket = self.runtime / self.SOCKET

        def listening():
            if self.server.poll() is not None:
                raise HarnessError(f"weston ended (exit code {self.server.returncode}); see {self.compositor_log.name}")
            return socket.exists()
        try:
            wait_for("weston's socket", listening, STARTUP)
        except BaseException:
            self.close()
            raise
        env = dict(env, WAYLAND_DISPLAY=self.SOCKET, GDK_BACKEND="wayland", LC_ALL="C.UTF-8", GTK_THEME="Adwaita")
        env.pop("NO_AT_BRIDGE", None)
        self.env = env
        self.started = e2ecore.Process([self.program, *args], "the program", self.artifacts / f"{name}.log", env=env)
        self.process = self.started.proc
        self.pid = self.process.pid
        self._app = None

    def close(self):
        import shutil
        if self.started is not None:
            self.started.kill()
        e2ecore.stop(self.server)
        self.compositor_log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)

    def screenshot(self, what):
        """The compositor's whole output (weston-screenshooter writes it into the working
        directory as wayland-screenshot-<time>.png)."""
        import shutil
        import tempfile
        path = self.artifacts / f"{self.name}-{what}.png"
        with tempfile.TemporaryDirectory() as directory:
            try:
                subprocess.run(["weston-screenshooter"], cwd=directory, env=self.env, timeout=WAIT,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            except (OSError, subprocess.TimeoutExpired):
                return None
            for shot in Path(directory).glob("*.png"):
                shutil.move(shot, path)
                return path
        return None

    def press(self, accessible):
        """A click through the accessible's first action ("click"), where there is no pointer."""
        action = accessible.queryAction()
        if action.nActions < 1 or action.getName(0) != "click":
            raise HarnessError(f"{accessible.getRoleName()} {accessible.name!r} has no click action")
        action.doAction(0)
