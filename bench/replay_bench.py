#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The replay of a capture at --speed max with one service-data filter, on
the test capture repeated 1, 10 and 50 times (made here, timestamps shifted
so the copies follow each other): reports per second of the whole process
(start-up included, best of several runs) and its peak resident memory;
on the 50-fold file, every report written by each view (--json, --csv,
--report) and the capture's own filters replayed, beside the plain replay;
then tshark with the equivalent display filter on the 50-fold file, when
tshark is installed.

    replay_bench.py TOOL CAPTURE WORK_DIR [RUNS]"""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import count_reports  # noqa: E402
import repeat_capture  # noqa: E402

FOLDS = (1, 10, 50)
UUID = "FEAA"
TSHARK_FILTER = "btcommon.eir_ad.entry.type == 0x16 && btcommon.eir_ad.entry.uuid_16 == 0xfeaa"


def run(argv, work):
    """Wall seconds and peak resident KiB of one run, its output dropped.
    GNU time starts it: a child of this process would be charged this
    process's own memory, which it shares until it runs the program."""
    report = os.path.join(work, "time.out")
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        status = subprocess.call(["/usr/bin/time", "-o", report, "-f", "%M"] + argv,
                                 stdout=null, stderr=null)
    took = time.perf_counter() - start
    if status != 0:
        sys.exit("replay_bench.py: failed: " + " ".join(argv))
    with open(report) as f:
        return took, int(f.read().split()[-1])


# Every report written, no filter, on the largest file: each view's cost
# beside the plain replay's, and the most each may take.
VIEWS = (
    ("plain", [], None),
    ("--json", ["--json"], 0.5),
    ("--csv", ["--csv", "{work}/reports.csv"], 0.3),
    ("--report", ["--report", "{work}/report.html"], 0.3),
    ("--capture-filters", ["--capture-filters"], None),
)


def outputs(tool, row, work, runs):
    folds, _, reports, _, _, path = row
    plain = None
    for name, extra, target in VIEWS:
        argv = [tool, "-q", "--scenario", path, "--speed", "max"]
        argv += [arg.format(work=work) for arg in extra]
        results = [run(argv, work) for _ in range(runs)]
        wall = min(r[0] for r in results)
        kib = max(r[1] for r in results)
        plain = plain or wall
        note = "x%.2f the plain replay" % (wall / plain)
        if target is not None:
            note += ", target %.1f s" % target
        elif name == "--capture-filters":
            note += ", target x1.50"
        print("%-18s %2dx, %7d reports: %7.3f s, peak resident %6.1f MiB (%s)"
              % (name, folds, reports, wall, kib / 1024, note))


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    tool, capture, work = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) == 5 else 5
    os.makedirs(work, exist_ok=True)
    rows = []
    for folds in FOLDS:
        path = os.path.join(work, "capture-%dx.btsnoop" % folds)
        subprocess.run([sys.executable, repeat_capture.__file__, capture, str(folds), path],
                       check=True)
        with open(path, "rb") as f:
            data = f.read()
        reports = sum(1 for packet in count_reports.records(data)
                      for _ in count_reports.report_data(packet[1]))
        size = len(data)
        del data
        argv = [tool, "-q", "--scenario", path, "--speed", "max", "--service-data", UUID]
        results = [run(argv, work) for _ in range(runs)]
        wall = min(r[0] for r in results)
        rows.append((folds, size, reports, wall, max(r[1] for r in results), path))
    for folds, size, reports, wall, kib, _ in rows:
        print("replay %2dx (%5.1f MB, %7d reports): %7.3f s, %9.0f reports/s, peak resident %6.1f MiB"
              % (folds, size / 1e6, reports, wall, reports / wall, kib / 1024))
    outputs(tool, rows[-1], work, runs)
    tshark = shutil.which("tshark")
    if tshark:
        folds, _, reports, wall, _, path = rows[-1]
        took, kib = run([tshark, "-n", "-r", path, "-Y", TSHARK_FILTER], work)
        print("tshark %2dx, -Y '%s': %.3f s, %.0f reports/s, peak resident %.1f MiB (x%.1f the replay's time)"
              % (folds, TSHARK_FILTER, took, reports / took, kib / 1024, took / wall))
    else:
        print("tshark: not installed, no comparison")


if __name__ == "__main__":
    main()
