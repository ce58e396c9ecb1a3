#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Counts the LE advertising reports of a btsnoop (H4) file straight from its
bytes, and those carrying 16-bit service data of one UUID: the figure a
replay with --service-data UUID must deliver, found without our codecs."""

import struct
import sys


def records(data):
    at = 16  # File header.
    while at + 24 <= len(data):
        _, length, flags, _, _ = struct.unpack_from(">IIIIq", data, at)
        if at + 24 + length > len(data):
            return
        yield flags, data[at + 24 : at + 24 + length]
        at += 24 + length


def report_data(packet):
    """The AD bytes of each report of one LE Meta event (legacy or extended)."""
    if len(packet) < 5 or packet[0] != 0x04 or packet[1] != 0x3E or packet[3] not in (0x02, 0x0D):
        return
    legacy = packet[3] == 0x02
    fixed = 8 if legacy else 23  # Bytes of a report before its data length.
    at = 5
    for _ in range(packet[4]):
        if at + fixed >= len(packet):
            return
        begin = at + fixed + 1
        end = min(len(packet), begin + packet[at + fixed])
        yield packet[begin:end]
        at = end + (1 if legacy else 0)  # Legacy: the RSSI follows the data.


def has_service_data(ad, uuid):
    at = 0
    while at + 1 < len(ad) and ad[at] != 0:
        length = ad[at]
        if ad[at + 1] == 0x16 and length >= 3 and at + 3 < len(ad):
            if ad[at + 2] | ad[at + 3] << 8 == uuid:
                return True
        at += 1 + length
    return False


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: count_reports.py FILE.btsnoop SERVICE_UUID16")
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    uuid = int(sys.argv[2], 16)
    reports = matched = 0
    for flags, packet in records(data):
        if not flags & 1:
            continue  # Sent by the host.
        for ad in report_data(packet):
            reports += 1
            matched += has_service_data(ad, uuid)
    print(reports, matched)


if __name__ == "__main__":
    main()
