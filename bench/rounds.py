"""The tables of bench/rounds.sh: one worker against the better bare blocking hand-over, per round.

Usage: rounds.py DIR

DIR holds what bench/rounds.sh left: wine-SET.jsonl (scripts/bench.sh's runs), probe-SET.txt
(bench/speed_probe's figures while they ran), gtk-SET.jsonl (scripts/bench-gtk.sh's runs) and
sessions.txt (the load average at each session's start and end).

The bare hand-overs that do the program's work, showing the box as it counts (Wine:
bareHandSleepShown, bareHandWatchShown; GTK: sleep, watch, watch2, whose boxes GTK paints between
their slices), are the program's floors. The better of them is the one whose median wall time
over the session's rounds is the lowest; ours1 is divided by that one's run of the same round,
and the median of those ratios over the rounds is the figure. Beside it:
  - the round's fastest: ours1 divided by whichever of those floors ran fastest in that round.
    It leans against ours1: the faster of two or three runs that scatter is below a typical run
    (about 3 % with two floors that scatter by 5 %), while ours1 is one run;
  - Wine only, the bare hand-overs that never show the box while they count (bareHandSleep,
    bareHandWatch), the better of them chosen the same way: how far the program is from the
    hand-over alone, its painting included.
For every round: the floors' and ours1's wall times, ours1's place in the round, the ratios of
wall time and of processor time (Wine: program + Wine server + X server; GTK: program + X server
+ the session's buses), where perf counted them the context switches on the set's processors
per value handed over, and where the probe ran, its speed during the floor's and ours1's runs:
how long its walk through memory took, as a median over the run, against the median over the
whole session (above 1: memory answered slower than usual). Python 3 standard library only.
"""

import bisect
import json
import statistics
import sys
from pathlib import Path


VALUES = 65535  # what one worker hands over in every case

# Per platform: the floors that show the box, those that do not (Wine only), how to read a run.
PLATFORMS = {
    "wine": {
        "shown": ("bareHandSleepShown", "bareHandWatchShown"),
        "unshown": ("bareHandSleep", "bareHandWatch"),
        "floor": "bare",
        "wall": lambda r: r["wall"],
        "cpu": lambda r: r["cpu"] + (r.get("wineserver_cpu") or 0) + (r.get("xserver_cpu") or 0),
        "begin": lambda r: r.get("begin_s"),
        "end": lambda r: r.get("end_s"),
        "start": lambda r: r.get("begin_s", 0),
    },
    "gtk": {
        "shown": ("sleep", "watch", "watch2"),
        "unshown": (),
        "floor": "write",
        "wall": lambda r: r["first_to_last_s"],
        "cpu": lambda r: r["program_cpu_s"] + r.get("xvfb_cpu_s", 0) + r.get("bus_cpu_s", 0),
        "begin": lambda r: None,
        "end": lambda r: None,
        "start": lambda r: r.get("click_ns", 0),
    },
}


def load(path):
    return [json.loads(line) for line in path.read_text().splitlines() if line.strip()]


def probe_figures(path):
    """[(time, microseconds)] of the probe's walk through memory (its last figure), or None."""
    if not path.exists():
        return None
    points = []
    for line in path.read_text().splitlines():
        words = line.split()
        if len(words) >= 2:
            points.append((float(words[0]), float(words[-1])))
    return points or None


def slowness(points, begin, end, typical):
    """The probe's median piece of work between `begin` and `end`, against `typical`."""
    if not points or not begin or not end:
        return None
    times = [t for t, _ in points]
    inside = [us for t, us in points[bisect.bisect_left(times, begin):bisect.bisect_right(times, end)]]
    return statistics.median(inside) / typical if inside else None


def median_range(values):
    values = [v for v in values if v is not None]
    if not values:
        return "n/a"
    return f"{statistics.median(values):.3f} ({min(values):.3f}..{max(values):.3f})"


def by_round(records):
    rounds = {}
    for r in records:
        if "failed" not in r:
            rounds.setdefault(r["round"], {})[r["case"]] = r
    return {n: cases for n, cases in sorted(rounds.items()) if "ours1" in cases}


def better(rounds, names, wall):
    """Of the floors `names`, the one whose median wall time over the rounds is the lowest."""
    medians = {name: statistics.median(wall(c[name]) for c in rounds.values() if name in c)
               for name in names if any(name in c for c in rounds.values())}
    return min(medians, key=medians.get) if medians else None


