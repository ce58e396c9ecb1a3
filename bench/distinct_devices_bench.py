#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""A capture of COUNT advertising reports, each from an address of its own
(made here), replayed at --speed max in each view with every output on (the
reports and devices CSV files, the report page, --verify): the peak resident
memory of each run, against a 64 MiB budget, the summary's line on the
devices left out of the table, and the page's size.

    distinct_devices_bench.py TOOL WORK_DIR [COUNT]"""

import os
import struct
import subprocess
import sys

BUDGET_KIB = 64 * 1024
# btsnoop's epoch is year 0; this is 2021, well inside any clock.
START_US = 0x00E03AB44A676000


def write_capture(path, count):
    """Legacy ADV_NONCONN_IND reports 1 ms apart, report i from address i,
    each with flags and a short name."""
    with open(path, "wb") as out:
        out.write(b"btsnoop\0" + struct.pack(">II", 1, 1002))
        for i in range(count):
            address = struct.pack("<Q", i)[:5] + b"\xC0"
            data = bytes([2, 0x01, 0x06, 4, 0x09]) + b"Dev"
            report = bytes([0x03, 0x01]) + address + bytes([len(data)]) + data + b"\xC4"
            event = bytes([0x04, 0x3E, len(report) + 2, 0x02, 0x01]) + report
            out.write(struct.pack(">IIIIq", len(event), len(event), 3, 0, START_US + i * 1000))
            out.write(event)


def run(argv, work):
    """Peak resident KiB of one run, and its lines on the devices not tabled
    (from standard output or error). GNU time starts it: a child of this
    process would be charged the memory it shares with it until it runs."""
    report = os.path.join(work, "time.out")
    errors = os.path.join(work, "stderr.txt")
    said = []
    with open(errors, "wb") as err:
        child = subprocess.Popen(["/usr/bin/time", "-o", report, "-f", "%M"] + argv,
                                 stdout=subprocess.PIPE, stderr=err)
        for line in child.stdout:
            if b"not tabled" in line:
                said.append(line.decode(errors="replace").strip())
        status = child.wait()
    with open(errors, "rb") as err:
        text = err.read().decode(errors="replace")
    if status != 0:
        sys.exit("distinct_devices_bench.py: failed (%d): %s\n%s" %
                 (status, " ".join(argv), text[-2000:]))
    said += [line for line in text.splitlines() if "not tabled" in line]
    with open(report) as f:
        return int(f.read().split()[-1]), said


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    tool, work = sys.argv[1:3]
    count = int(sys.argv[3]) if len(sys.argv) == 4 else 2000000
    os.makedirs(work, exist_ok=True)
    capture = os.path.join(work, "distinct-%d.btsnoop" % count)
    write_capture(capture, count)
    print("%d reports from %d addresses, %.1f MB" % (count, count, os.path.getsize(capture) / 1e6))
    worst = 0
    for view in ([], ["--devices"], ["--json"]):
        page = os.path.join(work, "page.html")
        argv = [tool, "-q", "--scenario", capture, "--speed", "max", "--verify",
                "--csv", os.path.join(work, "reports.csv"),
                "--devices-csv", os.path.join(work, "devices.csv"), "--report", page] + view
        kib, said = run(argv, work)
        worst = max(worst, kib)
        print("%-10s peak %6.1f MiB, page %6.1f MB: %s" %
              (" ".join(view) or "lines", kib / 1024, os.path.getsize(page) / 1e6,
               said[0] if said else "no line on the devices left out"))
    print("worst peak %.1f MiB of a %d MiB budget: %s" %
          (worst / 1024, BUDGET_KIB // 1024, "within" if worst <= BUDGET_KIB else "OVER"))
    return 0 if worst <= BUDGET_KIB else 1


if __name__ == "__main__":
    sys.exit(main())
