#!/usr/bin/env python3
"""Writes docs/benchmarks.md from one run, so that no figure there is typed by hand.

  report.py commit
      prints the commit that is about to be measured (with "+ uncommitted changes" when the
      tree differs from it); ./run captures it before it builds
  report.py bench COMMIT BENCH.json E2E.csv RAW_FOLDER PAGE.md [BRIDGE.json]
      from a Google Benchmark JSON run of typesupport_bench and typesupport_e2e's CSV: the page,
      with the machine, the table, the end-to-end figures and the plot; the table as CSV and the
      plot's data and gnuplot script in RAW_FOLDER (the script draws PAGE's folder/benchmarks/
      height_map.png). The instruction counts section of an earlier page is kept. With
      BRIDGE.json (benchmarks/bridge/bridge_bench.js), the bridge's section from it.
  report.py instructions COMMIT COUNTS PAGE.md
      replaces the instruction counts section of the page with COUNTS (lines "SIDE OPERATION N")
"""

import csv
import datetime
import json
import os
import platform
import re
import subprocess
import sys
from pathlib import Path

OPERATIONS = ["serialize", "deserialize_fresh", "deserialize_reused", "size", "max_size"]
TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
TOP = Path(__file__).resolve().parents[1]
PLOT = "benchmarks/height_map.png"  # relative to the page's folder
INSTRUCTIONS_BEGIN = "<!-- instructions: written by ./run instructions -->"
INSTRUCTIONS_END = "<!-- end of instructions -->"
OPERATION_NAMES = {
    "serialize": "serialize",
    "deserialize_reused": "deserialize into reused storage",
    "deserialize_fresh": "deserialize into a fresh message",
}


def commit():
    def git(*args):
        return subprocess.run(["git", "-C", str(TOP), *args], check=True, capture_output=True,
                              text=True).stdout

    head = git("rev-parse", "--short", "HEAD").strip()
    # The page and its plot are what a run writes, not what it measures.
    status = git("status", "--porcelain", "--untracked-files=all")
    changed = [line for line in status.splitlines()
               if not re.search(r"docs/benchmarks(\.md|/)", line)]
    return head + (" + uncommitted changes" if changed else "")


def machine():
    cpuinfo = Path("/proc/cpuinfo").read_text()
    models = re.findall(r"^model name\s*:\s*(.*)$", cpuinfo, re.M)
    model = models[0].strip() if models else platform.processor() or platform.machine()
    memory = re.search(r"^MemTotal:\s*(\d+) kB", Path("/proc/meminfo").read_text(), re.M)
    gib = int(memory.group(1)) / 2**20 if memory else 0
    return f"{model}, {os.cpu_count()} logical CPUs, {gib:.1f} GiB of memory"


def header(commit_text, when, load_average=None, verb="Measured"):
    """Where the figures come from; load is the one-minute load average at the run's start."""
    loaded = (f"; load average {load_average:.2f} at the start (work beside the run slows the "
              "figures)" if load_average is not None else "")
    return f"{verb} on commit `{commit_text}`, {when}, on {machine()}{loaded}."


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
                out.append([subject, size, side, op, t, rate, t / copy_ns,
                            b.get("allocs_per_op", 0.0)])
    return out


def table(rows_):
    lines = [
        "| message | bytes | side | operation | ns per message | MB/s | x memcpy | allocations |",
        "|---|---:|---|---|---:|---:|---:|---:|",
    ]
    for subject, size, side, op, t, rate, ratio, allocs in rows_:
        rate_text = f"{rate:,.0f}" if rate is not None else ""
        lines.append(f"| {subject} | {size:,} | {side} | {op} | {t:,.1f} | {rate_text} | "
                     f"{ratio:.2f} | {allocs:g} |")
    return "\n".join(lines)


def e2e_table(path):
    lines = [
        "| message | sample bytes | side | latency p50 (us) | latency p99 (us) | messages/s |",
        "|---|---:|---|---:|---:|---:|",
    ]
    with open(path, newline="") as f:
        for r in csv.DictReader(f):
            lines.append(f"| {r['message']} | {int(r['sample_bytes']):,} | {r['side']} | "
                         f"{float(r['latency_p50_us']):,.1f} | {float(r['latency_p99_us']):,.1f} | "
                         f"{float(r['messages_per_second']):,.0f} |")
    return "\n".join(lines)


