"""The core that both end-to-end harnesses stand on (tests/e2e for the Windows program under Wine,
tests/e2e-gtk for the GTK program): one kind of failure, one way to wait, one private X display,
one way to run a process and show what it wrote.

Python 3 standard library only, so that every Python that runs a harness can import it (the
GTK harness runs in the system's Python for pyatspi). A harness puts this folder on sys.path:

    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e-core"))
    import e2ecore
"""

import os
import subprocess
import sys
import time
from pathlib import Path

# ---- failures --------------------------------------------------------------------------------------

_NOTHING = object()


def _shown(value):
    return repr(value) if value is not _NOTHING else None


class E2EError(AssertionError):
    """What an end-to-end test expected and what it saw instead: `what` (the behaviour or the
    step), `expected` and `seen` (either may be missing), `details` (a log's tail, say). An
    AssertionError, so that unittest reports it as a failure of the test."""

    def __init__(self, what, expected=_NOTHING, seen=_NOTHING, details=None):
        self.what = what
        self.expected = None if expected is _NOTHING else expected
        self.seen = None if seen is _NOTHING else seen
        self.details = details
        parts = [what]
        if _shown(expected) is not None:
            parts.append(f"expected {_shown(expected)}")
        if _shown(seen) is not None:
            parts.append(f"seen {_shown(seen)}")
        message = ": ".join(parts[:1]) + (": " + ", ".join(parts[1:]) if parts[1:] else "")
        if details:
            message += "\n" + details.rstrip()
        super().__init__(message)


class HarnessError(E2EError):
    """The harness itself could not do what a test asked (a missing tool, a display that did not
    start): no finding about the program."""

    def __init__(self, what, details=None):
        super().__init__(what, details=details)


def env_path(name):
    """A path that CTest passes in the environment (the program, a fixture, a folder)."""
    value = os.environ.get(name)
    if not value:
        raise HarnessError(f"{name} is not set; run the test through ctest")
    return Path(value)


# ---- progress and waiting --------------------------------------------------------------------------

# A wait longer than this says what it waits for, and again every as long.
PROGRESS_EVERY = 10.0


def progress(line):
    """One line about what the test is doing: to its output and to E2E_PROGRESS, if set (where
    scripts/test.sh shows it while CTest still holds the test's output)."""
    line = f"{os.environ.get('E2E_TEST', Path(sys.argv[0]).stem)}: {line}"
    print(line, flush=True)
    if os.environ.get("E2E_PROGRESS"):
        with open(os.environ["E2E_PROGRESS"], "a", encoding="utf-8") as out:
            out.write(line + "\n")


class Heartbeat:
    """Called over and over during a wait: says every PROGRESS_EVERY seconds what it waits for."""

    def __init__(self, what):
        self.what = what
        self.start = self.next = time.monotonic()
        self.next += PROGRESS_EVERY

    def __call__(self):
        now = time.monotonic()
        if now >= self.next:
            self.next = now + PROGRESS_EVERY
            progress(f"waiting for {self.what} ({now - self.start:.0f} s so far)")


ANY = _NOTHING  # until()'s `expected` when any true value will do


def until(condition, timeout, what, expected=ANY, interval=0.02, tolerate=()):
    """Calls condition() until it returns `expected` or, without one, anything true; returns that.
    An exception of a kind in `tolerate` counts as a miss (an accessible object may vanish while
    it is read). Past `timeout` seconds raises E2EError with `what`, what was expected and the
    last value (or error) seen."""
    deadline = time.monotonic() + timeout
    beat = Heartbeat(what)
    while True:
        try:
            value = condition()
        except tolerate as error:
            value = error
            met = False
        else:
            met = (value == expected) if expected is not ANY else bool(value)
        if met:
            return value
        if time.monotonic() >= deadline:
            raise E2EError(f"timed out after {timeout:.0f} s waiting for {what}",
                           expected if expected is not ANY else _NOTHING, value)
        beat()
        time.sleep(interval)


# ---- processes -------------------------------------------------------------------------------------

# Children get SIGTERM when the test process dies, even by SIGKILL (set at exec by setpriv from
# util-linux: Popen's preexec_fn is not safe once a harness's reader thread runs).
DIE_WITH_PARENT = ["setpriv", "--pdeathsig", "TERM", "--"]

TAIL = 2000  # characters of a process's output shown with a failure


