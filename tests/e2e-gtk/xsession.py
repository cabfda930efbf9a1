#!/usr/bin/python3
"""Runs a command in a private desktop session, ended after it:

    xsession.py [--no-display] [--] command [args...]

The command gets a session bus of its own (dbus-run-session; GTK's accessibility bus is started
through it and ends with it), a runtime directory of its own (XDG_RUNTIME_DIR, a temporary one:
the accessibility bus puts its socket there, which tests running side by side would otherwise
share) and, unless --no-display, an Xvfb display of its own. Display numbers are Xvfb's choice
(-displayfd). The command's exit code is this script's. tests/gtk and tests/e2e-gtk run their
tests through it (their CMakeLists.txt); the end-to-end harness starts a display per program run
itself, with start_xvfb.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e-core"))
import e2ecore  # noqa: E402

SCREEN = "1280x1024x24"
# dbus-daemon without its complaint, as root in a container, that it may not raise its limit of
# open files (see there).
BUS_DAEMON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "session-bus.sh")


def start_xvfb():
    """Starts Xvfb on a free display (the shared core's, tests/e2e-core); returns (process, ":N")."""
    return e2ecore.start_xvfb(SCREEN, die_with_parent=False)


def main(argv):
    display = True
    if argv and argv[0] == "--no-display":
        display, argv = False, argv[1:]
    if argv and argv[0] == "--":
        argv = argv[1:]
    if not argv:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    runtime = tempfile.mkdtemp(prefix="potoki-session-")  # mode 0700, as the directory must be
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    server = None
    try:
        if display:
            server, env["DISPLAY"] = start_xvfb()
        return subprocess.call(["dbus-run-session", f"--dbus-daemon={BUS_DAEMON}", "--", *argv], env=env)
    finally:
        if server:
            e2ecore.stop(server)
        shutil.rmtree(runtime, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