def session(platform, records, points):
    """The session's rounds and its summary lines."""
    p = PLATFORMS[platform]
    wall, cpu = p["wall"], p["cpu"]
    rounds = by_round(records)
    best = better(rounds, p["shown"], wall)
    best_unshown = better(rounds, p["unshown"], wall)
    typical = statistics.median(us for _, us in points) if points else None
    rows = []
    for number, cases in rounds.items():
        ours = cases["ours1"]
        row = {"round": number, "cases": cases, "ours": ours}
        if best in cases:
            row["ratio"] = wall(ours) / wall(cases[best])
            row["cpu_ratio"] = cpu(ours) / cpu(cases[best])
            row["slow_bare"] = slowness(points, p["begin"](cases[best]), p["end"](cases[best]), typical)
            row["slow_ours"] = slowness(points, p["begin"](ours), p["end"](ours), typical)
        shown = [cases[n] for n in p["shown"] if n in cases]
        if shown:
            row["ratio_fastest"] = wall(ours) / min(wall(r) for r in shown)
        if best_unshown in cases:
            row["ratio_unshown"] = wall(ours) / wall(cases[best_unshown])
            row["cpu_ratio_unshown"] = cpu(ours) / cpu(cases[best_unshown])
        order = sorted(cases.values(), key=p["start"])
        row["place"] = f"{order.index(ours) + 1} of {len(order)}"
        rows.append(row)
    return {"platform": platform, "best": best, "best_unshown": best_unshown, "rows": rows}


def table(title, s, with_probe):
    p = PLATFORMS[s["platform"]]
    wall = p["wall"]
    floors = [n for n in (p["floor"], *p["shown"], *p["unshown"]) if any(n in r["cases"] for r in s["rows"])]
    lines = [f"#### {title}", ""]
    head = "| round | " + " | ".join(f"{n} s" for n in floors) + " | ours1 s | ours1's place | ours1 / " + str(s["best"]) + " | CPU ratio | ours1 / the round's fastest |"
    rule = "| ---: | " + " | ".join("---:" for _ in floors) + " | ---: | ---: | ---: | ---: | ---: |"
    if s["best_unshown"]:
        head += f" ours1 / {s['best_unshown']} | CPU ratio |"
        rule += " ---: | ---: |"
    with_switches = any(r["ours"].get("perf_switches") for r in s["rows"])
    if with_switches:
        head += f" switches a value ({s['best']}; ours1) |"
        rule += " ---: |"
    if with_probe:
        head += f" probe slowness ({s['best']}; ours1) |"
        rule += " ---: |"
    lines += [head, rule]

    def f(value, digits=3):
        return "-" if value is None else f"{value:.{digits}f}"

    for r in s["rows"]:
        cases = r["cases"]
        row = f"| {r['round']} | " + " | ".join(f(wall(cases[n]), 2) if n in cases else "-" for n in floors)
        row += f" | {wall(r['ours']):.2f} | {r['place']} | {f(r.get('ratio'))} | {f(r.get('cpu_ratio'))} | {f(r.get('ratio_fastest'))} |"
        if s["best_unshown"]:
            row += f" {f(r.get('ratio_unshown'))} | {f(r.get('cpu_ratio_unshown'))} |"
        if with_switches:
            it = cases.get(s["best"], {}).get("perf_switches")
            ours = r["ours"].get("perf_switches")
            row += f" {it / VALUES:.2f}; {ours / VALUES:.2f} |" if it and ours else " n/a |"
        if with_probe:
            row += f" {f(r.get('slow_bare'))}; {f(r.get('slow_ours'))} |" if r.get("slow_bare") and r.get("slow_ours") else " n/a |"
        lines.append(row)
    lines.append("")
    rows = s["rows"]
    lines.append(f"Rounds: {len(rows)}. ours1 / the better bare hand-over showing the box ({s['best']}): "
                 f"**{median_range([r.get('ratio') for r in rows])}**; processor time: "
                 f"**{median_range([r.get('cpu_ratio') for r in rows])}**. Against the round's fastest of those: "
                 f"{median_range([r.get('ratio_fastest') for r in rows])}.")
    if s["best_unshown"]:
        lines.append(f"Against the better bare hand-over that does not show the box ({s['best_unshown']}): "
                     f"{median_range([r.get('ratio_unshown') for r in rows])}; processor time: "
                     f"{median_range([r.get('cpu_ratio_unshown') for r in rows])}.")
    lines += ["(Medians of the rounds, and their range.)", ""]
    return lines


def main():
    if len(sys.argv) != 2:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    folder = Path(sys.argv[1])
    out = ["## Alternated rounds (bench/rounds.sh)", ""]
    sessions = folder / "sessions.txt"
    if sessions.exists():
        out += ["Sessions and the load average (1, 5, 15 min) at their start and end:", "", "```",
                *sessions.read_text().splitlines(), "```", ""]
    for path in sorted(folder.glob("wine-*.jsonl")):
        name = path.stem[len("wine-"):]
        points = probe_figures(folder / f"probe-{name}.txt")
        out += table(f"Wine, processors {name.replace('+', ',')}", session("wine", load(path), points),
                     points is not None)
    for path in sorted(folder.glob("gtk-*.jsonl")):
        name = path.stem[len("gtk-"):]
        out += table(f"GTK, processors {name.replace('+', ',')}", session("gtk", load(path), None), False)
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