class Process:
    """A process of a test: its standard output and error to the file `log` (appended), or
    stdout to a pipe where stdout=subprocess.PIPE. `wait_exit` gives its exit code and fails
    with what it wrote; `kill` ends it, whatever its state. With die_with_parent (the default)
    it gets SIGTERM when the test process dies."""

    def __init__(self, argv, name, log, env=None, stdin=subprocess.DEVNULL, stdout=None, die_with_parent=True,
                 preexec_fn=None, cwd=None):
        self.name = name
        self.log = Path(log)
        self.log.parent.mkdir(parents=True, exist_ok=True)
        self._log_start = self.log.stat().st_size if self.log.exists() else 0
        self._log_file = open(self.log, "ab")
        prefix = DIE_WITH_PARENT if die_with_parent and preexec_fn is None else []
        try:
            self.proc = subprocess.Popen(prefix + [str(a) for a in argv], env=env, stdin=stdin,
                                         stdout=stdout if stdout else self._log_file, stderr=self._log_file,
                                         preexec_fn=preexec_fn, cwd=cwd)
        except OSError as error:
            self._log_file.close()
            raise HarnessError(f"{name} could not be started ({argv[0]}: {error})") from None
        self.pid = self.proc.pid

    def running(self):
        return self.proc.poll() is None

    @property
    def returncode(self):
        return self.proc.poll()

    def output(self):
        """What the process wrote to its log so far (its standard error, and output unless piped)."""
        self._log_file.flush()
        try:
            with open(self.log, "rb") as log:
                log.seek(self._log_start)
                return log.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def tail(self):
        text = self.output()
        return f"{self.name}'s output ({self.log}):\n{text[-TAIL:]}" if text.strip() else f"{self.name} wrote nothing"

    def wait_exit(self, timeout, what=None):
        """Its exit code once it has ended, at most `timeout` seconds from now; else E2EError
        with its output (the process keeps running: kill() it)."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise E2EError(what or f"{self.name} still running {timeout:.1f} s after it was asked to end",
                           details=self.tail()) from None

    def ended_error(self, what):
        """An E2EError for a process that ended while the test waited for `what`."""
        return E2EError(f"{self.name} ended with exit code {self.proc.returncode} before {what}", details=self.tail())

    def kill(self):
        if self.running():
            self.proc.kill()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        self.close_log()

    def close_log(self):
        if not self._log_file.closed:
            self._log_file.close()


def stop(proc, timeout=10):
    """Terminates a Popen, then kills it if it will not go."""
    if proc.poll() is None:
        proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


# ---- private displays ------------------------------------------------------------------------------

STARTUP = 60.0  # Xvfb coming up on a loaded machine


class Xvfb:
    """A private Xvfb server: one screen of `screen` (WIDTHxHEIGHTxDEPTH), optionally at `dpi`
    (the server's -dpi: the screen's millimetres, not any toolkit's text DPI), its output to the
    open file `log` (default: nowhere). `display` is ":N" once it accepts connections. Xvfb takes
    the first free display number itself (-displayfd), so servers started at the same time never
    race for one. With die_with_parent it ends with the test process."""

    def __init__(self, screen="1280x1024x24", dpi=None, log=None, die_with_parent=True):
        if screen.count("x") == 1:
            screen += "x24"
        read_end, write_end = os.pipe()
        argv = ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"]
        if dpi:
            argv += ["-dpi", str(dpi)]
        sink = log if log is not None else subprocess.DEVNULL
        try:
            self.process = subprocess.Popen((DIE_WITH_PARENT if die_with_parent else []) + argv, pass_fds=(write_end,),
                                            stdin=subprocess.DEVNULL, stdout=sink, stderr=sink)
        except OSError as error:
            os.close(read_end)
            os.close(write_end)
            raise HarnessError(f"Xvfb could not be started ({error}; scripts/deps.sh installs it)") from None
        os.close(write_end)
        where = f"; see {log.name}" if log is not None and hasattr(log, "name") else ""
        number = b""
        deadline = time.monotonic() + STARTUP
        with os.fdopen(read_end, "rb", buffering=0) as pipe:
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline or self.process.poll() is not None:
                    self.process.kill()
                    raise HarnessError("Xvfb did not start" + where)
                chunk = pipe.read(16)
                if not chunk:
                    self.process.kill()
                    raise HarnessError("Xvfb ended before it chose a display" + where)
                number += chunk
        self.display = ":" + number.decode().strip()

    def stop(self):
        stop(self.process)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()


def start_xvfb(screen="1280x1024x24", dpi=None, log=None, die_with_parent=True):
    """Starts an Xvfb (see Xvfb); returns (its process, its display name)."""
    server = Xvfb(screen, dpi, log, die_with_parent)
    return server.process, server.display


# ---- the end of a test script ----------------------------------------------------------------------

# The exit code of a test script none of whose tests failed but some were skipped: CTest reports
# it as skipped (SKIP_RETURN_CODE in the CMakeLists.txt), so that a skip shows in its summary.
SKIP_CODE = 77


def finish(result):
    """Exits after unittest's run: 1 if a test failed or none ran, SKIP_CODE if some were
    skipped (each reason listed by progress()), else 0."""
    for test, reason in result.skipped:
        progress(f"skipped {test.id().split('.', 1)[-1]}: {reason}")
    if not result.wasSuccessful() or result.testsRun == 0:
        raise SystemExit(1)
    raise SystemExit(SKIP_CODE if result.skipped else 0)
