"""The tables of a benchmark session of scripts/bench.sh, from what its runs recorded.

scripts/bench.sh runs every case as a process of its own, in rounds: the bare floor
(bare_floor.exe) first, then the program's cases (handover_bench.exe), so that every ratio is
made of runs that ran side by side. Each process's runs were appended by outside_cpu.py --record
as JSON lines: wall and CPU time of the bench process, the CPU the Wine server and the X server
used meanwhile, what the run counted, and which processors the process could use.

The cases of many workers (ours64, ours256, oursMax) measure a window of counting once all their
workers run: their cost per value is the window's wall time over the values written in it. The
Windows programs' other lines come from the log (--log): "@memory" (memory and handles),
"@startup" (start-up times) and "@series" (one worker's count over time), each under the
"== round N/M: CASE" line bench.sh wrote before the process.

Usage: report.py --records FILE [--native FILE] [--log FILE] [--cpus N] [--cpu-list LIST]
                 [--machine TEXT] [--plot-data DIR]
  --cpus N      the session was held to N processors (0: all); picks the limit of the first target
  --cpu-list    the processors, as taskset was given them (shown)
  --native      bench/native's output, for the native hand-over against the bare ping-pong
  --plot-data   writes the pictures' data there (scale.dat, peers.dat, series.dat) for bench/plots.gp
Prints Markdown. Python 3 standard library only.
"""

import argparse
import json
import os
import re
import statistics
import sys

COUNT = 65535  # values per worker and run

WHAT = {
    "bare": "bare floor: a process of its own, plain Win32, main thread alone: SetWindowTextW",
    "bareOwnDC": "bare floor, the edit a superclass with CS_OWNDC",
    "bareShown": "bare floor, the box shown every 25 ms as the program's loop does",
    "bareWake1": "bare floor waking 1 sleeping thread after each write",
    "bareWake16": "bare floor waking 16 sleeping threads in turn, one after each write",
    "bareWake256": "bare floor waking 256 sleeping threads in turn, one after each write",
    "bareHandSleep": "bare hand-over: a worker hands each value over, address waits only, both sides sleeping",
    "bareHandWatch": "bare hand-over: the same, the main thread watching up to 100 us before it sleeps",
    "bareHandSleepShown": "bareHandSleep, the box shown every 25 ms as the program's loop does (the same work)",
    "bareHandWatchShown": "bareHandWatch, the box shown every 25 ms as the program's loop does (the same work)",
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
    "ours16w": "MyThread, 16 workers: a window of counting",
    "ours64": "MyThread, 64 workers: a window of counting",
    "ours256": "MyThread, 256 workers: a window of counting, real input",
    "oursMax": "MyThread, as many workers as can be had: a window of counting",
}
ORDER = list(WHAT)
WORKERS = {"ours4": 4, "ours16": 16, "ours16w": 16, "ours64": 64, "ours256": 256}
FLOOR = "bare"
# The floors of a blocking hand-over (bare_floor.exe --handover): ours1 is held to the better of
# those that show the box as it counts, as the program does; the two that never show it are the
# hand-over alone, for comparison.
HAND_FLOORS = ("bareHandSleepShown", "bareHandWatchShown")
HAND_FLOORS_UNSHOWN = ("bareHandSleep", "bareHandWatch")
# The scale curve: the program's workers from one to as many as the system gives.
SCALE = ["ours1", "ours4", "ours16", "ours16w", "ours64", "ours256", "oursMax"]


def workers(case, run=None):
    if run is not None and "workers" in run:
        return int(run["workers"])
    return WORKERS.get(case, 1)


def values(case, run):
    """Values written in the timed part of a run: a window's count, else every worker's whole count."""
    return run["values"] if "values" in run else workers(case, run) * COUNT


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


def what(case):
    wake = re.fullmatch(r"bareWake(All)?(Stack)?(\d+)", case)
    if case not in WHAT and wake:
        how = " (WakeByAddressAll)" if wake.group(1) else ""
        where = ", each word on its thread's stack (as a hand-over's signal)" if wake.group(2) else ""
        return f"bare floor waking {wake.group(3)} sleeping threads in turn{how}, one after each write{where}"
    return WHAT.get(case, "")


