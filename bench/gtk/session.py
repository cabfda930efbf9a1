#!/usr/bin/python3
"""Runs the GTK benchmark cases in rounds, each run a process of its own, in the current display
and session bus (scripts/bench-gtk.sh starts a private Xvfb and session for it, held to the
chosen processors), and appends one JSON line per run to --out. A case named NAME+at is NAME
with an assistive technology listening to text changes (tests/e2e-gtk/at_listener.py, started
before the click); its record holds what that heard.

    session.py --bin BUILD_DIR --out FILE [--runs N] [--cases LIST] [--cpus TEXT]

Every case is a window like the program's whose button "Старт потока" is clicked for real
(xdotool), once per worker. What the program does inside is read by the probe (probe.h): in the
GTK programs a library loaded with LD_PRELOAD in front of gtk_entry_set_text
(set_text_probe.so), in the Qt peer the same probe compiled in. It reports the first "1" and the
last "65535" written into the box, with the writes, paints and processor time between them. At
each of the two, this script reads the processor time of the X server and of the session's
buses (the session bus, the accessibility bus and its registry, all the processes the session
started besides this script's own) from /proc (schedstat: nanoseconds on a processor).
"""

import argparse
import json
import os
import select
import signal
import subprocess
import sys
import time

CASES = {
    # name: (program under the build tree, arguments, workers, GTK program)
    "write": ("bench/gtk/gtk_floor", ["write"], 1, True),
    "sleep": ("bench/gtk/gtk_floor", ["sleep"], 1, True),
    "watch": ("bench/gtk/gtk_floor", ["watch"], 1, True),
    "watch2": ("bench/gtk/gtk_floor", ["watch2"], 1, True),
    "ours1": ("potoki", [], 1, True),
    "ours16": ("potoki", [], 16, True),
    "qt1": ("bench/gtk/qt_peer", [], 1, False),
}
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LISTENING = "+at"  # a case name's suffix: the case with at_listener.py listening to text changes
DEFAULT_CASES = "write,sleep,watch,watch2,ours1,ours16,qt1"
# The button's middle on the screen: the window at 349,262 (no window manager: no frame), the
# button at 64,88, 104x25 in it.
BUTTON = (349 + 64 + 52, 262 + 88 + 12)
CLICK_GAP_MS = 30  # between the clicks of several workers: no double click is meant
PING_MS = 20  # --ping: how often the box's text is asked for through AT-SPI while it counts


class Pinger:
    """Asks the GTK program for its box's text through AT-SPI: a D-Bus call that the program's
    main thread answers from its main loop, the way a screen reader's questions reach it. The
    time of each answer is the main thread's round trip (on Windows the bench sends WM_NULL)."""

    def __init__(self, pid):
        import pyatspi  # the system's Python has it (python3-pyatspi)
        self.text, deadline = None, time.monotonic() + 10
        while self.text is None and time.monotonic() < deadline:
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.get_process_id() == pid:
                    found = pyatspi.findDescendant(app, lambda a: a.getRole() == pyatspi.ROLE_TEXT)
                    if found is not None:
                        self.text = found.queryText()
            if self.text is None:
                time.sleep(0.1)
        if self.text is None:
            raise RuntimeError("the program's box is not on the accessibility bus")
        self.times = []

    def read(self):
        return self.text.getText(0, -1)

    def ping(self):
        start = monotonic_ns()
        self.read()
        self.times.append(monotonic_ns() - start)

    def summary(self):
        times = sorted(self.times)
        if not times:
            return {}
        at = lambda q: times[min(len(times) - 1, int(q * len(times)))]
        return {"pings": len(times), "ping_p50_ns": at(0.5), "ping_p99_ns": at(0.99), "ping_max_ns": times[-1]}


def monotonic_ns():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC)


def children():
    """pid -> list of child pids, from /proc."""
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        tree.setdefault(int(fields[1]), []).append(int(entry))
    return tree


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as name:
            return name.read().strip()
    except OSError:
        return "?"


