"""End-to-end test harness: Windows programs under Wine in a private Xvfb display.

A Session owns one Xvfb server, the Wine server of its Wine prefix and every process started in
it; closing the session ends all of them (``wineserver -k``), whatever state the test left. Under
CTest each session runs in a fresh light copy of the test prefix of its own (E2E_PREFIX_COPY), so
that sessions run side by side, each with its own display and Wine server.
Windows are observed through probe.exe (see probe/probe.cpp), which runs in the same prefix and
answers in JSON; keyboard and mouse input goes through xdotool, the way a user's arrives.

Errors, waiting, the private display and process control are the shared core's
(tests/e2e-core/e2ecore.py); the Wine driver of the table of behaviours (driver.py) stands on
this Session. Python 3 standard library only. Paths come from the environment set by tests/e2e/CMakeLists.txt:
  E2E_PREFIX     the Wine prefix, prepared by scripts/wine-prefix.sh DIR --xvfb
  E2E_PREFIX_COPY  optional: where the session makes its own copy of E2E_PREFIX and runs in it
                 (scripts/wine-prefix.sh DIR --copy-of E2E_PREFIX); made afresh at each start
  E2E_PROBE      probe.exe (fontspy.dll beside it)
  E2E_ARTIFACTS  where screenshots and program logs go
  POTOKI_EXE     the program; further E2E_* variables name fixture programs
  E2E_BITS       32 or 64: the bitness of the build tree's programs (and of its prefix)
  E2E_TEST       the CTest name of the test, for its progress lines
  E2E_PROGRESS   optional: a file that progress lines are appended to as well, so that a caller
                 (scripts/test.sh) can show them while CTest still holds the test's output
"""

import argparse
import json
import os
import queue
import signal
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e-core"))
import e2ecore  # noqa: E402
from e2ecore import (DIE_WITH_PARENT, PROGRESS_EVERY, SKIP_CODE, E2EError, HarnessError, Heartbeat,  # noqa: E402,F401
                     env_path, progress)

# Window styles (winuser.h).
WS_MAXIMIZEBOX = 0x00010000
WS_MINIMIZEBOX = 0x00020000
WS_THICKFRAME = 0x00040000
WS_SYSMENU = 0x00080000
WS_CAPTION = 0x00C00000
WS_VISIBLE = 0x10000000
WS_CHILD = 0x40000000
WS_POPUP = 0x80000000
WS_TABSTOP = 0x00010000
WS_EX_TOPMOST = 0x00000008
WS_EX_TOOLWINDOW = 0x00000080

# Font constants (wingdi.h).
FW_NORMAL = 400
FW_BOLD = 700
DEFAULT_CHARSET = 1
RUSSIAN_CHARSET = 204
VARIABLE_PITCH = 2
DRAFT_QUALITY = 1

IDOK = 1
IDCANCEL = 2

# Every wait has a deadline; they are generous because a loaded 2-core CI machine is slow, and a
# deadline only decides how long a broken program takes to fail. STARTUP: a program (or the
# first Wine process of a session) coming up; WAIT: anything else, such as a reaction to input.
STARTUP = 60.0
REMOTE_STEP = 20.0  # the probe waits this long for each thread it runs in the program
WAIT = 15.0
# The whole of one test script; CTest's own timeout (tests/e2e/CMakeLists.txt) is longer still, so
# that the harness can clean up and report before CTest kills it.
SCRIPT_DEADLINE = int(os.environ.get("E2E_SCRIPT_DEADLINE", "240"))

WINE_ENV = {
    "WINEDEBUG": "-all",
    "WINEDLLOVERRIDES": "mscoree,mshtml=",
    # The same keyboard and text handling on every machine, whatever the caller's locale.
    "LC_ALL": "C.UTF-8",
}


_live_sessions = set()


_ANY = object()


def poll(get, expected=_ANY, timeout=WAIT, interval=0.02, what="condition"):
    """Calls get() until it returns `expected` or, without one, anything true; returns that. If
    the deadline passes first, fails the test naming `what` and the last value seen."""
    return e2ecore.until(get, timeout, what, e2ecore.ANY if expected is _ANY else expected, interval)


class ProbeError(HarnessError):
    pass