def order(case):
    if case in ORDER:
        return ORDER.index(case)
    if re.fullmatch(r"bareWake(All)?(Stack)?\d+", case):
        return ORDER.index("bareWake256")
    return len(ORDER)


def by_case(runs):
    cases = {}
    for run in runs:
        cases.setdefault(run["case"], []).append(run)
    return dict(sorted(cases.items(), key=lambda kv: order(kv[0])))


def rounds_of(cases, floor_case):
    """{round: run} of `floor_case`, a case's name or such a dict already."""
    if isinstance(floor_case, dict):
        return floor_case
    return {run["round"]: run for run in cases.get(floor_case, [])}


def better_hand_floor(cases, names=HAND_FLOORS):
    """Of the hand-over floors `names` that ran, the one with the lowest median wall time over the
    rounds (per round the faster of two runs would lean against ours1, which is one run)."""
    medians = {}
    for case in names:
        walls = [run["wall"] for run in cases.get(case, []) if not run.get("exit_code")]
        if walls:
            medians[case] = median(walls)
    return min(medians, key=medians.get) if medians else None


def paired(cases, case, value, floor_case=FLOOR):
    """Per round: value(run of `case`) / (workers x value(the floor's run of that round)). `case`
    and `floor_case` are cases' names or {round: run} dicts."""
    floors = rounds_of(cases, floor_case)
    runs, count = (case.values(), 1) if isinstance(case, dict) else (cases.get(case, []), workers(case))
    ratios = []
    for run in runs:
        floor = floors.get(run["round"])
        if floor and value(floor) > 0:
            ratios.append((run["round"], value(run) / (count * value(floor))))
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
        print(f"| {case} | {what(case)} | {len(runs)} | {fmt(wall)} | {min(walls):.2f}..{max(walls):.2f} | "
              f"{median([r['wall'] * 1e6 / values(case, r) for r in runs if values(case, r)]) or 0:.1f} | "
              f"{fmt(median([r['cpu'] for r in runs]))} | "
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


def target_table(cases, cpus, native, windowed=None):
    print("\n| target | measured (median of rounds) | rounds' range | limit | met |")
    print("| --- | ---: | ---: | ---: | --- |")

    def row(what, measured, limit, at_least=False, digits=3, extent=""):
        if measured is None:
            print(f"| {what} | not measured | | | |")
            return
        if limit is None:
            print(f"| {what} | {measured:.{digits}f} | {extent} | | |")
            return
        met = measured >= limit if at_least else measured <= limit
        print(f"| {what} | {measured:.{digits}f} | {extent} | {'>=' if at_least else '<='} {limit:.{digits}f} | "
              f"{'yes' if met else '**no**'} |")

    wall = lambda r: r["wall"]  # noqa: E731
    measured, extent = spread(paired(cases, "ours1", wall))
    row("ours, 1 worker / bare floor", measured, first_limit(cpus), extent=extent)
    hand = better_hand_floor(cases)
    if hand:
        measured, extent = spread(paired(cases, "ours1", wall, hand))
        row(f"ours, 1 worker / the better bare hand-over showing the box ({hand})", measured, 1.05, extent=extent)
        measured, extent = spread(paired(cases, "ours1", total_cpu, hand))
        row("ours, 1 worker: CPU of program + Wine server + X server / that hand-over's", measured, 1.10,
            extent=extent)
    hand = better_hand_floor(cases, HAND_FLOORS_UNSHOWN)
    if hand:
        measured, extent = spread(paired(cases, "ours1", wall, hand))
        row(f"ours, 1 worker / the better bare hand-over that never shows the box ({hand})", measured, None,
            extent=extent)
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
    cases = {**cases, **(windowed or {})}  # the per-value rows take the windowed cases too
    sixteen = "ours16w" if "ours16w" in cases else "ours16"
    if "bareWake16" in cases and sixteen in cases:
        measured, extent = spread(per_value_ratios(cases, sixteen, "bareWake16"))
        row(f"ours, 16 workers ({sixteen}), per value / bareWake16's", measured, 1.05, extent=extent)
        measured, extent = spread(per_value_ratios(cases, sixteen, "bareWake16", total_cpu))
        row(f"ours, 16 workers ({sixteen}): CPU of all three per value / bareWake16's", measured, None,
            extent=extent)
    wakes = sorted((c for c in cases if re.fullmatch(r"bareWake(All)?(Stack)?\d+", c) and c not in ("bareWake1", "bareWake16")),
                   key=lambda c: (re.sub(r"\d", "", c), int(re.sub(r"\D", "", c))))
    for many in ("ours256", "oursMax"):
        for floor_case in wakes:
            if many in cases:
                measured, extent = spread(per_value_ratios(cases, many, floor_case))
                row(f"{many}, per value / {floor_case}'s", measured, 1.10 if floor_case == "bareWake256" else None,
                    extent=extent)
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
        ("bare floor waking a thread after each write / bare floor", paired(cases, "bareWake1", wall)),
        ("bare floor waking 16 threads in turn / bare floor", paired(cases, "bareWake16", wall)),
        ("bare floor waking 256 threads in turn / bare floor", paired(cases, "bareWake256", wall)),
        *((f"{c} / bare floor", paired(cases, c, wall)) for c in cases
          if re.fullmatch(r"bareWake(All)?(Stack)?\d+", c) and c not in ("bareWake1", "bareWake16", "bareWake256")),
        ("ours, 1 worker / bare floor waking a thread", paired(cases, "ours1", wall, "bareWake1")),
        ("bare hand-over, both sleeping (bareHandSleep) / bare floor", paired(cases, "bareHandSleep", wall)),
        ("bare hand-over, main thread watching (bareHandWatch) / bare floor", paired(cases, "bareHandWatch", wall)),
        ("the better of the two bare hand-overs / bare floor", paired(cases, hand, wall)),
        ("bareHandWatch / bareHandSleep", paired(cases, "bareHandWatch", wall, "bareHandSleep")),
        ("bareHandSleep: CPU of all three / bare floor's", paired(cases, "bareHandSleep", total_cpu)),
        ("bareHandWatch: CPU of all three / bare floor's", paired(cases, "bareHandWatch", total_cpu)),
        ("ours, 1 worker: CPU of all three / bareHandSleep's", paired(cases, "ours1", total_cpu, "bareHandSleep")),
        ("ours, 1 worker: CPU of all three / bareHandWatch's", paired(cases, "ours1", total_cpu, "bareHandWatch")),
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



# --- Scale: from one worker to the system's limit ------------------------------------------------

def per_value_ratios(cases, case, floor_case=FLOOR, value=lambda r: r["wall"]):
    """Per round: the case's seconds (`value`) per value written / the floor's (a case of one
    count of 65535 values per run)."""
    floors = rounds_of(cases, floor_case)
    ratios = []
    for run in cases.get(case, []):
        floor = floors.get(run["round"])
        if floor and value(floor) > 0 and values(case, run):
            ratios.append((run["round"], (value(run) / values(case, run)) / (value(floor) / COUNT)))
    return ratios


def input_ms(run, what):
    """Milliseconds from sending the real input (just before xdotool starts) until it left the main
    thread's queue; None if it did not arrive or was not sent."""
    at, sent = run.get(f"{what}_at"), run.get(f"{what}_sent")
    if not at or not sent:
        return None
    return (at - sent) * 1000


def scale_rows(cases):
    rows = []
    for case in SCALE:
        runs = cases.get(case, [])
        if not runs:
            continue
        ratio, extent = spread(per_value_ratios(cases, case))
        p99 = [r["latency_p99_ms"] for r in runs if "latency_p99_ms" in r]
        keys = [v for v in (input_ms(r, "key") for r in runs) if v is not None]
        clicks = [v for v in (input_ms(r, "click") for r in runs) if v is not None]
        rows.append({
            "case": case,
            "workers": median([workers(case, r) for r in runs]),
            "runs": len(runs),
            "ratio": ratio,
            "extent": extent,
            "p99": max(p99) if p99 else None,
            "paints": per_second(runs, "paints"),
            "key": max(keys) if keys else None,
            "click": max(clicks) if clicks else None,
            "inputs": len(keys) + len(clicks),
        })
    return rows


def scale_table(cases):
    rows = scale_rows(cases)
    if not rows:
        return
    print("\n### From one worker to the system's limit\n")
    print("Cost per value written / the bare floor's (same round; ours1..ours16: whole counts, ours64 and up: a "
          "window of counting once all workers run), the probe's message round trip p99 (worst run), box "
          "repaints per second, and real X input (xdotool, as the end-to-end tests send it) from sending until "
          "it left the main thread's queue (worst run; xdotool's own start included).\n")
    print("| case | workers | runs | cost per value / floor's | rounds' range | p99 round trip ms | paints / s | "
          "key ms | click ms |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for r in rows:
        print(f"| {r['case']} | {r['workers']:.0f} | {r['runs']} | {fmt(r['ratio'], 3)} | {r['extent']} | "
              f"{fmt(r['p99'], 1)} | {fmt(r['paints'], 1)} | {fmt(r['key'], 1)} | {fmt(r['click'], 1)} |")
    print("\nLimits: cost per value / floor's <= 1.10; p99 <= 50 ms; paints >= 30 / s; at 256 workers key and "
          "click <= 100 ms.")


# --- The programs' other lines: memory, start-up, one worker's count -------------------------------

def log_lines(path):
    """[(round, case, words)] of the log's "@memory", "@startup" and "@series" lines."""
    found = []
    if not path or not os.path.exists(path):
        return found
    number, case = None, None
    with open(path, encoding="utf-8", errors="replace") as log:
        for line in log:
            head = re.match(r"^== round (\d+)/\d+: (\S+)", line)
            if head:
                number, case = int(head.group(1)), head.group(2)
                continue
            words = line.split()
            if words[:1] in (["@memory"], ["@startup"], ["@series"]):
                found.append((number, case, words))
    return found


def memory_points(lines):
    """{(name, point, workers): [fields per round]} of the "@memory" lines."""
    points = {}
    for _, _, words in lines:
        if words[0] != "@memory" or len(words) < 4:
            continue
        values_ = {k: float(v) for k, _, v in (w.partition("=") for w in words[3:])}
        points.setdefault((words[1], words[2], int(values_["workers"])), []).append(values_)
    return points


MEMORY_KEYS = [("committed", "committed private bytes"), ("pagefile", "pagefile bytes"),
               ("working_set", "working set bytes"), ("table_handles", "handles")]


def memory_table(lines):
    points = memory_points(lines)
    if not points:
        return

    def per_worker(name, start, end):
        """Median over rounds of (end - start) / workers between two points of `name`."""
        a = [(k, v) for k, v in points.items() if k[0] == name and k[1] == start[0] and k[2] == start[1]]
        b = [(k, v) for k, v in points.items() if k[0] == name and k[1] == end[0] and (end[1] is None or k[2] == end[1])]
        if not a or not b:
            return None
        (_, first), ((_, n, w), last) = a[0], max(b, key=lambda kv: kv[0][2])
        count = w - start[1]
        return {key: median([(y[key] - x[key]) / count for x, y in zip(first, last)]) for key, _ in MEMORY_KEYS}

    running = {who: per_worker(who, ("base", 0), ("running", None)) for who in ("ours", "bareThread")}
    ended = {who: per_worker(who, ("ended", 100), ("ended", None)) for who in ("ours", "bareThread")}
    rounds = len(next(iter(points.values())))
    print(f"\n### Memory and handles per worker ({rounds} round{'s' if rounds != 1 else ''})\n")
    print("Per running worker: (while N count - before) / N; per ended worker (kept with its handle): from 100 to "
          "1000 ended. Committed private bytes from VirtualQuery, pagefile bytes and working set from "
          "GetProcessMemoryInfo (Wine 8 reports its private bytes as 0), handles from the system's handle table "
          "(Wine 8's GetProcessHandleCount answers 0). Floor: thread_floor.exe's bare CreateThread, 4 MiB stack.\n")
    print("| per worker | " + " | ".join(label for _, label in MEMORY_KEYS) + " |")
    print("| --- |" + " ---: |" * len(MEMORY_KEYS))
    for what, table in (("running", running), ("ended", ended)):
        for who, label in (("ours", "ours"), ("bareThread", "bare thread")):
            row = table.get(who)
            if row:
                print(f"| {what}, {label} | " + " | ".join(f"{row[k]:,.1f}" for k, _ in MEMORY_KEYS) + " |")
    if running.get("ours") and running.get("bareThread"):
        ours, bare = running["ours"]["committed"], running["bareThread"]["committed"]
        print(f"\nRunning: ours {ours:,.0f} B committed against 1.1 x bare + 4 KiB = {1.1 * bare + 4096:,.0f} B "
              f"({'met' if ours <= 1.1 * bare + 4096 else '**not met**'}). ")
    if ended.get("ours"):
        e = ended["ours"]
        met = e["committed"] <= 4096 and e["pagefile"] <= 4096 and e["table_handles"] <= 1.0 + 1e-9
        print(f"Ended: ours {e['committed']:,.0f} B committed, {e['pagefile']:,.0f} B pagefile, "
              f"{e['table_handles']:.2f} handles per worker against 4 KiB and one handle ({'met' if met else '**not met**'}).")
    for who in ("ours", "bareThread"):
        at = [v for k, v in points.items() if k[0] == who and k[1] == "ended" and k[2] == 1000]
        base = [v for k, v in points.items() if k[0] == who and k[1] == "endedBase"]
        if at and base:
            grown = median([(y["committed"] - x["committed"]) / 2**20 for x, y in zip(base[0], at[0])])
            print(f"{who}: 1000 ended workers, committed {grown:.1f} MiB above the start of the ended case.")
    print("(The system keeps the stacks of the last threads to end for a while: a few MiB once, whatever the "
          "number of workers. The program's ended case is a process of its own; the bare threads' follows their "
          "running case, whose kept stacks are in its start already.)")


def startup_table(lines):
    times = {}
    for _, _, words in lines:
        if words[0] == "@startup" and len(words) >= 4 and float(words[3]) >= 0:
            times.setdefault(words[1], []).append(float(words[3]))
    if not times:
        return
    print("\n### Start-up: from CreateProcess until the main window is shown and answers WM_NULL\n")
    print("| program | starts | median ms | min..max ms |")
    print("| --- | ---: | ---: | ---: |")
    for name, ms in times.items():
        print(f"| {name} | {len(ms)} | {median(ms):.1f} | {min(ms):.1f}..{max(ms):.1f} |")
    if "potoki" in times and "bare" in times:
        ratio = median(times["potoki"]) / median(times["bare"])
        print(f"\npotoki / bare window: {ratio:.3f} (limit 1.20: {'met' if ratio <= 1.2 else '**not met**'}).")


def plot_data(cases, lines, directory):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "scale.dat"), "w", encoding="utf-8") as out:
        out.write("# workers cost_per_value/floor p99_ms paints_per_s\n")
        for r in scale_rows(cases):
            out.write(f"{r['workers']:.0f} {r['ratio'] if r['ratio'] is not None else 'NaN'} "
                      f"{r['p99'] if r['p99'] is not None else 'NaN'} {r['paints'] or 'NaN'}\n")
    with open(os.path.join(directory, "peers.dat"), "w", encoding="utf-8") as out:
        out.write("# name workers cost_per_value/floor\n")
        for case in ("peerA", "peerB"):
            ratio, _ = spread(per_value_ratios(cases, case))
            if ratio is not None:
                out.write(f"{case} 1 {ratio}\n")
    with open(os.path.join(directory, "series.dat"), "w", encoding="utf-8") as out:
        out.write("# seconds values_written (one worker, the first run)\n")
        for _, _, words in lines:
            if words[0] == "@series" and len(words) >= 4:
                for point in words[3].split(","):
                    t, _, v = point.partition(":")
                    out.write(f"{t} {v}\n")
                break


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--records", required=True)
    parser.add_argument("--native", default=None)
    parser.add_argument("--cpus", type=int, default=0)
    parser.add_argument("--cpu-list", default="")
    parser.add_argument("--machine", default="")
    parser.add_argument("--log", default=None)
    parser.add_argument("--plot-data", default=None)
    args = parser.parse_args()

    runs = load(args.records)
    if not runs:
        print("No runs were recorded.")
        return 1
    cases = by_case(runs)
    windowed = {c: cases.pop(c) for c in list(cases) if any("values" in r for r in cases[c])}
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
    if cases:
        case_table(cases)
        rounds_table(cases)
        target_table(cases, args.cpus, native_ratio(args.native), windowed)
    cases.update(windowed)
    lines = log_lines(args.log)
    scale_table(cases)
    memory_table(lines)
    startup_table(lines)
    if args.plot_data:
        plot_data(cases, lines, args.plot_data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
