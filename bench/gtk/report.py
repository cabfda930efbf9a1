#!/usr/bin/python3
"""Makes the tables of the GTK benchmarks (Markdown) from session.py's JSON lines:

    report.py [--plot-data DIR] RUNS.jsonl...

For each processor set: per case, the medians over its runs; then the targets, each ratio taken
within a round (the program's run against the floors' runs of the same round) before the median
is taken, so that a slow spell of the machine weighs on both sides of it; then every run with
its command. --plot-data writes DIR/gtk.dat for bench/gtk/plots.gp: per processor set, the
median time and processor time per value written of each case.
"""

import json
import os
import statistics
import sys

ORDER = ["write", "sleep", "watch", "watch2", "ours1", "ours16", "qt1"]
WHAT = {
    "write": "GTK write floor (main thread alone)",
    "sleep": "GTK bare blocking hand-over, both sleep",
    "watch": "GTK bare blocking hand-over, main watches 100 us",
    "watch2": "GTK bare hand-over, main 100 us + worker 50 us watch",
    "ours1": "potoki, 1 worker",
    "ours16": "potoki, 16 workers",
    "qt1": "Qt 5 peer, 1 worker (BlockingQueuedConnection)",
}


LISTENING = "+at"  # session.py: the case with an assistive technology listening to text changes


def what(case):
    base = case.removesuffix(LISTENING)
    return WHAT[base] + (", a text-changed listener attached" if case != base else "")


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def cpu(run):
    return run["program_cpu_s"] + run["xvfb_cpu_s"] + run["bus_cpu_s"]


def fmt(value, digits=3):
    return "–" if value is None else f"{value:.{digits}f}"


def ping(of):
    pinged = [r for r in of if "pings" in r]
    if not pinged:
        return "–"
    return " / ".join(fmt(median(r[key] / 1e6 for r in pinged), 2)
                      for key in ("ping_p50_ns", "ping_p99_ns", "ping_max_ns"))


