#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The replay of each phone log with its own filters (--capture-filters,
--speed max): reports delivered per second of the whole process (start-up
included, best of several runs) and its peak resident memory, one row per
log and a total.

    phone_logs_bench.py TOOL LOG_DIR WORK_DIR [RUNS]"""

import glob
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from replay_bench import run  # noqa: E402


def delivered(tool, log, work):
    """The summary's report count of one run."""
    out = os.path.join(work, "summary.txt")
    with open(out, "wb") as f:
        subprocess.call([tool, "-q", "--scenario", log, "--capture-filters", "--speed", "max"],
                        stdout=f, stderr=subprocess.DEVNULL)
    with open(out) as f:
        match = re.search(r"^(\d+) reports? from", f.read(), re.M)
    return int(match.group(1)) if match else 0


def main():
    tool, logs, work = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    os.makedirs(work, exist_ok=True)
    print("ssc-ble-scan --capture-filters --speed max, each phone log (best of %d):" % runs)
    print("%-18s %8s %12s %10s" % ("log", "reports", "reports/s", "peak MiB"))
    total_reports, total_seconds, peak = 0, 0.0, 0
    for log in sorted(glob.glob(os.path.join(logs, "*.btsnoop"))):
        argv = [tool, "-q", "--scenario", log, "--capture-filters", "--speed", "max"]
        best, kib = min(run(argv, work) for _ in range(runs))
        reports = delivered(tool, log, work)
        total_reports += reports
        total_seconds += best
        peak = max(peak, kib)
        print("%-18s %8d %12.0f %10.1f" % (os.path.basename(log), reports, reports / best,
                                           kib / 1024))
    print("%-18s %8d %12.0f %10.1f" % ("all", total_reports, total_reports / total_seconds,
                                       peak / 1024))


if __name__ == "__main__":
    main()
