"""The tables of a benchmark session of scripts/bench.sh, from what its runs recorded.

scripts/bench.sh runs every case as a process of its own, in rounds: the bare floor
(bare_floor.exe) first, then the program's cases (handover_bench.exe), so that every ratio is
made of runs that ran side by side. Each process's runs were appended by outside_cpu.py --record
as JSON lines: wall and CPU time of the bench process, the CPU the Wine server and the X server
used meanwhile, what the run counted, and which processors the process could use.

Usage: report.py --records FILE [--native FILE] [--cpus N] [--cpu-list LIST] [--machine TEXT]
  --cpus N      the session was held to N processors (0: all); picks the limit of the first target
  --cpu-list    the processors, as taskset was given them (shown)
  --native      bench/native's output, for the native hand-over against the bare ping-pong
Prints Markdown. Python 3 standard library only.
"""

import argparse
import json
import re
import statistics
import sys

COUNT = 65535  # values per worker and run

WHAT = {
    "bare": "bare floor: a process of its own, plain Win32, main thread alone: SetWindowTextW",
    "bareOwnDC": "bare floor, the edit a superclass with CS_OWNDC",
    "bareShown": "bare floor, the box shown every 25 ms as the program's loop does",
    "floor": "in-process floor: handover_bench's main thread alone (second reference)",
    "floorPaint": "in-process floor + UpdateWindow after every write",
    "peerA": "worker: SendMessageW(WM_SETTEXT)",
    "peerB": "worker: PostMessage + event wait; UpdateWindow",
    "ours1": "MyThread, 1 worker",
    "ours4": "MyThread, 4 workers at once",
    "ours16": "MyThread, 16 workers at once (+ latency probe)",
    "oursEmpty": "hand-over of an empty step, 1 worker, event loop",
    "oursBusy": "hand-over of a 200 us busy step, 1 worker, event loop",
    "pingpong": "two threads, WaitOnAddress/WakeByAddressAll flips",
}
ORDER = list(WHAT)
WORKERS = {"ours4": 4, "ours16": 16}
FLOOR = "bare"


def workers(case):
    return WORKERS.get(case, 1)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(value, digits=2):
    return "n/a" if value is None else f"{value:.{digits}f}"


def total_cpu(run):
    """CPU of the bench process, the Wine server and the X server during the run."""
    return run["cpu"] + (run.get("wineserver_cpu") or 0) + (run.get("xserver_cpu") or 0)


def load(path):
    runs = []
    with open(path, encoding="utf-8") as records:
        for line in records:
            if line.strip():
                runs.append(json.loads(line))
    return runs


def by_case(runs):
    cases = {}
    for run in runs:
        cases.setdefault(run["case"], []).append(run)
    return dict(sorted(cases.items(), key=lambda kv: ORDER.index(kv[0]) if kv[0] in ORDER else len(ORDER)))


def paired(cases, case, value, floor_case=FLOOR):
    """Per round: value(run of `case`) / (workers x value(the floor's run of that round))."""
    floors = {run["round"]: run for run in cases.get(floor_case, [])}
    ratios = []
    for run in cases.get(case, []):
        floor = floors.get(run["round"])
        if floor and value(floor) > 0:
            ratios.append((run["round"], value(run) / (workers(case) * value(floor))))
    return ratios


def spread(ratios):
    values = [r for _, r in ratios]
    if not values:
        return None, ""
    return median(values), f"{min(values):.3f}..{max(values):.3f}"


