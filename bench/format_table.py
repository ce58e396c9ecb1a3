#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Prints the results of scripts/bench as one table of figures and ratios.

Arguments are JSON files of Google Benchmark runs with repetitions; one given
as LABEL=PATH has its runs filed under "LABEL:<name>". The library programs
time the library and its baseline side by side in each run and report ns per
call as counters; the others report CPU time. Figures are medians over all
repetitions of all processes; a ratio is the median of the per-run ratios,
followed by the range of the per-process medians.
"""

import glob
import json
import os
import statistics
import sys

REPORTS_PER_CASE = 4096  # kReportsPerCase of instructions_bench.cpp.
SEND_CALLS = 256  # kSendCalls of instructions_bench.cpp.

# Event path, library/baseline in instructions: at most 1.10 for a batch of
# one report, 1.05 for larger batches, with either callback; as many heap
# allocations per report as the baseline. Both parse into local messages and
# build a vector per report: what the library may add is its log-level checks
# and the callback holder.
EVENT_RATIO_MAX = {1: 1.10, 4: 1.05, 16: 1.05, 64: 1.05}
# Send path, library/baseline: the scan start at most 0.90 at every client
# count, a raw HCI command 0.95; each with fewer allocations than its baseline.
SCAN_RATIO_MAX = 0.90
HCI_RATIO_MAX = 0.95
SCALING_MAX = 1.20

runs = {}
context = {}
# Dump name -> instructions per report ("library/lambda/16") or per call
# ("send/library/scan/16").
instructions = {}


def read_callgrind(directory):
    """Instructions of each dump the instructions program made, per report or call."""
    for path in sorted(glob.glob(os.path.join(directory, "out.*"))):
        name = total = None
        with open(path) as f:
            for line in f:
                if line.startswith("desc: Trigger: Client Request: "):
                    name = line.split(": ", 3)[3].strip()
                elif line.startswith("summary: "):
                    total = int(line.split()[1])
        if name and total is not None:
            per = SEND_CALLS if name.startswith("send/") else REPORTS_PER_CASE
            instructions[name] = total / per


for process, arg in enumerate(sys.argv[1:]):
    label, _, path = arg.rpartition("=")
    if label == "callgrind":
        read_callgrind(path)
        continue
    prefix = f"{label}:" if label else ""
    with open(path) as f:
        doc = json.load(f)
    if not label:
        context = doc.get("context", context)
    for b in doc["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name = prefix + b["run_name"]
        b["process"] = process
        runs.setdefault(name, []).append(None if b.get("error_occurred") else b)

misses = []
errors = []


def samples(name):
    got = runs.get(name)
    if not got:
        errors.append(f"{name}: no result")
        return None
    if any(r is None for r in got):
        errors.append(f"{name}: the benchmark reported an error")
        return None
    return got


class Figure:
    """Median and best of one quantity over the repetitions."""

    def __init__(self, values):
        self.values = values
        self.median = statistics.median(values)
        self.best = min(values)


def cpu(name):
    got = samples(name)
    return None if got is None else Figure([r["cpu_time"] for r in got])


class Pair:
    """Library and baseline of one side-by-side benchmark, per unit of `per`."""

    def __init__(self, got, per):
        self.lib = Figure([r["library_ns"] / per for r in got])
        self.base = Figure([r["baseline_ns"] / per for r in got])
        ratios = [r["library_ns"] / r["baseline_ns"] for r in got]
        self.ratio = statistics.median(ratios)
        by_process = {}
        for r, q in zip(got, ratios):
            by_process.setdefault(r["process"], []).append(q)
        medians = [statistics.median(v) for v in by_process.values()]
        self.low, self.high = min(medians), max(medians)


def pair(name, per=1.0):
    got = samples(name)
    return None if got is None else Pair(got, per)


def counter(name, key):
    # Allocations of the library programs come from their counting build.
    if f"allocs:{name}" in runs:
        name = f"allocs:{name}"
    got = samples(name)
    if got is None or key not in got[0]:
        return None
    return statistics.median(r[key] for r in got)


def num(value, width=9, digits=0):
    return f"{'-':>{width}}" if value is None else f"{value:>{width}.{digits}f}"


def checked_ratio(p, limit, label):
    if p is None:
        return f"{'-':>24}"
    ok = p.ratio <= limit
    if not ok:
        misses.append(f"{label}: {p.ratio:.3f} (processes {p.low:.3f} to {p.high:.3f}) "
                      f"> {limit:.2f}")
    return f"{p.ratio:>5.3f} {p.low:.2f}-{p.high:.2f} {'ok' if ok else 'MISS'}"


def scaling(label, big, small, check=None):
    if big is None or small is None:
        return f"{label} -"
    med, best = big.median / small.median, big.best / small.best
    if check and med > SCALING_MAX:
        misses.append(f"{check}: {med:.3f} > {SCALING_MAX:.2f}")
    return f"{label} {med:.3f} (best runs {best:.3f})"


reps = max((len(v) for v in runs.values()), default=0)
processes = len({r["process"] for n, v in runs.items() if ":" not in n
                 for r in v if r and "library_ns" in r})
print(f"SSC BLE client benchmarks: medians of {reps} repetitions (randomly interleaved);")
print(f"library/baseline: median ratio of the runs, then the range of the medians of the "
      f"{processes} processes")
print(f"host {context.get('host_name', '?')}, {context.get('num_cpus', '?')} CPUs, load "
      f"{', '.join(f'{x:.1f}' for x in context.get('load_avg', []))}; Google Benchmark "
      f"library built as {context.get('library_build_type', '?')}")
print("Library and baseline run side by side in alternating blocks of 16 calls; allocations")
print("come from a second build that counts operator new (the timed build leaves it alone).")

print("\nEvent path, per report: H4 LE Advertising Reports, 31 bytes of advertising data")
print("(46 bytes each), one 1102 event per envelope, through EventCb as bound by the library;")
print("callback a function pointer, or a lambda capturing three pointers (past std::function's")
print("small buffer). Instructions: callgrind, exact and independent of the machine's load.")
print(f"{'batch':>5} {'callback':<8} | {'library':>8} {'baseline':>8} {'lib/base (range)':>24} | "
      f"{'instr lib':>9} {'base':>6} {'ratio':>5}      | {'full log':>8} {'lib/base':>8} | "
      "allocs/report lib base")
event = {}
for batch in (1, 4, 16, 64):
    limit = EVENT_RATIO_MAX[batch]
    for kind, suffix in (("function", ""), ("lambda", "_lambda")):
        errs = pair(f"EventPath/errors_only{suffix}/{batch}", batch)
        full = pair(f"EventPath/full_log/{batch}", batch) if not suffix else None
        if not suffix:
            event[batch] = errs
        li = instructions.get(f"library/{kind}/{batch}")
        bi = instructions.get(f"baseline/{kind}/{batch}")
        la = counter(f"EventPath/errors_only{suffix}/{batch}", "library_allocs")
        ba = counter(f"EventPath/errors_only{suffix}/{batch}", "baseline_allocs")
        label = f"event path, batch {batch}, {kind}"
        ratio = (f"{errs.ratio:>5.3f} {errs.low:.2f}-{errs.high:.2f}" if errs else "-")
        instr_mark = ""
        if li and bi:
            instr_mark = "ok" if li / bi <= limit else "MISS"
            if li / bi > limit:
                misses.append(f"{label}: {li / bi:.3f} instructions lib/base > {limit:.2f}")
        alloc_mark = ""
        if la is not None and ba is not None:
            alloc_mark = "ok" if la == ba else "MISS"
            if la != ba:
                misses.append(f"{label}: {la / batch:.2f} allocations per report, "
                              f"baseline {ba / batch:.2f}")
        print(f"{batch:>5} {kind:<8} | {num(errs and errs.lib.median, 8)} "
              f"{num(errs and errs.base.median, 8)} {ratio:>24} | "
              f"{num(li, 9)} {num(bi, 6)} {num(li and bi and li / bi, 5, 2)} {instr_mark:<4} | "
              f"{num(full and full.lib.median, 8)} {num(full and full.ratio, 8, 2)} | "
              f"{num(la and la / batch, 9, 2)} {num(ba and ba / batch, 4, 2)} {alloc_mark}")
if not instructions:
    errors.append("no instruction counts (callgrind)")
print("  (targets, in instructions: lib/base <= 1.10 at batch 1, <= 1.05 at 4, 16, 64, and")
print("   allocations per report equal to the baseline's; errors only: level 1;")
print("   full log: level 4, every line formatted and written to a file)")
print("glibc's allocator, per report 64 vs 16 (a property of malloc, not a target): "
      + scaling("library", event[64] and event[64].lib, event[16] and event[16].lib) + ", "
      + scaling("baseline", event[64] and event[64].base, event[16] and event[16].base))
if any(n.startswith("tcache:") for n in runs):
    tc = {b: pair(f"tcache:EventPath/errors_only/{b}", b) for b in (16, 64)}
    if tc[16] and tc[64]:
        print("  with glibc's per-thread cache at 128 chunks per size "
              "(glibc.malloc.tcache_count=128):")
        print("  " + scaling("library", tc[64].lib, tc[16].lib) + ", "
              + scaling("baseline", tc[64].base, tc[16].base)
              + f"; lib/base at 16 {tc[16].ratio:.3f}, at 64 {tc[64].ratio:.3f}")

print("\nSend path, ns and instructions per call (errors-only logging), against the bare")
print("build-and-serialize of the same messages and envelope (the baseline is handed the filter")
print("packets ready-made); allocations: fewer than the baseline's")
print(f"{'case':<26} | {'library':>8} {'baseline':>8} {'lib/base (range)':>24} | "
      f"{'instr lib':>9} {'base':>6} {'ratio':>5} | {'ns/client lib':>13} {'base':>6} | "
      "allocs lib base")


def checked_allocs(name, label):
    lib = counter(name, "library_allocs")
    base = counter(name, "baseline_allocs")
    mark = ""
    if lib is not None and base is not None:
        mark = "ok" if lib < base else "MISS"
        if lib >= base:
            misses.append(f"{label}: {lib:.0f} allocations per call, baseline {base:.0f}")
    return f"{num(lib, 6)} {num(base, 4)} {mark}"


def send_row(label, p, limit, miss_label, instr_name, clients, allocs_name):
    li = instructions.get(f"send/library/{instr_name}")
    bi = instructions.get(f"send/baseline/{instr_name}")
    per_client = (f"{num(p and p.lib.median / clients, 13)} {num(p and p.base.median / clients, 6)}"
                  if clients else f"{'':>13} {'':>6}")
    print(f"{label:<26} | {num(p and p.lib.median, 8)} {num(p and p.base.median, 8)} "
          f"{checked_ratio(p, limit, f'{miss_label} (<= {limit:.2f})'):>24} | "
          f"{num(li, 9)} {num(bi, 6)} {num(li and bi and li / bi, 5, 2)} | {per_client} | "
          f"{checked_allocs(allocs_name, miss_label)}")


scan = {}
for clients in (1, 16, 64):
    scan[clients] = pair(f"ScanStart/{clients}", clients)
    send_row(f"SendScanDataToSsc, {clients:>2} cl.", pair(f"ScanStart/{clients}"), SCAN_RATIO_MAX,
             f"scan start, {clients} clients", f"scan/{clients}", clients, f"ScanStart/{clients}")
send_row("SendRequestToSsc, 603", pair("HciCommand"), HCI_RATIO_MAX, "603 command", "hci", 0,
         "HciCommand")
if not any(n.startswith("send/") for n in instructions):
    errors.append("no send-path instruction counts (callgrind)")
print(f"  (targets: lib/base <= {SCAN_RATIO_MAX:.2f} for the scan start, <= {HCI_RATIO_MAX:.2f} "
      "for the command)")
print("scaling, per client 64 vs 16 (<= 1.20): "
      + scaling("library", scan[64] and scan[64].lib, scan[16] and scan[16].lib,
                "send path scaling 64/16, library") + ", "
      + scaling("baseline", scan[64] and scan[64].base, scan[16] and scan[16].base))
tc = {c: runs.get(f"tcache:ScanStart/{c}") and pair(f"tcache:ScanStart/{c}", c) for c in (16, 64)}
if tc[16] and tc[64]:
    print("  with glibc's per-thread cache at 128 chunks per size: "
          + scaling("library", tc[64].lib, tc[16].lib) + ", "
          + scaling("baseline", tc[64].base, tc[16].base))

print("\nBuildFilterPacket, one packet per layout (target: 0 heap allocations), and the")
print("what copying a record's FilterData would cost per client (the scan start moves it)")
print(f"{'layout':<16} | {'bytes':>5} {'ns':>6} {'allocs':>6}      | {'copy ns':>7} {'allocs':>6}")
layouts = sorted({n.split("/", 1)[1] for n in runs if n.startswith("BuildFilterPacket/")},
                 key=lambda s: (s[:5], counter(f"BuildFilterPacket/{s}", "bytes") or 0))
for layout in layouts:
    build = cpu(f"BuildFilterPacket/{layout}")
    allocs = counter(f"BuildFilterPacket/{layout}", "allocs")
    mark = ""
    if allocs is not None:
        mark = "ok" if allocs == 0 else "MISS"
        if allocs != 0:
            misses.append(f"BuildFilterPacket {layout}: {allocs} allocations per call")
    copy = cpu(f"FilterDataCopy/{layout}")
    print(f"{layout:<16} | {num(counter(f'BuildFilterPacket/{layout}', 'bytes'), 5)} "
          f"{num(build and build.median, 6, 1)} {num(allocs, 6, 1)} {mark:<4} | "
          f"{num(copy and copy.median, 7, 1)} "
          f"{num(counter(f'FilterDataCopy/{layout}', 'allocs'), 6, 1)}")

print("\nLogging stand-in (sns_log_message), ns per line")
filtered = cpu("LogFilteredOut")
formatted = cpu("BareFormat")
emitted = cpu("LogEmitted")
bare_write = cpu("BareFormatAndWrite")
print(f"{'line filtered out by its level':<40} {num(filtered and filtered.median, 8, 1)}")
print(f"{'bare: one snprintf of the same line':<40} {num(formatted and formatted.median, 8, 1)}")
print(f"{'line emitted to a discarded file':<40} {num(emitted and emitted.median, 8, 1)}"
      f"   write calls per line {num(counter('LogEmitted', 'writes'), 1, 2)}")
print(f"{'bare: one snprintf and one write()':<40} {num(bare_write and bare_write.median, 8, 1)}"
      + (f"   emitted/bare {emitted.median / bare_write.median:.3f}"
         if emitted and bare_write else ""))
if filtered and formatted:
    print(f"a filtered-out line costs {filtered.median / formatted.median * 100:.1f}% "
          "of formatting it")

print()
if errors:
    print("ERRORS:\n  " + "\n  ".join(errors))
if misses:
    print("Targets missed:\n  " + "\n  ".join(misses))
else:
    print("All targets met.")
sys.exit(1 if errors else 0)
