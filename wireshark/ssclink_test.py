#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks ssclink.lua with Debian's tshark on captures ssc-ble-scan writes.

  ssclink_test.py scan SSC_BLE_SCAN       one run, --trace-pcap beside --trace-json
  ssclink_test.py installed SSC_BLE_SCAN CMAKE BUILD
                                          the decoder and profile where `cmake --install` puts them

Exit status 0 when every check passes; each failure is printed on one line.
"""

import json
import os
import subprocess
import sys
import tempfile

import apcf_test as common

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PROTO_DIRS = [os.path.join(ROOT, "proto"), os.path.join(ROOT, "platform", "proto")]
DECODER_ARGS = ["-X", "lua_script:" + os.path.join(HERE, "apcf.lua"),
                "-X", "lua_script:" + os.path.join(HERE, "ssclink.lua"),
                "-o", "protobuf.preload_protos:TRUE", "-o", "protobuf.pbf_as_hf:TRUE"]
for folder in PROTO_DIRS:
    DECODER_ARGS += ["-o", 'uat:protobuf_search_paths:"%s","TRUE"' % folder]
INSTALLED_ARGS = ["-C", "SscBleClient"]

# The library's message ids, as its source names them.
NAMES = {130: "std error", 601: "config", 602: "no payload", 603: "HCI send", 610: "scan start",
         611: "scan stop", 1102: "adv results", 1109: "HCI error", 1110: "scan start status",
         1111: "scan stop status"}
# What a default-scenario run sends and receives at the least.
RUN_IDS = {601, 610, 611, 1102, 1110}
FIELDS = ["frame.time_epoch", "ssclink.direction", "ssclink.msg_id", "ssclink.message",
          "pbf.tavro_ble_scan_start_cmd.filter_count"] + common.SCAN_FIELDS


def Run(tool, tmp):
    """Runs a short scan with both traces; returns (pcapng path, JSON envelopes)."""
    pcap, trace = os.path.join(tmp, "link.pcapng"), os.path.join(tmp, "link.json")
    run = subprocess.run([tool, "-q", "--duration", "0.3", "--trace-pcap", pcap,
                          "--trace-json", trace] + common.SCAN_CLIENTS,
                         capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit("ssc-ble-scan failed: " + run.stderr.strip())
    # One JSON line per event, each with its envelope: lines of one envelope
    # share direction, time and bytes.
    envelopes = []
    with open(trace) as lines:
        for line in lines:
            entry = json.loads(line)
            key = (entry["dir"], entry["t_us"], entry["hex"])
            if envelopes and envelopes[-1]["key"] == key:
                envelopes[-1]["ids"].append(entry["msg_id"])
            else:
                envelopes.append({"key": key, "ids": [entry["msg_id"]]})
    return pcap, envelopes


def EpochUs(text):
    seconds, _, fraction = text.partition(".")
    return int(seconds) * 1_000_000 + int((fraction + "000000")[:6])


def CheckDecoded(label, pcap, envelopes, plugin, home=None):
    rows = [dict(zip(FIELDS, row)) for row in
            common.Tshark(pcap, FIELDS, "frame", plugin=plugin, home=home)]
    problems = common.Tshark(pcap, ["frame.number"], "_ws.lua.error || _ws.malformed || _ws.expert",
                             plugin=plugin, home=home)
    common.Check(not problems,
                 label + ": an expert info, malformed packet or Lua error")
    common.Check(len(rows) == len(envelopes), "%s: %d packets, %d envelopes in the JSON trace" %
                 (label, len(rows), len(envelopes)))
    seen = set()
    for number, (row, envelope) in enumerate(zip(rows, envelopes), 1):
        direction, t_us, _ = envelope["key"]
        ids = [int(i) for i in row["ssclink.msg_id"].split(",") if i]
        seen.update(ids)
        where = "%s: packet %d" % (label, number)
        common.Check(ids == envelope["ids"], "%s: message ids %r, JSON %r" %
                     (where, ids, envelope["ids"]))
        want_names = ",".join(NAMES.get(i, "unknown") for i in envelope["ids"])
        common.Check(row["ssclink.message"] == want_names, "%s: named %r, want %r" %
                     (where, row["ssclink.message"], want_names))
        common.Check(row["ssclink.direction"] == ("0" if direction == "to_hub" else "1"),
                     "%s: direction %r, JSON %s" % (where, row["ssclink.direction"], direction))
        common.Check(EpochUs(row["frame.time_epoch"]) == t_us, "%s: time %s, JSON t_us %d" %
                     (where, row["frame.time_epoch"], t_us))
    common.Check(RUN_IDS <= seen, "%s: ids %r seen, want at least %r" %
                 (label, sorted(seen), sorted(RUN_IDS)))
    starts = [row for row in rows if row["ssclink.msg_id"] == "610"]
    common.Check(len(starts) == 1, "%s: %d scan starts" % (label, len(starts)))
    if not starts:
        return
    start = starts[0]
    common.Check(start["pbf.tavro_ble_scan_start_cmd.filter_count"] ==
                 str(len(common.SCAN_EXPECTED)), "%s: filter_count %r" %
                 (label, start["pbf.tavro_ble_scan_start_cmd.filter_count"]))
    # Fields of all filters in one packet: each field's values in filter order.
    for field in common.SCAN_FIELDS:
        if field == "apcf.action":
            want = ["0x00"] * len(common.SCAN_EXPECTED)
        else:
            want = [client[field] for client in common.SCAN_EXPECTED if field in client]
        got = [value for value in start[field].split(",") if value]
        common.Check(got == want, "%s: scan start %s is %r, want %r" % (label, field, got, want))


def Scan(tool):
    with tempfile.TemporaryDirectory() as tmp:
        pcap, envelopes = Run(tool, tmp)
        CheckDecoded("scan", pcap, envelopes, DECODER_ARGS)
        # Unwritable: refused before the scan, with the path and the reason.
        bad = os.path.join(tmp, "missing", "link.pcapng")
        run = subprocess.run([tool, "-q", "--trace-pcap", bad], capture_output=True, text=True)
        common.Check(run.returncode == 2 and bad in run.stderr and "No such file" in run.stderr
                     and "scanning" not in run.stderr,
                     "scan: unwritable --trace-pcap: exit %d, %r" % (run.returncode, run.stderr))


def Installed(tool, cmake, build):
    # Wireshark's personal folders under this home, for the install and tshark.
    for variable in ("DESTDIR", "XDG_CONFIG_HOME", "WIRESHARK_CONFIG_DIR"):
        os.environ.pop(variable, None)
    with tempfile.TemporaryDirectory() as home:
        common.InstallForUser(cmake, build, home)
        pcap, envelopes = Run(tool, home)
        CheckDecoded("installed", pcap, envelopes, INSTALLED_ARGS, home=home)


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("scan", "installed"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if sys.argv[1] == "scan":
        Scan(sys.argv[2])
    else:
        Installed(*sys.argv[2:5])
    for failure in common.failures:
        print("FAIL " + failure)
    return 1 if common.failures else 0


if __name__ == "__main__":
    sys.exit(main())