def case_table(cases):
    print("| case | what | runs | wall s (median) | wall s (min..max) | us per value | program CPU s | "
          "Wine server CPU s | X server CPU s | all three CPU s | all three / floor's |")
    print("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for case, runs in cases.items():
        walls = [r["wall"] for r in runs]
        wall = median(walls)
        cpu_ratio, _ = spread(paired(cases, case, total_cpu))
        print(f"| {case} | {WHAT.get(case, '')} | {len(runs)} | {fmt(wall)} | {min(walls):.2f}..{max(walls):.2f} | "
              f"{wall * 1e6 / (workers(case) * COUNT):.1f} | {fmt(median([r['cpu'] for r in runs]))} | "
              f"{fmt(median([r.get('wineserver_cpu') for r in runs]))} | "
              f"{fmt(median([r.get('xserver_cpu') for r in runs]))} | {fmt(median([total_cpu(r) for r in runs]))} | "
              f"{fmt(cpu_ratio, 3)} |")
    print("\n\"all three / floor's\": CPU of program + Wine server + X server per value against the bare floor's of "
          "the same round (median of the rounds).")


def rounds_table(cases):
    others = [c for c in cases if c != FLOOR]
    if FLOOR not in cases or not others:
        return
    print(f"\n| round | {FLOOR} s | " + " | ".join(f"{c} s" for c in others) + " | " +
          " | ".join(f"{c} / ({workers(c)} x {FLOOR})" if workers(c) > 1 else f"{c} / {FLOOR}" for c in others) + " |")
    print("| ---: " * (2 + 2 * len(others)) + "|")
    rounds = sorted({r["round"] for runs in cases.values() for r in runs})
    for number in rounds:
        def wall(case):
            found = [r["wall"] for r in cases[case] if r["round"] == number]
            return found[0] if found else None
        floor = wall(FLOOR)
        cells = [fmt(floor)] + [fmt(wall(c)) if wall(c) else "" for c in others]
        for c in others:
            w = wall(c)
            cells.append(fmt(w / (workers(c) * floor), 3) if w and floor else "")
        print(f"| {number} | " + " | ".join(cells) + " |")


def per_second(runs, key):
    return median([r.get(key, 0) / r["wall"] for r in runs if r["wall"] > 0 and key in r])


def native_ratio(path):
    """(hand-over / ping-pong, hand-over us, ping-pong us) from bench/native's closing lines."""
    if not path:
        return None, None, None
    try:
        text = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return None, None, None
    rows = dict(re.findall(r"^\| (\S+) \| ([0-9.]+) \| [0-9.]+ \|$", text, re.M))
    ratio = re.search(r"event loop / bare ping-pong: ([0-9.]+)", text)
    loop, ping = rows.get("HandOver/loop"), rows.get("PingPong")
    return (float(ratio.group(1)) if ratio else None, float(loop) if loop else None, float(ping) if ping else None)


def first_limit(cpus):
    # With fewer processors than threads that want one, the Wine server, the X server and the
    # worker take turns with the main thread: the limit widens with every processor less.
    return {1: 1.25, 2: 1.10}.get(cpus, 1.05)


def target_table(cases, cpus, native):
    print("\n| target | measured (median of rounds) | rounds' range | limit | met |")
    print("| --- | ---: | ---: | ---: | --- |")

    def row(what, measured, limit, at_least=False, digits=3, extent=""):
        if measured is None:
            print(f"| {what} | not measured | | | |")
            return
        met = measured >= limit if at_least else measured <= limit
        print(f"| {what} | {measured:.{digits}f} | {extent} | {'>=' if at_least else '<='} {limit:.{digits}f} | "
              f"{'yes' if met else '**no**'} |")

    wall = lambda r: r["wall"]  # noqa: E731
    measured, extent = spread(paired(cases, "ours1", wall))
    row("ours, 1 worker / bare floor", measured, first_limit(cpus), extent=extent)
    measured, extent = spread(paired(cases, "ours16", wall))
    row("ours, 16 workers / (16 x bare floor)", measured, 1.10, extent=extent)
    ours16 = cases.get("ours16", [])
    p99 = [r["latency_p99_ms"] for r in ours16 if "latency_p99_ms" in r]
    row("message round trip p99, 16 workers (ms; worst run)", max(p99) if p99 else None, 50.0, digits=1,
        extent=f"{min(p99):.1f}..{max(p99):.1f}" if p99 else "")
    row("box repainted per second, 16 workers", per_second(ours16, "paints") if ours16 else None, 30.0,
        at_least=True, digits=1)
    measured, extent = spread(paired(cases, "ours1", total_cpu))
    row("ours, 1 worker: CPU of program + Wine server + X server / bare floor's", measured, 1.10, extent=extent)
    ratio, loop, ping = native
    row("native hand-over / bare ping-pong (bench/native, same processors)", ratio, 1.5, digits=2,
        extent=f"{loop:.2f} us / {ping:.2f} us" if loop and ping else "")

    references = [
        ("ours, 1 worker / in-process floor", paired(cases, "ours1", wall, floor_case="floor")),
        ("ours, 4 workers / (4 x bare floor)", paired(cases, "ours4", wall)),
        ("in-process floor / bare floor", paired(cases, "floor", wall)),
        ("bare floor with CS_OWNDC / bare floor", paired(cases, "bareOwnDC", wall)),
        ("bare floor showing the box / bare floor", paired(cases, "bareShown", wall)),
        ("ours, 1 worker / bare floor showing the box", paired(cases, "ours1", wall, "bareShown")),
        ("peer A / bare floor", paired(cases, "peerA", wall)),
        ("peer B / bare floor", paired(cases, "peerB", wall)),
    ]
    references = [(what, *spread(ratios)) for what, ratios in references if ratios]
    if references:
        print("\nReferences (no limit):\n")
        print("| ratio | median of rounds | rounds' range |")
        print("| --- | ---: | ---: |")
        for what, measured, extent in references:
            print(f"| {what} | {measured:.3f} | {extent} |")
    if ours16:
        samples = sum(int(r.get("latency_samples", 0)) for r in ours16)
        timeouts = sum(int(r.get("latency_timeouts", 0)) for r in ours16)
        medians = [r["latency_median_ms"] for r in ours16 if "latency_median_ms" in r]
        worst = [r["latency_max_ms"] for r in ours16 if "latency_max_ms" in r]
        if medians:
            print(f"\nMessage round trip to the main window while 16 workers count (SendMessageTimeout WM_NULL from a "
                  f"helper thread; {len(ours16)} run{'s' if len(ours16) != 1 else ''}, {samples} samples, {timeouts} timed out): median "
                  f"{median(medians):.2f} ms, p99 per run {', '.join(f'{v:.2f}' for v in p99)} ms, "
                  f"max {max(worst):.2f} ms.")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--records", required=True)
    parser.add_argument("--native", default=None)
    parser.add_argument("--cpus", type=int, default=0)
    parser.add_argument("--cpu-list", default="")
    parser.add_argument("--machine", default="")
    args = parser.parse_args()

    runs = load(args.records)
    if not runs:
        print("No runs were recorded.")
        return 1
    cases = by_case(runs)
    rounds = sorted({r["round"] for r in runs})
    masks = sorted({f"{r['affinity']:#x}" for r in runs if isinstance(r.get("affinity"), int)})
    seen = sorted({int(r["processors"]) for r in runs if "processors" in r})
    held = f"processors {args.cpu_list} (taskset, --cpus {args.cpus})" if args.cpus else "all processors"
    print(f"\n## Hand-over benchmark under Wine: {len(rounds)} round{'s' if len(rounds) != 1 else ''}, {held}\n")
    if args.machine:
        print(f"{args.machine}\n")
    print(f"Each round runs every case once, each as a process of its own, the bare floor first; every ratio "
          f"divides runs of the same round. Windows' view inside the processes: affinity mask "
          f"{', '.join(masks) or 'n/a'} (GetProcessAffinityMask), {', '.join(map(str, seen)) or 'n/a'} processors "
          f"(GetSystemInfo). Each worker writes 1..{COUNT}; the keyboard focus is on the start button unless "
          f"--focus box was given.\n")
    failed = sorted({(r["case"], r["round"]) for r in runs if r.get("exit_code")})
    if failed:
        print("Runs whose process ended with an error: " + ", ".join(f"{c} (round {n})" for c, n in failed) + "\n")
    case_table(cases)
    rounds_table(cases)
    target_table(cases, args.cpus, native_ratio(args.native))
    return 0


if __name__ == "__main__":
    sys.exit(main())
