"""Runs handover_bench.exe and adds what its own CPU figure leaves out.

Under Wine a good part of the work of a message, an event or a window's repaint is done by
other processes: the Wine server of the prefix and the X server. The bench frames each timed run
with "@mark begin|end CASE RUN WALL CPU" lines on stdout; at each one this script reads the CPU
time (user + system) of those two processes from /proc, and at the end prints, per case, the
medians of what they used during the runs next to the bench's own process time.

The end line may add "key=value" fields (what the run counted), and "@stat CASE RUN key=value..."
lines add more to a run already ended; "@info key=value..." lines describe the whole process.

"@xinput click X Y NOW" and "@xinput key KEY NOW" ask for real input through the X server, sent
with xdotool as the end-to-end tests send it (the pointer is first moved to X, Y, untimed, unless
it is there already). NOW is
the program's performance counter in seconds; under Wine that counter is the host's
CLOCK_MONOTONIC_RAW, so the time the input was sent (click_sent, key_sent, taken on that clock
just before xdotool starts) goes into the next run's record, with clock_offset (the host's clock
at reading the line less NOW: the pipe's delay, if the clocks are one).

With BENCH_PERF_CPUS=LIST in the environment (bench/rounds.sh sets it to the processors the
session is held to), each run also counts, with `perf stat -a -C LIST`, every context switch,
migration and page fault on those processors while it runs (perf_switches, perf_migrations,
perf_faults): how many thread switches a run took, whoever made them, on processors nobody else
uses.

Usage: outside_cpu.py --prefix DIR [--xserver PID] [--record FILE --round N] -- COMMAND...
       outside_cpu.py --prefix DIR --find-wineserver
With --record, every run is appended to FILE as one JSON object per line (its wall and CPU times,
the two servers' CPU, what it counted, the @info fields, the round, and begin_s and end_s: the
host's CLOCK_MONOTONIC at its two mark lines, to set it beside bench/speed_probe's figures) and no table is printed:
scripts/bench.sh runs one process per case and round and makes the tables from that file
(bench/report.py). --find-wineserver prints the process id of the prefix's Wine server.
Everything else the command prints passes through unchanged. Python 3 standard library only.
"""

import argparse
import json
import os
import statistics
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User + system time of process `pid` (all its threads), or None when it is gone."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    # After the command name: state is field 3, utime 14 and stime 15 (1-based, in the whole line).
    return (int(fields[11]) + int(fields[12])) / TICKS


def find_wineserver(prefix):
    """The Wine server of `prefix`: it works in /tmp/.wine-UID/server-DEV-INODE of the prefix."""
    st = os.stat(prefix)
    name = f"server-{st.st_dev:x}-{st.st_ino:x}"
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if Path(os.readlink(entry / "cwd")).name == name:
                return int(entry.name)
        except OSError:
            continue
    return None


