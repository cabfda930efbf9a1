"""The tables of bench/rounds.sh: one worker against the better bare blocking hand-over, per round.

Usage: rounds.py DIR

DIR holds what bench/rounds.sh left: wine-SET.jsonl (scripts/bench.sh's runs), probe-SET.txt
(bench/speed_probe's figures while they ran), gtk-SET.jsonl (scripts/bench-gtk.sh's runs) and
sessions.txt (the load average at each session's start and end). For every set and round: the
better of the bare hand-overs by wall time (Wine: bareHandSleep, bareHandWatch; GTK: sleep,
watch, and watch2, which watches on both sides as the program does), the program's one worker,
the ratio of their wall times and of their processor times
(Wine: program + Wine server + X server; GTK: program + X server + the session's buses), and
where the probe ran, its speed during each of the two runs: how long its walk through memory
took, as a median over the run, against the median over the whole session (above 1: memory
answered slower than usual). Then the medians of the rounds and their ranges. Where the runs counted them (perf), the context switches on the set's processors per
value handed over. Python 3 standard library only.
"""

import bisect
import json
import statistics
import sys
from pathlib import Path


VALUES = 65535  # what one worker hands over in every case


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


def table(title, rounds, with_probe):
    lines = [f"### {title}", ""]
    head = "| round | bare floor s | better bare hand-over | its wall s | ours1 wall s | ours1's place | ours1 / it | CPU ratio |"
    rule = "| ---: | ---: | --- | ---: | ---: | ---: | ---: | ---: |"
    with_switches = any(r.get("sw_bare") for r in rounds)
    if with_switches:
        head += " switches a value (it; ours1) |"
        rule += " ---: |"
    if with_probe:
        head += " probe slowness (it; ours1) |"
        rule += " ---: |"
    lines += [head, rule]
    for r in rounds:
        floor = "-" if r["floor"] != r["floor"] else f"{r['floor']:.2f}"  # NaN: no floor ran
        row = (f"| {r['round']} | {floor} | {r['bare_case']} | {r['bare_wall']:.2f} | {r['ours_wall']:.2f} | "
               f"{r.get('place', '')} | {r['ratio']:.3f} | {r['cpu_ratio']:.3f} |")
        if with_switches:
            row += f" {r['sw_bare']:.2f}; {r['sw_ours']:.2f} |" if r.get("sw_bare") and r.get("sw_ours") else " n/a |"
        if with_probe:
            if r["slow_bare"] and r["slow_ours"]:
                row += f" {r['slow_bare']:.3f}; {r['slow_ours']:.3f} |"
            else:
                row += " n/a |"
        lines.append(row)
    lines.append("")
    summary = (f"Rounds: {len(rounds)}. ours1 / the better bare hand-over: **{median_range([r['ratio'] for r in rounds])}**; "
               f"processor time: **{median_range([r['cpu_ratio'] for r in rounds])}**")
    lines += [summary + " (medians of the rounds, range).", ""]
    return lines


def wine_rounds(records, points):
    typical = statistics.median(us for _, us in points) if points else None
    by_round = {}
    for r in records:
        by_round.setdefault(r["round"], {})[r["case"]] = r
    rounds = []
    for number in sorted(by_round):
        cases = by_round[number]
        hands = [cases[c] for c in ("bareHandSleep", "bareHandWatch") if c in cases]
        if not hands or "ours1" not in cases:
            continue
        bare = min(hands, key=lambda r: r["wall"])
        ours = cases["ours1"]

        def cpu(r):
            return r["cpu"] + (r.get("wineserver_cpu") or 0) + (r.get("xserver_cpu") or 0)

        row = {"round": number, "floor": cases["bare"]["wall"] if "bare" in cases else float("nan"),
               "bare_case": bare["case"], "bare_wall": bare["wall"], "ours_wall": ours["wall"],
               "ratio": ours["wall"] / bare["wall"], "cpu_ratio": cpu(ours) / cpu(bare),
               "slow_bare": slowness(points, bare.get("begin_s"), bare.get("end_s"), typical),
               "slow_ours": slowness(points, ours.get("begin_s"), ours.get("end_s"), typical),
               "sw_bare": bare.get("perf_switches", 0) / VALUES, "sw_ours": ours.get("perf_switches", 0) / VALUES}
        starts = sorted(r.get("begin_s", 0) for r in cases.values())
        if ours.get("begin_s"):
            row["place"] = f"{starts.index(ours['begin_s']) + 1} of {len(starts)}"
        rounds.append(row)
    return rounds


def gtk_rounds(records):
    by_round = {}
    for r in records:
        if "failed" in r:
            continue
        by_round.setdefault(r["round"], {})[r["case"]] = r
    rounds = []
    for number in sorted(by_round):
        cases = by_round[number]
        hands = [cases[c] for c in ("sleep", "watch", "watch2") if c in cases]
        if not hands or "ours1" not in cases:
            continue
        bare = min(hands, key=lambda r: r["first_to_last_s"])
        ours = cases["ours1"]

        def cpu(r):
            return r["program_cpu_s"] + r.get("xvfb_cpu_s", 0) + r.get("bus_cpu_s", 0)

        order = sorted(cases.values(), key=lambda r: r.get("click_ns", 0))
        rounds.append({"place": f"{order.index(ours) + 1} of {len(order)}", "round": number, "floor": cases["write"]["first_to_last_s"] if "write" in cases else float("nan"),
                       "bare_case": bare["case"], "bare_wall": bare["first_to_last_s"],
                       "ours_wall": ours["first_to_last_s"], "ratio": ours["first_to_last_s"] / bare["first_to_last_s"],
                       "cpu_ratio": cpu(ours) / cpu(bare)})
    return rounds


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
        rounds = wine_rounds(load(path), points)
        title = f"Wine, processors {name.replace('+', ',')}"
        out += table(title, rounds, points is not None)
    for path in sorted(folder.glob("gtk-*.jsonl")):
        name = path.stem[len("gtk-"):]
        out += table(f"GTK, processors {name.replace('+', ',')}", gtk_rounds(load(path)), False)
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