def report(runs):
    lines = []
    sets = []
    for run in runs:
        if run["cpus"] not in sets:
            sets.append(run["cpus"])
    for cpus in sets:
        mine = [r for r in runs if r["cpus"] == cpus]
        processors = mine[0]["processors"]
        rounds = sorted({r["round"] for r in mine})
        lines.append(f"### Processors: {cpus} ({processors} available to the session), {len(rounds)} rounds\n")
        lines.append("| case | runs | click → last 65535 (s) | per value (us) | program CPU (s) | Xvfb CPU (s) "
                     "| buses CPU (s) | paints/s | longest paint gap (ms) | period p50 / p99 / max (ms) "
                     "| AT-SPI answer p50 / p99 / max (ms) |")
        lines.append("|---|---|---|---|---|---|---|---|---|---|---|")
        for case in (c + listening for c in ORDER for listening in ("", LISTENING)):
            of = [r for r in mine if r["case"] == case]
            if not of:
                continue
            t = median(r["click_to_last_s"] for r in of)
            values = of[0]["workers"] * 65535
            lines.append(
                f"| {case}: {what(case)} | {len(of)} | {fmt(t)} | {fmt(t * 1e6 / values, 1)} "
                f"| {fmt(median(r['program_cpu_s'] for r in of))} | {fmt(median(r['xvfb_cpu_s'] for r in of))} "
                f"| {fmt(median(r['bus_cpu_s'] for r in of))} | {fmt(median(r['paints_per_s'] for r in of), 1)} "
                f"| {fmt(median(r['longest_draw_gap_ns'] / 1e6 for r in of), 1)} "
                f"| {fmt(median(r['period_p50_ns'] / 1e6 for r in of))} / {fmt(median(r['period_p99_ns'] / 1e6 for r in of))}"
                f" / {fmt(median(r['period_max_ns'] / 1e6 for r in of), 1)} "
                f"| {ping(of)} |")
        lines.append("")

        # The targets, per round.
        def of_round(case, round_):
            found = [r for r in mine if r["case"] == case and r["round"] == round_]
            return found[0] if found else None

        # The better bare hand-over is the one with the lowest median over the rounds: per round
        # the faster of two runs would lean against ours1, which is one run.
        medians = {c: median(r["click_to_last_s"] for r in mine if r["case"] == c) for c in ("sleep", "watch")
                   if any(r["case"] == c for r in mine)}
        better = min(medians, key=medians.get) if medians else None
        time_ratio, cpu_ratio, qt_ratio, write_ratio, both_ratio, heard_ratio = [], [], [], [], [], []
        fastest_ratio = []
        for round_ in rounds:
            ours = of_round("ours1", round_)
            heard = of_round("ours1" + LISTENING, round_)
            if ours and heard:
                heard_ratio.append(heard["click_to_last_s"] / ours["click_to_last_s"])
            bare = [r for r in (of_round("sleep", round_), of_round("watch", round_)) if r]
            if ours and bare:
                fastest = min(bare, key=lambda r: r["click_to_last_s"])
                fastest_ratio.append(ours["click_to_last_s"] / fastest["click_to_last_s"])
            best = of_round(better, round_) if better else None
            if ours and best:
                time_ratio.append(ours["click_to_last_s"] / best["click_to_last_s"])
                cpu_ratio.append(cpu(ours) / cpu(best))
            qt = of_round("qt1", round_)
            if ours and qt:
                qt_ratio.append(ours["click_to_last_s"] / qt["click_to_last_s"])
            write = of_round("write", round_)
            if ours and write:
                write_ratio.append(ours["click_to_last_s"] / write["click_to_last_s"])
            both = of_round("watch2", round_)
            if ours and both:
                both_ratio.append(ours["click_to_last_s"] / both["click_to_last_s"])
        paints = median(r["paints_per_s"] for r in mine if r["case"] in ("ours1", "ours16"))
        p99 = median(r["period_p99_ns"] / 1e6 for r in mine if r["case"] == "ours16")
        answer = median(r["ping_p99_ns"] / 1e6 for r in mine if r["case"] == "ours16" and "pings" in r)

        def verdict(value, limit, below=True):
            if value is None:
                return "not measured"
            return "met" if (value <= limit if below else value >= limit) else "**not met**"

        lines.append("| target | measured (median of the rounds' ratios) | |")
        lines.append("|---|---|---|")
        tr, cr, qr, wr = median(time_ratio), median(cpu_ratio), median(qt_ratio), median(write_ratio)
        lines.append(f"| one worker ≤ 1.10 × the better bare blocking hand-over (of sleep, watch: {better}) "
                     f"| {fmt(tr, 2)} × | {verdict(tr, 1.10)} |")
        lines.append(f"| processor time (program + Xvfb + buses) ≤ 1.10 × its | {fmt(cr, 2)} × | {verdict(cr, 1.10)} |")
        lines.append(f"| ≥ 30 paints a second (ours1, ours16) | {fmt(paints, 1)} | {verdict(paints, 30, below=False)} |")
        lines.append(f"| p99 ≤ 50 ms with 16 workers: a worker's period | {fmt(p99)} ms | {verdict(p99, 50)} |")
        lines.append(f"| p99 ≤ 50 ms with 16 workers: the main thread's AT-SPI answer (--ping) | {fmt(answer, 2)} ms "
                     f"| {verdict(answer, 50)} |")
        lines.append(f"| one worker ≤ 0.2 × the Qt peer's time | {fmt(qr, 2)} × | {verdict(qr, 0.2)} |")
        hr = median(heard_ratio)
        lines.append(f"| one worker with a text-changed listener ≤ 1.5 × without (ours1+at / ours1) | {fmt(hr, 2)} × "
                     f"| {verdict(hr, 1.5)} |")
        lines.append(f"| (for reference) one worker against the round's faster of sleep and watch | "
                     f"{fmt(median(fastest_ratio), 2)} × | |")
        lines.append(f"| (for reference) one worker against the write floor | {fmt(wr, 2)} × | |")
        lines.append(f"| (for reference) one worker against the bare hand-over watching on both sides (watch2) "
                     f"| {fmt(median(both_ratio), 2)} × | |")
        lines.append("")

    lines.append("### Every run\n")
    lines.append("| processors | round | case | command | click → last (s) | first → last (s) | program CPU (s) "
                 "| Xvfb CPU (s) | buses CPU (s) | writes | paints | paints/s | period p99 (ms) | AT-SPI p99 (ms), box at end |")
    lines.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for run in runs:
        lines.append(
            f"| {run['cpus']} | {run['round']} | {run['case']} | `{run['command']}` | {fmt(run['click_to_last_s'])} "
            f"| {fmt(run['first_to_last_s'])} | {fmt(run['program_cpu_s'])} | {fmt(run['xvfb_cpu_s'])} "
            f"| {fmt(run['bus_cpu_s'])} | {run['writes']} | {run['draws']} | {fmt(run['paints_per_s'], 1)} "
            f"| {fmt(run['period_p99_ns'] / 1e6)} "
            f"| {fmt(run['ping_p99_ns'] / 1e6, 2) + ', ' + repr(run['box_at_end']) if 'pings' in run else '–'} |")
    return "\n".join(lines) + "\n"


def plot_data(runs, directory):
    """One line per processor set, fewest first: processors, then per case of ORDER the median
    microseconds per value written and the median processor microseconds per value."""
    os.makedirs(directory, exist_ok=True)
    sets = sorted({r["processors"] for r in runs})
    with open(os.path.join(directory, "gtk.dat"), "w") as out:
        out.write("# processors " + " ".join(f"{c}_us {c}_cpu_us" for c in ORDER) + "\n")
        for processors in sets:
            row = [str(processors)]
            for case in ORDER:
                of = [r for r in runs if r["processors"] == processors and r["case"] == case]
                if not of:
                    row += ["NaN", "NaN"]
                    continue
                values = of[0]["workers"] * 65535
                row.append(f"{median(r['click_to_last_s'] for r in of) * 1e6 / values:.2f}")
                row.append(f"{median(cpu(r) for r in of) * 1e6 / values:.2f}")
            out.write(" ".join(row) + "\n")


def main(argv):
    plots = None
    if len(argv) >= 2 and argv[0] == "--plot-data":
        plots, argv = argv[1], argv[2:]
    if not argv:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    runs, failed = [], []
    for path in argv:
        with open(path) as file:
            for line in file:
                if line.strip():
                    run = json.loads(line)
                    (failed if "failed" in run else runs).append(run)
    for run in failed:
        print(f"report.py: left out: processors {run['cpus']}, round {run['round']}, {run['case']}: {run['failed']}",
              file=sys.stderr)
    sys.stdout.write(report(runs))
    if plots:
        plot_data(runs, plots)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