def plot_script(results, folder, png):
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
            values = [ns(results[f"{subject}/{c[0]}"]) if f"{subject}/{c[0]}" in results
                      else float("nan") for c in curves]
            out.write(f"{size} " + " ".join(f"{v:.3f}" for v in values) + "\n")
    plots = ", ".join(
        f"'{data}' using 1:{i + 2} with linespoints title '{title}'"
        for i, (_, title) in enumerate(curves)
    )
    (folder / "height_map.gp").write_text(
        "set terminal pngcairo size 960,640 noenhanced\n"
        f"set output '{png}'\n"
        "set logscale xy\n"
        "set xlabel 'payload (bytes)'\n"
        "set ylabel 'time per message (ns)'\n"
        "set title 'RobotReport with a growing height_map: both sides beside memcpy'\n"
        "set key left top\n"
        "set grid\n"
        f"plot {plots}\n"
    )


def instructions_section(commit_text, counts_path):
    lines = [
        INSTRUCTIONS_BEGIN,
        "",
        header(commit_text,
               datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S+00:00"),
               verb="Counted"),
        "",
        "| side | operation | instructions |",
        "|---|---|---:|",
    ]
    for line in Path(counts_path).read_text().splitlines():
        side, operation, n = line.split()
        lines.append(f"| {'C++' if side == 'cpp' else 'C'} | "
                     f"{OPERATION_NAMES.get(operation, operation)} | {int(n):,} |")
    return "\n".join(lines + ["", INSTRUCTIONS_END])


def kept_instructions(page):
    if page.exists():
        m = re.search(re.escape(INSTRUCTIONS_BEGIN) + ".*?" + re.escape(INSTRUCTIONS_END),
                      page.read_text(), re.S)
        if m:
            return m.group(0)
    return "\n".join([INSTRUCTIONS_BEGIN, "", "Not counted yet: `./run instructions` writes "
                      "this section.", "", INSTRUCTIONS_END])


def bridge_section(path):
    if path is None:
        return "Not measured in this run."
    r = json.loads(Path(path).read_text())
    lat, three, idle = r["latency"], r["three_clients"], r["idle_client"]
    received = ", ".join(str(n) for n in three["received_per_client"])
    lines = [
        "| figure | value |",
        "|---|---:|",
        f"| 12-joint report at {lat['rate_hz']} Hz, added latency p50 | {lat['p50_us']:,.0f} µs |",
        f"| 12-joint report, added latency p99 | {lat['p99_us']:,.0f} µs |",
        f"| 12-joint report, samples measured | {lat['samples']:,} |",
        f"| 1,000,000-float report at 10 Hz, three clients: frames each in {three['seconds']} s "
        f"(published: {three['expected_per_client']}) | {received} |",
        f"| the same, drop warnings | {len(three['warnings'])} |",
        f"| the same, added latency p50 / p99 | {three['p50_ms']:,.1f} / {three['p99_ms']:,.1f} ms |",
        f"| one client reading nothing for {idle['seconds']} s: bridge memory (RSS) before | "
        f"{idle['rss_before_mib']:,.0f} MiB |",
        f"| the same, largest RSS | {idle['rss_max_mib']:,.0f} MiB |",
        f"| the same, RSS over the last 10 s | {min(idle['rss_last_10s_mib']):,.0f} to "
        f"{max(idle['rss_last_10s_mib']):,.0f} MiB |",
    ]
    text = "\n".join(lines)
    if idle.get("warning"):
        text += f"\n\nThe idle client, once it read again, was told: \"{idle['warning']}\"."
    return text


def bench(commit_text, bench_json, e2e_csv, raw, page, bridge_json=None):
    context, results = load(bench_json)
    raw.mkdir(parents=True, exist_ok=True)
    rows_ = rows(results)
    with (raw / "report.csv").open("w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["message", "bytes", "side", "operation", "ns_per_message", "mb_per_s",
                         "ratio_to_memcpy", "allocations_per_operation"])
        writer.writerows(rows_)
    png = page.parent / PLOT
    png.parent.mkdir(parents=True, exist_ok=True)
    plot_script(results, raw, png)
    when = context.get("date", "")
    mhz = context.get("mhz_per_cpu")
    clock = f" Google Benchmark saw {context.get('num_cpus', '?')} CPUs at {mhz} MHz." if mhz \
        else ""
    load_avg = context.get("load_avg") or [os.getloadavg()[0]]
    text = TEMPLATE.format(
        header=header(commit_text, when, load_avg[0]) + clock,
        table=table(rows_),
        e2e=e2e_table(e2e_csv),
        plot=PLOT,
        instructions=kept_instructions(page),
        bridge=bridge_section(bridge_json),
    )
    page.write_text(text)