def cpu_ns(pid):
    """Nanoseconds the process's live threads have been on a processor."""
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/schedstat") as stat:
                    total += int(stat.read().split()[0])
            except OSError:
                pass
    except OSError:
        pass
    return total


BUS_PROGRAMS = {"dbus-daemon", "at-spi-bus-laun", "at-spi2-registr"}  # /proc's comm: 15 characters


def others():
    """The X server's pids and the session's bus processes' pids. The buses are the processes of
    BUS_PROGRAMS with this session's runtime directory: the accessibility bus and its registry are
    started through the session bus, which lets them go (their parent is then init)."""
    tree = children()
    launcher = int(open(f"/proc/{os.getppid()}/stat").read().rsplit(")", 1)[1].split()[1])  # xsession.py
    xvfb = [pid for pid in tree.get(launcher, []) if comm(pid) == "Xvfb"]
    mark = ("XDG_RUNTIME_DIR=" + os.environ["XDG_RUNTIME_DIR"]).encode()
    bus = []
    for pids in tree.values():
        for pid in pids:
            if comm(pid) not in BUS_PROGRAMS:
                continue
            try:
                with open(f"/proc/{pid}/environ", "rb") as environ:
                    if mark in environ.read().split(b"\0"):
                        bus.append(pid)
            except OSError:
                pass
    return xvfb, bus


def sample(xvfb, bus):
    return {"xvfb": sum(cpu_ns(pid) for pid in xvfb), "bus": {pid: cpu_ns(pid) for pid in bus}}