def start_perf(cpus):
    """A `perf stat` over processors `cpus` until stop_perf(), or None where perf cannot run."""
    try:
        out = tempfile.NamedTemporaryFile("r", suffix=".perf", delete=False)
        proc = subprocess.Popen(["perf", "stat", "-a", "-C", cpus, "-x", ",", "-o", out.name,
                                 "-e", "context-switches,cpu-migrations,page-faults"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except OSError:
        return None
    time.sleep(0.05)  # its counters open before the run goes on
    return proc, out.name


def stop_perf(started):
    """{"perf_switches": N, ...} of a perf stat that start_perf() began."""
    if not started:
        return {}
    proc, name = started
    proc.send_signal(signal.SIGINT)
    proc.wait()
    names = {"context-switches": "perf_switches", "cpu-migrations": "perf_migrations", "page-faults": "perf_faults"}
    counted = {}
    for line in Path(name).read_text().splitlines():
        parts = line.split(",")
        if len(parts) > 2 and parts[2] in names and parts[0].strip().isdigit():
            counted[names[parts[2]]] = int(parts[0])
    os.unlink(name)
    return counted


def host_clock():
    return time.clock_gettime(time.CLOCK_MONOTONIC_RAW)


def send_input(words, pending):
    """Sends the input an "@xinput" line asks for; notes when into `pending`."""
    kind, args, now = words[1], words[2:-1], float(words[-1])
    pending["clock_offset"] = round(host_clock() - now, 6)
    if kind == "click":
        # mousemove --sync waits for the pointer to move: forever (xdotool gives up after seconds)
        # when it is there already, as after the run before.
        where = subprocess.run(["xdotool", "getmouselocation", "--shell"], check=False, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, text=True).stdout
        place = dict(line.split("=", 1) for line in where.split() if "=" in line)
        if [place.get("X"), place.get("Y")] != args[:2]:
            subprocess.run(["xdotool", "mousemove", "--sync", *args], check=False, stdin=subprocess.DEVNULL)
        pending["click_sent"] = host_clock()
        subprocess.run(["xdotool", "click", "1"], check=False, stdin=subprocess.DEVNULL)
    elif kind == "key":
        pending["key_sent"] = host_clock()
        subprocess.run(["xdotool", "key", *args], check=False, stdin=subprocess.DEVNULL)


def fields(words):
    """{"key": value} of "key=value" words, numbers as numbers."""
    result = {}
    for word in words:
        key, _, value = word.partition("=")
        try:
            result[key] = int(value, 0) if value.lower().startswith("0x") else float(value)
        except ValueError:
            result[key] = value
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--xserver", type=int, default=None)
    parser.add_argument("--record", default=None)
    parser.add_argument("--round", type=int, default=None)
    parser.add_argument("--find-wineserver", action="store_true")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.find_wineserver:
        pid = find_wineserver(args.prefix)
        if pid is None:
            return 1
        print(pid)
        return 0
    command = args.command[1:] if args.command[:1] == ["--"] else args.command

    wineserver = None
    begun = {}
    started = {}  # the host's CLOCK_MONOTONIC at each run's begin line (its record: begin_s, end_s)
    perf_cpus = os.environ.get("BENCH_PERF_CPUS")
    counting = None  # the perf stat of the run going on
    runs = {}  # case -> list of (wall, process cpu, wineserver cpu, x cpu)
    order = []
    records = []  # with --record: one dict per run, in the order they ended
    info = {}
    pending = {}  # what the input sent during the current run noted
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, text=True, errors="replace")
    for line in proc.stdout:
        words = line.split()
        if words[:1] == ["@info"]:
            info.update(fields(words[1:]))
        if words[:1] == ["@stat"] and len(words) >= 3:
            for record in records:
                if record["case"] == words[1] and record["run"] == int(words[2]):
                    record.update(fields(words[3:]))
        if words[:1] == ["@xinput"] and len(words) >= 3:
            send_input(words, pending)
            continue
        if words[:1] != ["@mark"]:
            sys.stdout.write(line)
            sys.stdout.flush()
            continue
        if wineserver is None:
            wineserver = find_wineserver(args.prefix)
        now = (cpu_seconds(wineserver) if wineserver else None,
               cpu_seconds(args.xserver) if args.xserver else None)
        what, case, run, wall, cpu = words[1:6]
        if what == "begin":
            begun[(case, run)] = now
            started[(case, run)] = time.monotonic()
            if perf_cpus:
                counting = start_perf(perf_cpus)
            continue
        counted = stop_perf(counting)
        counting = None
        start = begun.pop((case, run), (None, None))
        span = {"begin_s": round(started.pop((case, run), 0.0), 3), "end_s": round(time.monotonic(), 3)}
        used = [b - a if a is not None and b is not None else None for a, b in zip(start, now)]
        if case not in runs:
            runs[case] = []
            order.append(case)
        runs[case].append((float(wall), float(cpu), used[0], used[1]))
        server_cpu, x_cpu = (None if u is None else round(u, 3) for u in used)
        records.append({"case": case, "run": int(run), "round": args.round, "wall": float(wall),
                        "cpu": float(cpu), "wineserver_cpu": server_cpu, "xserver_cpu": x_cpu,
                        **fields(words[6:]), **pending, **span, **counted})
        pending = {}
    code = proc.wait()

    if args.record:
        with open(args.record, "a", encoding="utf-8") as out:
            for record in records:
                out.write(json.dumps({**record, **info, "exit_code": code}) + "\n")
        return code
    if runs:
        def median(values):
            values = [v for v in values if v is not None]
            return statistics.median(values) if values else None

        def show(value):
            return "n/a" if value is None else f"{value:.2f}"

        print("\nCPU outside the bench process during its runs (medians; Wine server of the prefix, X server):\n")
        print("| case | wall s | bench process CPU s | Wine server CPU s | X server CPU s | all three / wall |")
        print("| --- | ---: | ---: | ---: | ---: | ---: |")
        for case in order:
            rows = runs[case]
            wall = median([r[0] for r in rows])
            own = median([r[1] for r in rows])
            server = median([r[2] for r in rows])
            xcpu = median([r[3] for r in rows])
            total = median([(r[1] + (r[2] or 0) + (r[3] or 0)) / r[0] for r in rows if r[0] > 0])
            print(f"| {case} | {show(wall)} | {show(own)} | {show(server)} | {show(xcpu)} | {show(total)} |")
        if wineserver is None:
            print("\n(The Wine server of the prefix was not found; its column is empty.)")
        if args.xserver is None:
            print("\n(The X server is not one this script started; its column is empty.)")
    return code


if __name__ == "__main__":
    sys.exit(main())