def instructions(commit_text, counts, page):
    section = instructions_section(commit_text, counts)
    text = page.read_text() if page.exists() else ""
    pattern = re.escape(INSTRUCTIONS_BEGIN) + ".*?" + re.escape(INSTRUCTIONS_END)
    if not re.search(pattern, text, re.S):
        sys.exit(f"{page} has no instruction counts section: run ./run bench first")
    page.write_text(re.sub(pattern, lambda _: section, text, flags=re.S))


TEMPLATE = """\
# Benchmarks

<!-- Written by ./run bench (benchmarks/report.py) from one run: change the generator, not
this page. -->

{header}

Contents: [what is measured](#what-is-measured), [per message](#per-message),
[end to end](#end-to-end), [time against payload](#time-against-payload),
[instructions per operation](#instructions-per-operation), [the bridge](#the-bridge),
[what sets these figures](#what-sets-these-figures), [history](#history-the-direct-write).

## What is measured

`./run bench` runs the Google Benchmark suite (`benchmarks/typesupport_bench`) and then the
end-to-end measurement, and writes this page with the plot beside it
(`docs/benchmarks/height_map.png`); the raw outputs (`bench.json`, `report.csv`, `e2e.csv`, the
plot's data and script) go to `benchmarks/results/`, outside git. It installs gnuplot for the
plot. Arguments after `bench` go to Google Benchmark, for example
`./run bench --benchmark_filter=RobotReport` (the page then holds only the rows that ran).

Every operation goes through the callbacks records as the middleware calls them: serialize,
deserialize into a fresh message, deserialize into a message that already holds same-shape
storage, serialized size and maximum size, for both sides, beside `memcpy` of the same number of
bytes between two buffers in the same run (the floor). The cases: `CommandCore`; a 12-joint
`RobotReport` with an empty height map; `RobotReport` with a `height_map` of 0, 1k, 10k, 100k
and 1M floats; a `DynamicParam_Request` for 12 motors with 16 rules of each kind and one with
10,000; a `DynamicParam_Response`. Allocations are counted by the benchmark binary's own
`operator new` and `malloc`. Each figure is the median of three repetitions.

Absolute times depend on the machine; compare the ratios to `memcpy` across machines. Even on
one machine the times move: this project's virtual machine ran the same code up to 40 % slower
from one hour to the next, and other builds may have shared the machine during the run (the load
average above tells). Instruction counts (below) repeat exactly.

## Per message

{table}

## End to end

Over loopback through Fast DDS, from publish to take (latency with one message in flight;
messages per second taken while the writer publishes as fast as it can):

{e2e}

## Time against payload

![time against payload, both sides beside memcpy]({plot})

## Instructions per operation

`./run instructions` counts with valgrind's callgrind the instructions of each operation on the
12-joint report, both sides: the count of 2000 repetitions less that of 1000, less the loop
alone, over 1000, so that the program's start and end cancel out. It rewrites this section only.

{instructions}

## The bridge

`core_topic bridge` with Foxglove WebSocket clients in Node (`benchmarks/bridge/bridge_bench.js`,
the `@foxglove/ws-protocol` client), all on 127.0.0.1. Added latency is the client's wall clock
when a frame arrives less the receive time in the frame, which is the bridge's wall clock when its
DDS reader got the sample: what the bridge and the WebSocket add, the client's event loop
included. The three clients read the 4 MB report as it comes. The idle client subscribes, then
stops reading its socket for 30 s while the report goes on at 10 Hz; its queue in the bridge
holds 64 MiB, beyond which its oldest samples go.

{bridge}

## What sets these figures

- Both sides write field by field through the stream; neighbouring single-byte fields go as one
  array write and read.
- Reading is Fast-CDR's own work: on the 12-joint report about 97 % of the C++ deserialize
  instructions are inside Fast-CDR's string read (`readString`, and the temporary string that
  `deserialize(std::string &)` assigns), its count reads and their saved stream states. Reading
  straight from the buffer would need each string and sequence checked against the bytes
  received, and Fast-CDR 1.0 has no cheap way to tell whether a given number of bytes is left:
  `Cdr::jump` grows a buffer that the stream owns (see
  [hostile input](hostile-input.md#the-remaining-buffer-check-reads)), and its sequence read
  checks only the count that stands in the stream. A reader that made sure of its bytes with one
  stream read per string and sequence was built and measured: those reads cost more than they
  saved.
- For the same reason a 1,000,000-float `height_map` read into a fresh message is zero-filled
  and then copied (Fast-CDR's vector read): filling it in one copy needs the 4 MB checked
  without reading them.
- The C side pays about 5 % for judging each sequence count by reading instead of `Cdr::jump`.

## History: the direct write

The C++ side once wrote messages of eight members or more straight into the stream's buffer.
It was removed with commit 3be583b: it cut the instructions of a 12-joint C++ serialize from
3,849 to 2,589 (callgrind), but end to end the difference did not show (`typesupport_e2e`, 13
alternating runs of each build: p50 10.4 µs with it, 9.7 µs without; 44,600 and 43,500
messages/s; single runs spread from 5.5 to 12 µs), and it rested on Fast-CDR 1.0 behaviour the
code could not name. The figures below are from before the removal.

Not from this page's run: what was recorded, with commit abecff5, when the C++ direct write came
in (commit 0293406), kept because the figures above no longer show the step. Instructions per
operation on the 12-joint report before and after it:

| side | operation | instructions before the direct write | instructions after |
|---|---|---:|---:|
| C++ | serialize | 3,972 | 2,601 |
| C++ | deserialize into reused storage | 4,838 | 4,780 |
| C++ | deserialize into a fresh message | 7,947 | 7,889 |
| C | serialize | 3,729 | 3,729 |
| C | deserialize into reused storage | 16,586 | 17,376 |
| C | deserialize into a fresh message | 20,455 | 21,245 |

The same benchmark binary run against the library before and after, one after the other:
12-joint C++ serialize 914 and 946 ns before, 600 and 533 ns after; deserialize into reused
storage 1,127 and 1,143 ns before, 1,205 and 1,104 ns after.

The full run committed with abecff5 (2026-12-23 06:47 UTC) beside a baseline run before the
direct write (04:36 the same day, when the machine ran faster: compare the small `memcpy` rows):

| message | operation | baseline ns | baseline x memcpy | after ns | after x memcpy |
|---|---|---:|---:|---:|---:|
| RobotReport_12_joints | memcpy | 8.3 | 1.00 | 16.0 | 1.00 |
| RobotReport_12_joints | serialize | 542.9 | 65.34 | 524.2 | 32.67 |
| RobotReport_12_joints | deserialize_fresh | 1,168.9 | 140.67 | 1,903.6 | 118.65 |
| RobotReport_12_joints | deserialize_reused | 653.7 | 78.67 | 1,147.1 | 71.50 |
| RobotReport_height_map_1000000 | memcpy | 168,347.8 | 1.00 | 153,205.4 | 1.00 |
| RobotReport_height_map_1000000 | serialize | 169,546.1 | 1.01 | 164,399.7 | 1.07 |
| RobotReport_height_map_1000000 | deserialize_fresh | 308,152.4 | 1.83 | 266,001.2 | 1.74 |
| RobotReport_height_map_1000000 | deserialize_reused | 152,982.8 | 0.91 | 184,992.0 | 1.21 |

That run came before commit dc6786e limited the direct write to messages of eight members or
more; its `CommandCore` and `DynamicParam` rows no longer hold, so they are left out here: the
table above has today's.
"""


def main():
    args = sys.argv[1:]
    if args[:1] == ["commit"] and len(args) == 1:
        print(commit())
    elif args[:1] == ["bench"] and len(args) in (6, 7):
        bench(args[1], args[2], args[3], Path(args[4]), Path(args[5]),
              args[6] if len(args) == 7 else None)
    elif args[:1] == ["instructions"] and len(args) == 4:
        instructions(args[1], args[2], Path(args[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