def xdotool(*args, timeout=30):
    return subprocess.run(["xdotool", *map(str, args)], check=True, timeout=timeout,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


def base_case(case):
    """A case named NAME+at is NAME with an assistive technology listening (at_listener.py)."""
    return case.removesuffix(LISTENING)


class Listener:
    """at_listener.py in a process of its own, registered for text-changed events."""

    def __init__(self):
        script = os.path.join(ROOT, "tests", "e2e-gtk", "at_listener.py")
        self.process = subprocess.Popen([sys.executable, script], stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("the text-changed listener did not start")
        time.sleep(0.5)  # the program's accessibility bridge hears of the new listener

    def heard(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            out, _ = self.process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()
            raise RuntimeError("the text-changed listener did not end") from None
        return json.loads(out.strip().splitlines()[-1])

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def run(case, build, probe_library, timeout, ping):
    path, arguments, workers, gtk = CASES[base_case(case)]
    command = [os.path.join(build, path), *arguments]
    read_end, write_end = os.pipe()
    env = dict(os.environ, BENCH_PROBE_FD=str(write_end), BENCH_WORKERS=str(workers))
    if gtk:
        env["LD_PRELOAD"] = probe_library
    shown_env = {key: env[key] for key in ("BENCH_WORKERS", "LD_PRELOAD") if key in env}
    program = subprocess.Popen(command, env=env, pass_fds=(write_end,), stdout=subprocess.DEVNULL)
    os.close(write_end)
    record = {"case": case, "command": " ".join([*(f"{k}={os.path.basename(v) if k == 'LD_PRELOAD' else v}"
                                                    for k, v in shown_env.items()),
                                                  os.path.relpath(command[0], build), *arguments]),
              "workers": workers, "clicks": workers}
    if case != base_case(case):
        record["command"] += " + at_listener.py"
    listener = None
    try:
        xdotool("search", "--sync", "--onlyvisible", "--name", "^Потоки$")
        time.sleep(0.5)  # its first paint and the accessibility bridge's start-up are over
        pinger = Pinger(program.pid) if ping and gtk else None
        if case != base_case(case):
            listener = Listener()
        xvfb, bus = others()
        record["bus_processes"] = sorted({comm(pid) for pid in bus})
        # Not --sync: it waits for a motion event, and there is none where the pointer is there already.
        xdotool("mousemove", *BUTTON)
        click = monotonic_ns()
        if workers == 1:
            xdotool("click", 1)
        else:
            xdotool("click", "--repeat", workers, "--delay", CLICK_GAP_MS, 1)
        lines, buffer, start = {}, b"", None
        deadline = time.monotonic() + timeout
        with os.fdopen(read_end, "rb", buffering=0) as pipe:
            while "last" not in lines:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError(f"{case}: no last value within {timeout} s")
                wait = min(left, PING_MS / 1000) if pinger and start else left
                if not select.select([pipe], [], [], wait)[0]:
                    if pinger and start:
                        pinger.ping()
                    continue
                chunk = pipe.read(4096)
                if not chunk:
                    raise RuntimeError(f"{case}: the program ended (status {program.poll()}) before its last value")
                buffer += chunk
                while b"\n" in buffer:
                    line, buffer = buffer.split(b"\n", 1)
                    word, _, rest = line.decode().partition(" ")
                    lines[word] = rest
                    if word == "first":
                        start = sample(xvfb, bus)
        end = sample(xvfb, bus)
        if listener:
            record["text_changed_heard"] = listener.heard()
        if pinger:
            record.update(pinger.summary())
            time.sleep(0.1)  # past the paint after the last write
            record["box_at_end"] = pinger.read()  # what a screen reader reads there: "65535"
        probe = json.loads(lines["last"])
        record.update(probe)
        record["click_ns"] = click
        record["click_to_last_s"] = (probe["last_ns"] - click) / 1e9
        record["first_to_last_s"] = (probe["last_ns"] - probe["first_ns"]) / 1e9
        record["program_cpu_s"] = (probe["user_us"] + probe["sys_us"]) / 1e6
        record["xvfb_cpu_s"] = (end["xvfb"] - start["xvfb"]) / 1e9
        record["bus_cpu_s"] = sum(end["bus"][pid] - start["bus"].get(pid, 0) for pid in end["bus"]) / 1e9
        record["paints_per_s"] = probe["draws"] / record["first_to_last_s"]
        return record
    finally:
        if listener:
            listener.end()
        if program.poll() is None:
            program.send_signal(signal.SIGTERM)
            try:
                program.wait(5)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("--bin", required=True, help="the gtk preset's build tree")
    parser.add_argument("--out", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cases", default=DEFAULT_CASES)
    parser.add_argument("--cpus", default="all", help="what the session is held to, for the record")
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--ping", action="store_true",
                        help=f"ask the GTK programs for the box's text through AT-SPI every {PING_MS} ms while they count")
    options = parser.parse_args()
    cases = options.cases.split(",")
    for case in cases:
        if base_case(case) not in CASES:
            parser.error(f"unknown case {case}; known: {', '.join(CASES)}")
    probe_library = os.path.abspath(os.path.join(options.bin, "bench/gtk/set_text_probe.so"))
    processors = len(os.sched_getaffinity(0))
    with open(options.out, "a") as out:
        for round_ in range(options.runs):
            # Each round starts one case later, so no case always runs right after the same other.
            order = cases[round_ % len(cases):] + cases[:round_ % len(cases)]
            for case in order:
                try:
                    record = run(case, options.bin, probe_library, options.timeout, options.ping)
                except (RuntimeError, subprocess.SubprocessError) as error:
                    record = {"case": case, "failed": str(error)}
                    print(f"round {round_ + 1} {case:7} failed: {error}", flush=True)
                record.update({"round": round_ + 1, "cpus": options.cpus, "processors": processors,
                               "ping": options.ping})
                out.write(json.dumps(record, ensure_ascii=False) + "\n")
                out.flush()
                if "failed" in record:
                    continue
                print(f"round {round_ + 1} {case:7} {record['click_to_last_s']:8.3f} s  program "
                      f"{record['program_cpu_s']:7.3f} s  X {record['xvfb_cpu_s']:6.3f} s  bus "
                      f"{record['bus_cpu_s']:6.3f} s  {record['paints_per_s']:5.1f} paints/s  p99 "
                      f"{record['period_p99_ns'] / 1e6:7.3f} ms"
                      + (f"  AT-SPI p99 {record['ping_p99_ns'] / 1e6:6.2f} ms ({record['pings']}), box {record['box_at_end']!r}"
                         if "pings" in record else ""), flush=True)


if __name__ == "__main__":
    sys.exit(main())
