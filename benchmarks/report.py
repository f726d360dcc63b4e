#!/usr/bin/env python3
"""Turns a Google Benchmark JSON run of typesupport_bench into a Markdown table, a CSV file and
a gnuplot script for the time-against-payload plot, all in one folder."""

import csv
import json
import re
import sys
from pathlib import Path

OPERATIONS = ["serialize", "deserialize_fresh", "deserialize_reused", "size", "max_size"]
TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(path):
    run = json.loads(Path(path).read_text())
    results = {}
    medians = {}
    for b in run["benchmarks"]:
        if b.get("run_type", "iteration") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[b["run_name"]] = b
            continue
        results.setdefault(b.get("run_name", b["name"]), b)
    # With repetitions, the median of each benchmark stands for it.
    results.update(medians)
    return run.get("context", {}), results


def ns(b):
    return b["real_time"] * TO_NS[b.get("time_unit", "ns")]


def rows(results):
    subjects = []
    for name in results:
        subject = name.split("/")[0]
        if subject not in subjects:
            subjects.append(subject)
    out = []
    for subject in subjects:
        copy = results.get(subject + "/memcpy")
        if copy is None:
            continue
        copy_ns = ns(copy)
        size = int(copy.get("bytes", 0))
        out.append([subject, size, "-", "memcpy", copy_ns, size / copy_ns * 1e3, 1.0, 0.0])
        for side in ("cpp", "c"):
            for op in OPERATIONS:
                b = results.get(f"{subject}/{side}/{op}")
                if b is None:
                    continue
                t = ns(b)
                rate = size / t * 1e3 if op.startswith(("serialize", "deserialize")) else None
                out.append([subject, size, side, op, t, rate, t / copy_ns, b.get("allocs_per_op", 0.0)])
    return out


def markdown(context, table):
    lines = [
        f"Run on {context.get('host_name', 'this machine')}: {context.get('num_cpus', '?')} CPUs at "
        f"{context.get('mhz_per_cpu', '?')} MHz, {context.get('date', '')}.",
        "",
        "| message | bytes | side | operation | ns per message | MB/s | x memcpy | allocations |",
        "|---|---:|---|---|---:|---:|---:|---:|",
    ]
    for subject, size, side, op, t, rate, ratio, allocs in table:
        rate_text = f"{rate:,.0f}" if rate is not None else ""
        lines.append(
            f"| {subject} | {size:,} | {side} | {op} | {t:,.1f} | {rate_text} | {ratio:.2f} | {allocs:g} |"
        )
    return "\n".join(lines) + "\n"


def plot_script(results, folder):
    series = []
    for name in results:
        m = re.fullmatch(r"RobotReport_height_map_(\d+)/memcpy", name)
        if m:
            series.append(m.group(0).split("/")[0])
    series.sort(key=lambda s: int(s.rsplit("_", 1)[1]))
    curves = [("memcpy", "memcpy")] + [
        (f"{side}/{op}", f"{side} {op.replace('_', ' ')}")
        for side in ("cpp", "c")
        for op in ("serialize", "deserialize_fresh", "deserialize_reused")
    ]
    data = folder / "height_map.dat"
    with data.open("w") as out:
        out.write("# bytes " + " ".join(c[0] for c in curves) + "\n")
        for subject in series:
            size = results[subject + "/memcpy"].get("bytes", 0)
            values = [ns(results[f"{subject}/{c[0]}"]) if f"{subject}/{c[0]}" in results else float("nan")
                      for c in curves]
            out.write(f"{size} " + " ".join(f"{v:.3f}" for v in values) + "\n")
    plots = ", ".join(
        f"'height_map.dat' using 1:{i + 2} with linespoints title '{title}'"
        for i, (_, title) in enumerate(curves)
    )
    (folder / "height_map.gp").write_text(
        "set terminal pngcairo size 960,640 noenhanced\n"
        "set output 'height_map.png'\n"
        "set logscale xy\n"
        "set xlabel 'payload (bytes)'\n"
        "set ylabel 'time per message (ns)'\n"
        "set title 'RobotReport with a growing height_map: both sides beside memcpy'\n"
        "set key left top\n"
        "set grid\n"
        f"plot {plots}\n"
    )


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: report.py BENCH.json OUTPUT_FOLDER")
    context, results = load(sys.argv[1])
    folder = Path(sys.argv[2])
    folder.mkdir(parents=True, exist_ok=True)
    table = rows(results)
    (folder / "report.md").write_text(markdown(context, table))
    with (folder / "report.csv").open("w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["message", "bytes", "side", "operation", "ns_per_message", "mb_per_s",
                         "ratio_to_memcpy", "allocations_per_operation"])
        for row in table:
            writer.writerow(row)
    plot_script(results, folder)


if __name__ == "__main__":
    main()
