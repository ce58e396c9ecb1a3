#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes a btsnoop capture repeated N times, each copy's timestamps shifted
to follow the last record of the one before, as one long capture would:

    repeat_capture.py IN.btsnoop N OUT.btsnoop"""

import struct
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: repeat_capture.py IN.btsnoop N OUT.btsnoop")
    data = open(sys.argv[1], "rb").read()
    copies = int(sys.argv[2])
    header, records, stamps = data[:16], [], []
    at = 16
    while at + 24 <= len(data):
        length = struct.unpack_from(">I", data, at + 4)[0]
        if at + 24 + length > len(data):
            break
        records.append(data[at : at + 24 + length])
        stamps.append(struct.unpack_from(">q", data, at + 16)[0])
        at += 24 + length
    if not records:
        sys.exit("repeat_capture.py: no whole record in " + sys.argv[1])
    # A copy starts a millisecond after the last record of the one before.
    span = max(stamps) - stamps[0] + 1000
    with open(sys.argv[3], "wb") as out:
        out.write(header)
        for copy in range(copies):
            shift = copy * span
            for record, stamp in zip(records, stamps):
                out.write(record[:16] + struct.pack(">q", stamp + shift) + record[24:])


if __name__ == "__main__":
    main()