class Probe:
    """probe.exe in serve mode: one command per line in, one JSON answer per line out."""

    def __init__(self, session):
        self._session = session
        self._proc = session.spawn([session.wine, str(session.probe_exe), "serve"], "probe",
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self._answers = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._lock = threading.Lock()
        self._lost = None  # set when an answer did not come: later answers would be out of step
        self.call("ping", deadline=STARTUP)  # the first Wine process of a session starts slowly

    def _read(self):
        for line in self._proc.stdout:
            self._answers.put(line)
        self._answers.put(None)

    def call(self, command, deadline=WAIT, what=None, **args):
        """Runs one probe command; returns its answer (a dict) or raises ProbeError. `deadline`
        (seconds) bounds the wait for the answer; probe-side waits take timeout=MS. `what` says
        what a long wait is for, in its progress lines."""
        words = [command] + [f"{key}={urllib.parse.quote(str(value), safe='')}" for key, value in args.items()]
        with self._lock:
            if self._lost:
                raise ProbeError(f"probe.exe is out of step since {self._lost!r} got no answer")
            if self._proc.poll() is not None:
                raise ProbeError(f"probe.exe has ended (exit code {self._proc.returncode})")
            self._proc.stdin.write((" ".join(words) + "\n").encode())
            self._proc.stdin.flush()
            line = self._answer(command, what or f"probe.exe's answer to {command}", deadline)
        if line is None:
            raise ProbeError(f"probe.exe ended while answering {command!r}")
        answer = json.loads(line.decode("utf-8"))
        if not answer.get("ok"):
            raise ProbeError(f"probe {command} {args}: {answer.get('error')}")
        return answer

    def _answer(self, command, what, deadline):
        end = time.monotonic() + deadline
        beat = Heartbeat(what)
        while True:
            try:
                return self._answers.get(timeout=max(0.0, min(PROGRESS_EVERY, end - time.monotonic())))
            except queue.Empty:
                if time.monotonic() >= end:
                    self._lost = command
                    raise ProbeError(f"probe.exe did not answer {command!r} within {deadline:.0f} s") from None
                beat()

    # Waiting inside the probe: `timeout` is in seconds here, milliseconds on the probe's side.
    def wait_window(self, timeout=STARTUP, **query):
        """Waits for a visible top-level window; query: class_, title, pid."""
        if "class_" in query:
            query["class"] = query.pop("class_")
        return self.call("wait-window", deadline=timeout + WAIT, timeout=int(timeout * 1000), **query)["window"]

    def describe(self, hwnd):
        return self.call("describe", hwnd=hwnd)["window"]

    def windows(self, **query):
        return self.call("windows", **query)["windows"]

    def fonts(self, hwnd):
        """The fonts of a window and its children, read inside the program: the probe runs three
        threads there one after the other (load its spy, read, unload), waiting up to
        REMOTE_STEP seconds for each. A thread that did not finish says nothing about the program
        (whose windows are asked with a timeout of their own): that read is tried once more."""
        def read():
            return self.call("fonts", deadline=3 * REMOTE_STEP + WAIT, what="the fonts read inside the program",
                             hwnd=hwnd)
        try:
            return read()
        except ProbeError as error:
            if "remote thread did not finish" not in str(error):
                raise
            return read()

    def focus(self, hwnd):
        return self.call("focus", hwnd=hwnd)

    def text(self, hwnd):
        return self.call("text", hwnd=hwnd)["text"]

    def post(self, hwnd, msg):
        self.call("post", hwnd=hwnd, msg=msg)

    def send(self, hwnd, msg, timeout=WAIT):
        """Sends `msg` (click or close) and waits until the window has handled it."""
        self.call("send", deadline=timeout + WAIT, hwnd=hwnd, msg=msg, timeout=int(timeout * 1000))

    def wait_dialog(self, timeout=STARTUP, **query):
        return self.call("wait-dialog", deadline=timeout + WAIT, timeout=int(timeout * 1000), **query)["dialog"]

    def dialog(self, hwnd):
        return self.call("dialog", hwnd=hwnd)["dialog"]

    def press(self, dialog_hwnd, button_id):
        self.call("press", hwnd=dialog_hwnd, id=button_id)

    def wait_gone(self, hwnd, timeout=WAIT):
        self.call("wait-gone", deadline=timeout + WAIT, timeout=int(timeout * 1000), hwnd=hwnd)

    def close_box(self, hwnd):
        point = self.call("close-box", hwnd=hwnd)["point"]
        return point["x"], point["y"]

    def watch(self, hwnd, timeout=WAIT, **until):
        """Reads the window's text over and over, keeping every change, until one of `until`
        holds (until=TEXT, contains=TEXT, above=N, below=N) or `timeout` (seconds) passes; button=HWND
        also counts the samples in which that button was disabled. Returns the probe's answer:
        texts (the changes, the first text included), reached, samples, ms, worst_us and
        button_disabled."""
        words = {"until": "to be", "contains": "to contain", "above": "to go above", "below": "to go below"}
        goal = " or ".join(f"{words[key]} {value}" for key, value in until.items() if key in words)
        return self.call("watch", deadline=timeout + WAIT,
                         what=f"the window's text {goal or 'to change'} (watched for at most {timeout:.0f} s)",
                         hwnd=hwnd, timeout=int(timeout * 1000), **until)["watch"]

    def responsive(self, hwnd, duration, timeout=2.0):
        """For `duration` seconds, sends the window WM_NULL and WM_GETTEXT, each allowed
        `timeout`; returns messages, timeouts, worst_us, mean_us."""
        return self.call("responsive", deadline=duration + timeout + WAIT,
                         what=f"the window's answers to messages for {duration:.0f} s", hwnd=hwnd,
                         duration=int(duration * 1000), timeout=int(timeout * 1000))["responsive"]

    def click_button(self, hwnd, count=1, together=False, timeout=WAIT):
        """Presses a button `count` times by sent BM_CLICKs, one after the other as each is
        handled (together: all sent at once); stops early if its program shows a message box.
        `timeout` bounds the wait for each next click to be handled. Returns the answer: clicks
        (handled), pending (sent, not yet handled) and dialog (the box's hwnd, or None)."""
        return self.call("click", deadline=count * timeout + WAIT, what=f"{count} clicks on the button to be handled",
                         hwnd=hwnd, count=count,
                         together=int(together), timeout=int(timeout * 1000))["click"]

    def thread_limit(self, stack, most):
        """How many threads with a stack reservation of `stack` bytes a process of the probe's
        bitness gets under this Wine, trying up to `most`: (threads, CreateThread's error code,
        or None if `most` were had)."""
        answer = self.call("thread-limit", deadline=STARTUP, what=f"the probe to start up to {most} threads",
                           stack=stack, max=most)["limit"]
        return answer["threads"], answer["error"]

    def record_typing(self, hwnd):
        """From now on the window's program records the characters the window takes (see
        probe/fontspy.h); once per program."""
        self.call("record-typing", deadline=STARTUP, hwnd=hwnd)

    def typing(self, hwnd):
        """The typing record: chars (taken so far), typed (those characters) and text_after (the
        window's text right after the last one). Sends the program no message."""
        return self.call("typing", hwnd=hwnd)

    def stats(self, pid):
        """The process's thread count, handle count and memory: pagefile_bytes, working_set_bytes
        and private_bytes (GetProcessMemoryInfo; Wine reports private_bytes as 0), and the private
        address space committed_bytes and reserved_bytes (from VirtualQueryEx)."""
        return self.call("stats", pid=pid)["stats"]

    def close(self):
        try:
            self._proc.stdin.close()  # end of input: the probe exits
            self._proc.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self._proc.kill()
            self._proc.wait()
        self._reader.join(timeout=10)
        self._proc.stdout.close()


class Program:
    """A Windows program started in a session. `proc` is the Linux process of the Wine loader,
    whose exit code is the Windows process's exit code."""

    def __init__(self, session, exe, name, args=()):
        self.session = session
        self.exe = Path(exe)
        self.name = name
        # The session's log for `name` may hold earlier programs' output too: this one's follows.
        self.process = session.spawn([session.wine, str(self.exe), *args], name, process=True)
        self.log = self.process.log
        self.proc = self.process.proc

    def running(self):
        return self.proc.poll() is None

    def _wait_for(self, what, ask, timeout):
        """Asks the probe in short rounds, so that a program that ends first fails at once."""
        deadline = time.monotonic() + timeout
        beat = Heartbeat(f"{self.name} to show {what}")
        while True:
            beat()
            try:
                return ask(min(1.0, max(0.05, deadline - time.monotonic())))
            except ProbeError as error:
                if "timeout" not in str(error):
                    raise
            if not self.running():
                raise self.process.ended_error(f"it showed {what}")
            if time.monotonic() >= deadline:
                raise E2EError(f"{self.name} showed no {what} within {timeout:.0f} s", details=self.process.tail())

    def wait_window(self, timeout=STARTUP, **query):
        """Waits for a visible top-level window (query: class_, title, pid) while the program runs."""
        return self._wait_for(f"window {query}", lambda t: self.session.probe.wait_window(timeout=t, **query), timeout)

    def wait_dialog(self, timeout=STARTUP, **query):
        """Waits for a message box (query: pid) while the program runs."""
        return self._wait_for("message box", lambda t: self.session.probe.wait_dialog(timeout=t, **query), timeout)

    def wait_exit(self, timeout=WAIT):
        """Waits for the process to end; returns its exit code, or fails the test."""
        return self.process.wait_exit(timeout, f"{self.name} still running {timeout:.0f} s after it was asked to end")

    def kill(self):
        if self.running():
            self.proc.kill()
            self.proc.wait()

    def output(self):
        """What the program (and Wine on its behalf) wrote to stdout and stderr so far."""
        return self.process.output()


def start_xvfb(log, screen="1024x768x24"):
    """Starts a private Xvfb server with one screen of that size and depth, its output to the
    open file `log`; returns (its process, its display name) once it accepts connections."""
    return e2ecore.start_xvfb(screen, log=log)


class Session:
    """One private X display plus the Wine server of the test prefix, for one test script. Without
    `prefix`, the prefix is E2E_PREFIX, or a copy of it at E2E_PREFIX_COPY if that is set. With
    `arial_narrow` the copy replaces "Arial Narrow" by that face instead of the prefix's, or with
    "none" by nothing, as a user's own prefix."""

    def __init__(self, name, prefix=None, probe_exe=None, artifacts=None, screen="1024x768", dpi=None,
                 arial_narrow=None):
        self.name = name
        self.screen = screen  # the display's size, WIDTHxHEIGHT
        self.dpi = dpi  # the screen's DPI in the session's copy of the prefix (None: the prefix's)
        self.arial_narrow = arial_narrow
        copy = None if prefix else os.environ.get("E2E_PREFIX_COPY")
        if copy and dpi:
            copy = f"{copy}-dpi{dpi}"
        if copy and arial_narrow:
            copy = f"{copy}-narrow-{arial_narrow.replace(' ', '')}"
        elif arial_narrow:
            raise HarnessError("a prefix with another font replacement is made as a copy: set E2E_PREFIX_COPY")
        self.base = Path(prefix or env_path("E2E_PREFIX")).resolve()  # Wine wants it absolute
        self.prefix = Path(copy).resolve() if copy else self.base
        self.probe_exe = Path(probe_exe or env_path("E2E_PROBE")).resolve()
        self.artifacts = Path(artifacts or env_path("E2E_ARTIFACTS")).resolve()
        self.artifacts.mkdir(parents=True, exist_ok=True)
        self.wine = os.environ.get("E2E_WINE", "wine")
        self.display = None
        self._xvfb = None
        self._spawned = []
        self._logs = []
        self._probe = None
        _live_sessions.add(self)
        if not (self.base / "system.reg").exists():
            raise HarnessError(f"{self.base} is no Wine prefix; prepare it with scripts/wine-prefix.sh --xvfb")

    # ---- life cycle ------------------------------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def start(self):
        if self.prefix != self.base:
            self._copy_prefix()
        self._wineserver("-k")  # nothing left over from an earlier test may answer our probe
        self._start_xvfb()

    def _copy_prefix(self):
        """Makes the session's prefix afresh as a copy of the test prefix (its own Wine server)."""
        script = Path(__file__).resolve().parents[2] / "scripts" / "wine-prefix.sh"
        options = ([f"--dpi={self.dpi}"] if self.dpi else []) + ([f"--arial-narrow={self.arial_narrow}"] if self.arial_narrow else [])
        done = subprocess.run([str(script), str(self.prefix), "--copy-of", str(self.base)] + options, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=STARTUP, check=False)
        if done.returncode != 0:
            raise HarnessError(f"copying the Wine prefix {self.base} failed: {done.stdout.decode(errors='replace')}")

    def _start_xvfb(self):
        log = open(self.artifacts / f"{self.name}.xvfb.log", "wb")
        self._logs.append(log)
        self._xvfb, self.display = start_xvfb(log, f"{self.screen}x24")
        # A second, Russian group in the keymap before Wine reads it: xdotool then types Cyrillic
        # with keys that exist. (Without it xdotool rebinds a spare key for every such letter,
        # and under load Wine reads some of those presses with a stale binding.)
        subprocess.run(["setxkbmap", "-display", self.display, "-layout", "us,ru"], env=self.env(), check=True,
                       timeout=WAIT, stdin=subprocess.DEVNULL)

    def close(self):
        """Ends everything the session started. Safe to call more than once."""
        if self._probe:
            self._probe.close()
            self._probe = None
        for started in self._spawned:
            if started.running():
                started.proc.kill()
        self._wineserver("-k")
        for started in self._spawned:
            started.kill()
        self._spawned.clear()
        if self._xvfb:
            self._xvfb.terminate()
            try:
                self._xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._xvfb.kill()
                self._xvfb.wait()
            self._xvfb = None
        for log in self._logs:
            log.close()
        self._logs.clear()
        _live_sessions.discard(self)

    def _wineserver(self, flag):
        env = self.env()
        try:
            subprocess.run(["wineserver", flag], env=env, timeout=STARTUP, check=False,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if flag == "-k":
                subprocess.run(["wineserver", "-w"], env=env, timeout=STARTUP, check=False,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"wineserver {flag} hung") from None

    # ---- processes -------------------------------------------------------------------------------

    def env(self):
        env = dict(os.environ)
        env.update(WINE_ENV)
        env["WINEPREFIX"] = str(self.prefix)
        if self.display:
            env["DISPLAY"] = self.display
        else:
            env.pop("DISPLAY", None)
        return env

    def log_path(self, name):
        return self.artifacts / f"{self.name}.{name}.log"

    def spawn(self, argv, name, stdin=subprocess.DEVNULL, stdout=None, process=False):
        """Starts a process in the session; its output goes to <artifacts>/<session>.<name>.log.
        Returns its Popen, or with `process` its e2ecore.Process."""
        started = e2ecore.Process(argv, name, self.log_path(name), env=self.env(), stdin=stdin, stdout=stdout)
        self._spawned.append(started)
        return started if process else started.proc

    @property
    def probe(self):
        if self._probe is None:
            self._probe = Probe(self)
        return self._probe

    def launch(self, exe, name=None, args=()):
        return Program(self, exe, name or Path(exe).stem, args)

    # ---- input and pictures ----------------------------------------------------------------------

    def xdotool(self, *args):
        """Real input through the X server (XTEST), as from a keyboard and a mouse."""
        subprocess.run(["xdotool", *map(str, args)], env=self.env(), check=True, timeout=WAIT,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    def press_keys(self, *keys):
        self.xdotool("key", "--clearmodifiers", *keys)

    def type_text(self, text):
        self.xdotool("type", "--delay", "20", text)

    def pointer(self):
        """Where the mouse pointer is: (x, y)."""
        out = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=self.env(), check=True, timeout=WAIT,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE).stdout.decode()
        place = dict(line.split("=", 1) for line in out.split())
        return int(place["X"]), int(place["Y"])

    def click(self, x, y, repeat=1, delay_ms=100):
        """Moves the mouse to (x, y) and clicks the left button `repeat` times, `delay_ms` apart."""
        # mousemove --sync waits for the pointer to move, forever if it is there already.
        move = ["mousemove", "--sync", x, y] if self.pointer() != (x, y) else []
        self.xdotool(*move, "click", "--repeat", repeat, "--delay", delay_ms, "1")

    def click_centre(self, window, repeat=1, delay_ms=100):
        left, top, width, height = window["screen"]
        self.click(left + width // 2, top + height // 2, repeat, delay_ms)

    def screenshot(self, path, rect=None):
        """Saves the screen, or the part [left, top, width, height] of it, as a PNG."""
        argv = ["import", "-display", self.display, "-window", "root"]
        if rect:
            left, top, width, height = rect
            argv += ["-crop", f"{width}x{height}+{left}+{top}", "+repage"]
        subprocess.run(argv + [str(path)], env=self.env(), check=True, timeout=WAIT,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return Path(path)


# ---- unittest glue ----------------------------------------------------------------------------------


def close_sessions(sessions):
    """Ends every session of `sessions` (a dict, emptied), each after a picture of its last screen."""
    ended = list(sessions.values())
    sessions.clear()
    for session in ended:
        try:
            if session.display:
                session.screenshot(session.artifacts / f"{session.name}.last.png")
        except (OSError, subprocess.SubprocessError):
            pass
        session.close()


class SessionTest(unittest.TestCase):
    """A test class whose methods share one Session (its Xvfb and Wine server)."""

    session = None

    @classmethod
    def setUpClass(cls):
        cls.session = Session(cls.__name__)
        # A class cleanup runs even when setUpClass fails further on (tearDownClass would not).
        cls.addClassCleanup(cls._end_session)
        cls.session.start()

    @classmethod
    def _end_session(cls):
        session, cls.session = cls.session, None
        if session.display:
            try:
                # The last picture of the screen: what the test left, for when it failed.
                session.screenshot(session.artifacts / f"{cls.__name__}.last.png")
            except (subprocess.SubprocessError, OSError):
                pass
        session.close()

    def wait_for(self, condition, what, timeout=WAIT):
        return poll(condition, timeout=timeout, what=what)

    def wait_equal(self, get, expected, what, timeout=WAIT):
        return poll(get, expected, timeout=timeout, what=what)


def _abandon(signum, frame):
    """A hung test (or CTest giving up on it): end everything the sessions started, then exit."""
    reason = f"ran longer than {SCRIPT_DEADLINE} s" if signum == signal.SIGALRM else "was terminated"
    print(f"\nFAIL: the test script {reason}; cleaning up", flush=True)
    for session in list(_live_sessions):
        try:
            session.close()
        except Exception as error:  # keep cleaning the others
            print(f"cleanup: {error}", flush=True)
    os._exit(1)


def main():
    """Runs the unittest classes of the calling script under an overall deadline. Exit code 0 if
    every test passed, SKIP_CODE if none failed but some were skipped, 1 otherwise."""
    signal.signal(signal.SIGALRM, _abandon)
    signal.signal(signal.SIGTERM, _abandon)
    signal.alarm(SCRIPT_DEADLINE)
    e2ecore.finish(unittest.main(module="__main__", verbosity=2, exit=False).result)


# ---- running a program for a look (scripts/run.sh without a display) ----------------------------


def show(argv=None):
    """Starts a program in a private Xvfb display, waits for its window, saves a screenshot of it
    and ends the program again. Prints where the picture is; the exit code is the program's."""
    parser = argparse.ArgumentParser(description=show.__doc__)
    parser.add_argument("exe")
    parser.add_argument("--title", required=True, help="the title of the window to wait for")
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--logs", required=True, help="folder for the logs")
    parser.add_argument("--screenshot", required=True, help="PNG file to write")
    parser.add_argument("--screen", default="1024x768", help="the display's size, WIDTHxHEIGHT")
    parser.add_argument("--counting", action="store_true",
                        help="click the window's button first and shoot while its box shows a count on its way to 65535")
    args = parser.parse_args(argv)
    with Session("run", prefix=args.prefix, probe_exe=args.probe, artifacts=args.logs, screen=args.screen) as session:
        program = session.launch(args.exe)
        try:
            window = program.wait_window(title=args.title)
            if args.counting:
                children = {child["class"]: child["hwnd"] for child in window["children"]}
                session.probe.click_button(children["Button"])
                # The count climbs to 65535 in 10-20 s; the picture shows it well on its way.
                mid_count = lambda text: text.isdigit() and 10000 <= int(text) < 65535  # noqa: E731
                poll(lambda: mid_count(session.probe.text(children["Edit"])), timeout=STARTUP,
                     what="the box to show a count below 65535")
        except AssertionError as error:
            print(f"{error}; logs in {args.logs}")
            return 1
        picture = session.screenshot(Path(args.screenshot).resolve(), window["screen"])
        print(f"Screenshot of the window \"{args.title}\": {picture}")
        session.probe.post(window["hwnd"], "close")
        code = program.wait_exit()
        print(f"{Path(args.exe).name} closed, exit code {code}")
        return code


if __name__ == "__main__":
    raise SystemExit(show())
