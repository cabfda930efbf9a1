#!/usr/bin/python3
"""The native program's command line, as a user types it: --help and --version, GTK's own options,
a wrong argument, no display."""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import STARTUP, main, wait_for
import xsession
from Xlib import X, Xatom, display as xdisplay

PROGRAM = os.environ["POTOKI_BIN"]
VERSION = os.environ["POTOKI_VERSION"]
APP_ID = os.environ["POTOKI_APP_ID"]


def unserved_display():
    """A display number no X server serves (no socket, no lock)."""
    number = 4000 + os.getpid() % 1000
    while Path(f"/tmp/.X11-unix/X{number}").exists() or Path(f"/tmp/.X{number}-lock").exists():
        number += 1
    return f":{number}"


def run(args, env_changes=None, timeout=STARTUP):
    """Runs the program to its end in an empty working directory, with no display unless
    env_changes gives one; returns (exit code, stdout, stderr, files left in the directory)."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(LC_ALL="C.UTF-8", **(env_changes or {}))
    with tempfile.TemporaryDirectory(prefix="potoki-cmdline-") as cwd:
        done = subprocess.run([PROGRAM, *args], env=env, cwd=cwd, capture_output=True, text=True, timeout=timeout)
        return done.returncode, done.stdout, done.stderr, os.listdir(cwd)


class HelpAndVersion(unittest.TestCase):
    """--help and --version print on standard output and end with 0, with no display needed."""

    def test_version(self):
        for option in ("--version", "-V"):
            with self.subTest(option):
                self.assertEqual(run([option])[:3], (0, f"potoki {VERSION}\n", ""))

    def test_help(self):
        cases = [  # option, what the text must show
            ("--help", ["Usage:", "potoki [OPTION", "--version", "--display=DISPLAY", "--help-gtk",
                        "worker threads that count"]),
            ("-h", ["Usage:", "--version"]),
            ("--help-gtk", ["--class=CLASS", "--name=NAME"]),
            ("--help-all", ["--version", "--class=CLASS"]),
        ]
        for option, shown in cases:
            with self.subTest(option):
                code, out, err, _ = run([option])
                self.assertEqual((code, err), (0, ""))
                for text in shown:
                    self.assertIn(text, out)


class WrongArguments(unittest.TestCase):
    """An option the program does not know, or an argument it does not take: one line on standard
    error, naming it, and exit code 2."""

    def test_wrong_arguments(self):
        cases = [  # arguments, what the line names
            (["--bogus"], "--bogus"),
            (["-x"], "-x"),
            (["--display"], "--display"),  # its value missing
            (["file.txt"], "file.txt"),
            (["--version", "extra"], "extra"),
        ]
        for args, named in cases:
            with self.subTest(args=args):
                code, out, err, _ = run(args)
                self.assertEqual(code, 2, err)
                self.assertEqual(out, "")
                lines = err.splitlines()
                self.assertEqual(len(lines), 1, err)
                self.assertTrue(lines[0].startswith("potoki: "), err)
                self.assertIn(named, lines[0])


class NoDisplay(unittest.TestCase):
    """Where no display opens: one line on standard error that says so, exit code 1, no crash (no
    signal, no core file)."""

    def test_no_display(self):
        unserved = unserved_display()
        cases = [  # what, arguments, environment, what the line names
            ("none named", [], {}, "none is named"),
            ("DISPLAY not served", [], {"DISPLAY": unserved}, f"DISPLAY={unserved}"),
            ("--display not served", [f"--display={unserved}"], {}, unserved),
        ]
        for what, args, env, named in cases:
            with self.subTest(what):
                code, out, err, left = run(args, env)
                self.assertEqual(code, 1, err)
                self.assertEqual(out, "")
                self.assertEqual(left, [])
                lines = err.splitlines()
                self.assertEqual(len(lines), 1, err)
                self.assertTrue(lines[0].startswith("potoki: cannot open the display"), err)
                self.assertIn(named, lines[0])


class DisplayOption(unittest.TestCase):
    """GTK's options reach GTK: --display opens the window on the display it names (DISPLAY names
    one nobody serves); the window is named after the application id, or as --class and --name
    say."""

    def window_on(self, x, pid, title="Потоки"):
        pid_atom, name_atom = x.intern_atom("_NET_WM_PID"), x.intern_atom("_NET_WM_NAME")
        utf8 = x.intern_atom("UTF8_STRING")

        def find():
            for window in x.screen().root.query_tree().children:
                owner = window.get_full_property(pid_atom, Xatom.CARDINAL)
                name = window.get_full_property(name_atom, utf8)
                if (owner and owner.value[0] == pid and name and name.value.decode() == title and
                        window.get_attributes().map_state == X.IsViewable):
                    return window
            return None
        return wait_for(f"a window titled {title!r} on the display --display named", find, STARTUP)

    def test_display_and_class(self):
        cases = [  # extra arguments, WM_CLASS (instance, class)
            ([], (APP_ID, APP_ID)),
            (["--class=Counter", "--name=counter"], ("counter", "Counter")),
        ]
        server, name = xsession.start_xvfb()
        x = xdisplay.Display(name)
        try:
            for extra, wm_class in cases:
                with self.subTest(extra=extra):
                    env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
                    env.update(DISPLAY=unserved_display(), LC_ALL="C.UTF-8")
                    program = subprocess.Popen([PROGRAM, f"--display={name}", *extra], env=env,
                                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                    try:
                        window = self.window_on(x, program.pid)
                        self.assertEqual(tuple(window.get_wm_class()), wm_class)
                    finally:
                        program.kill()
                        output = program.communicate()[0]
                    self.assertNotIn(b"cannot open", output)
        finally:
            x.close()
            server.terminate()
            server.wait()


if __name__ == "__main__":
    main()
