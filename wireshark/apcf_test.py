#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks apcf.lua with Debian's tshark.

  apcf_test.py scan-trace SSC_BLE_SCAN    fields of a trace written by ssc-ble-scan
  apcf_test.py malformed                  hand-built packets, good and bad
  apcf_test.py shared-capture CAPTURE     a phone's own APCF traffic
  apcf_test.py installed CMAKE BUILD CAPTURE
                                          the plugin where `cmake --install` puts it

Exit status 0 when every check passes; each failure is printed on one line.
"""

import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PLUGIN = os.path.join(HERE, "apcf.lua")
PLUGIN_ARGS = ["-X", "lua_script:" + PLUGIN]
# The same decoder, picked by Decode As instead of found by the postdissector.
DECODE_AS_ARGS = PLUGIN_ARGS + ["-d", "bthci_cmd.vendor,apcf.vendor"]

# Microseconds from year 0 to 1970, the btsnoop time origin.
BTSNOOP_EPOCH_US = 0x00DCDDB30F2F8000

failures = []


def Check(condition, message):
    if not condition:
        failures.append(message)


# --- btsnoop, read and written independently of the project's own code ---


def WriteBtsnoop(path, packets):
    """packets: (h4 bytes, from_controller) in order, one millisecond apart."""
    with open(path, "wb") as out:
        out.write(b"btsnoop\0" + struct.pack(">II", 1, 1002))
        for i, (data, received) in enumerate(packets):
            flags = (1 if received else 0) | (2 if data[:1] in (b"\x01", b"\x04") else 0)
            stamp = BTSNOOP_EPOCH_US + 1_700_000_000_000_000 + 1000 * i
            out.write(struct.pack(">IIIIq", len(data), len(data), flags, 0, stamp) + data)


def ReadBtsnoop(path):
    """Returns the H4 packets of a datalink-1002 file, in order."""
    with open(path, "rb") as f:
        raw = f.read()
    if raw[:8] != b"btsnoop\0" or struct.unpack(">I", raw[12:16])[0] != 1002:
        raise SystemExit(path + ": not a btsnoop H4 capture")
    packets, offset = [], 16
    while offset + 24 <= len(raw):
        _, included, _, _, _ = struct.unpack(">IIIIq", raw[offset:offset + 24])
        packets.append(raw[offset + 24:offset + 24 + included])
        offset += 24 + included
    return packets


# --- tshark ---


def Tshark(capture, fields, display_filter="apcf", plugin=None, home=None):
    """Rows of `fields` for each packet that passes the filter. `plugin`: the
    options that load the decoder; `home`: the home folder tshark sees."""
    with tempfile.TemporaryDirectory() as private:
        # A private home by default: the user's own preferences and plugins
        # must not change what is decoded.
        home = home or private
        env = dict(os.environ, HOME=home)
        env.pop("WIRESHARK_CONFIG_DIR", None)
        args = ["tshark", "-n", "-r", capture] + (PLUGIN_ARGS if plugin is None else plugin)
        args += ["-Y", display_filter, "-T", "fields", "-E", "separator=|", "-E", "occurrence=a",
                 "-E", "aggregator=,"]
        for field in fields:
            args += ["-e", field]
        run = subprocess.run(args, env=env, capture_output=True, text=True)
    noise = [line for line in run.stderr.splitlines() if "Running as user" not in line]
    if run.returncode != 0 or noise:
        raise SystemExit("tshark failed: " + " ".join(noise or [str(run.returncode)]))
    return [line.split("|") for line in run.stdout.splitlines()]


def Count(capture, display_filter, plugin=None):
    return len(Tshark(capture, ["frame.number"], display_filter, plugin))


# --- scan-trace: what the library sends, decoded field by field ---

# One client of each filter type the tool offers, with masks where it takes them.
SCAN_CLIENTS = [
    "--uuid16", "180D@1",
    "--uuid32", "12345678/FFFF0000@2",
    "--uuid128", "0000FE2C-0000-1000-8000-00805F9B34FB/FFFFFFFF-0000-0000-0000-0000000000FF@3",
    "--solicit", "1812/FFF0@4",
    "--name", "Therm@5",
    "--service-data", "FEAA:1020:FFF0@6",
]
SCAN_FIELDS = ["apcf.subcmd", "apcf.action", "apcf.filter_index", "apcf.uuid16", "apcf.uuid32",
               "apcf.uuid128", "apcf.uuid16_mask", "apcf.uuid32_mask", "apcf.uuid128_mask",
               "apcf.mask", "apcf.name", "apcf.service_data", "apcf.service_data_uuid16"]
# Per client: the fields above that are set (the others must be empty).
SCAN_EXPECTED = [
    {"apcf.subcmd": "0x03", "apcf.filter_index": "1", "apcf.uuid16": "0x180d",
     "apcf.uuid16_mask": "0xffff", "apcf.mask": "ffff"},
    {"apcf.subcmd": "0x03", "apcf.filter_index": "2", "apcf.uuid32": "0x12345678",
     "apcf.uuid32_mask": "0xffff0000", "apcf.mask": "0000ffff"},
    {"apcf.subcmd": "0x03", "apcf.filter_index": "3",
     "apcf.uuid128": "0000fe2c-0000-1000-8000-00805f9b34fb",
     "apcf.uuid128_mask": "ffffffff-0000-0000-0000-0000000000ff",
     "apcf.mask": "ff0000000000000000000000ffffffff"},
    {"apcf.subcmd": "0x04", "apcf.filter_index": "4", "apcf.uuid16": "0x1812",
     "apcf.uuid16_mask": "0xfff0", "apcf.mask": "f0ff"},
    {"apcf.subcmd": "0x05", "apcf.filter_index": "5", "apcf.name": "Therm"},
    {"apcf.subcmd": "0x07", "apcf.filter_index": "6", "apcf.service_data": "aafe1020",
     "apcf.service_data_uuid16": "0xfeaa", "apcf.mask": "fffffff0"},
]


def ScanTrace(tool):
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "scan.btsnoop")
        run = subprocess.run([tool, "-q", "--duration", "0.2", "--trace-btsnoop", trace] +
                             SCAN_CLIENTS, capture_output=True, text=True)
        if run.returncode != 0:
            raise SystemExit("ssc-ble-scan failed: " + run.stderr.strip())
        rows = Tshark(trace, SCAN_FIELDS, "apcf && hci_h4.type == 0x01")
        Check(Count(trace, "_ws.lua.error || _ws.malformed || _ws.expert") == 0,
              "scan-trace: an expert info or Lua error in the library's own commands")
    Check(len(rows) == len(SCAN_EXPECTED),
          "scan-trace: %d APCF commands, %d clients" % (len(rows), len(SCAN_EXPECTED)))
    for row, expected in zip(rows, SCAN_EXPECTED):
        got = dict(zip(SCAN_FIELDS, row))
        want = {field: expected.get(field, "") for field in SCAN_FIELDS}
        want["apcf.action"] = "0x00"
        for field in SCAN_FIELDS:
            Check(got[field] == want[field], "scan-trace: client %s: %s is %r, want %r" %
                  (expected["apcf.filter_index"], field, got[field], want[field]))


# --- malformed: every sub-command, then broken ones that must not break ---


def Command(params, declared=None):
    """An H4 APCF command; `declared` overrides the parameter length byte."""
    return (b"\x01\x57\xfd" + bytes([len(params) if declared is None else declared]) + params,
            False)


def Complete(returns, opcode=b"\x57\xfd"):
    body = b"\x01" + opcode + returns
    return b"\x04\x0e" + bytes([len(body)]) + body, True


H = bytes.fromhex
MALFORMED_FIELDS = ["apcf.subcmd", "apcf.action", "apcf.filter_index", "apcf.company_id",
                    "apcf.manufacturer_data", "apcf.ad_type", "apcf.ad_data", "apcf.mask",
                    "apcf.address", "apcf.address_type", "apcf.feature_selection",
                    "apcf.feature.service_data", "apcf.list_logic", "apcf.filter_logic",
                    "apcf.rssi_high", "apcf.delivery_mode", "apcf.onfound_timeout",
                    "apcf.onfound_count", "apcf.rssi_low", "apcf.onlost_timeout",
                    "apcf.tracking_entries", "apcf.status", "apcf.available", "apcf.enable",
                    "apcf.uuid16", "apcf.uuid32", "apcf.uuid128", "apcf.uuid32_mask",
                    "apcf.name", "apcf.service_data", "apcf.extended_features",
                    "apcf.extended_features.ad_type", "apcf.capabilities.max_filter",
                    "apcf.capabilities.version", "apcf.capabilities.trackable_advertisers",
                    "apcf.capabilities.address_generation_offload",
                    "apcf.capabilities.dynamic_audio_buffer", "apcf.parameters",
                    "_ws.expert.message"]
# (name, packet, fields expected, expert message expected or "" for none).
CASES = [
    ("enable", Command(H("0001")), {"apcf.subcmd": "0x00", "apcf.enable": "0x01"}, ""),
    ("filtering parameters add",
     Command(H("010007" "4000" "1011" "01" "c4" "01" "f401" "02" "a6" "1027" "0800")),
     {"apcf.subcmd": "0x01", "apcf.action": "0x00", "apcf.filter_index": "7",
      "apcf.feature_selection": "0x0040", "apcf.feature.service_data": "1",
      "apcf.list_logic": "0x1110", "apcf.filter_logic": "0x01", "apcf.rssi_high": "-60",
      "apcf.delivery_mode": "0x01", "apcf.onfound_timeout": "500", "apcf.onfound_count": "2",
      "apcf.rssi_low": "-90", "apcf.onlost_timeout": "10000", "apcf.tracking_entries": "8"}, ""),
    ("filtering parameters without tracking entries",
     Command(H("010007" "0400" "0000" "00" "c4" "00" "0000" "00" "a6" "0000")),
     {"apcf.feature_selection": "0x0004", "apcf.feature.service_data": "0",
      "apcf.rssi_low": "-90", "apcf.tracking_entries": ""}, ""),
    ("filtering parameters delete", Command(H("010105")),
     {"apcf.subcmd": "0x01", "apcf.action": "0x01", "apcf.filter_index": "5",
      "apcf.feature_selection": ""}, ""),
    ("filtering parameters clear", Command(H("0102")),
     {"apcf.subcmd": "0x01", "apcf.action": "0x02"}, ""),
    ("broadcaster address", Command(H("020002" "665544332211" "01")),
     {"apcf.subcmd": "0x02", "apcf.filter_index": "2", "apcf.address": "11:22:33:44:55:66",
      "apcf.address_type": "0x01"}, ""),
    ("uuid32", Command(H("030009" "78563412" "0000ffff")),
     {"apcf.uuid32": "0x12345678", "apcf.uuid32_mask": "0xffff0000", "apcf.uuid16": ""}, ""),
    ("uuid128 in reading order",
     Command(H("04000a" "fb349b5f80000080001000002cfe0000" + "ff" * 16)),
     {"apcf.subcmd": "0x04", "apcf.uuid128": "0000fe2c-0000-1000-8000-00805f9b34fb"}, ""),
    ("service uuid list cleared", Command(H("030205")),
     {"apcf.subcmd": "0x03", "apcf.action": "0x02", "apcf.filter_index": "5"}, ""),
    ("local name", Command(H("05010b" "5468") + b"erm"),
     {"apcf.subcmd": "0x05", "apcf.action": "0x01", "apcf.name": "Therm"}, ""),
    ("service data", Command(H("07000c" "aafe10" "fffff0")),
     {"apcf.service_data": "aafe10", "apcf.mask": "fffff0"}, ""),
    ("transport discovery data", Command(H("08000d" "0102")),
     {"apcf.subcmd": "0x08", "apcf.filter_index": "13", "apcf.parameters": "0102"}, ""),
    ("manufacturer data", Command(H("060003" "4c000215" "ffff00ff")),
     {"apcf.subcmd": "0x06", "apcf.filter_index": "3", "apcf.company_id": "0x004c",
      "apcf.manufacturer_data": "4c000215", "apcf.mask": "ffff00ff"}, ""),
    ("ad type", Command(H("090104" "16" "02" "aafe" "ffff")),
     {"apcf.subcmd": "0x09", "apcf.action": "0x01", "apcf.ad_type": "0x16",
      "apcf.ad_data": "aafe", "apcf.mask": "ffff"}, ""),
    ("complete", Complete(H("00030005")),
     {"apcf.status": "0x00", "apcf.subcmd": "0x03", "apcf.available": "5"}, ""),
    ("complete failed", Complete(H("0c")), {"apcf.status": "0x0c"}, ""),
    ("read extended features", Command(H("ff")), {"apcf.subcmd": "0xff"}, ""),
    ("extended features", Complete(H("00ff0200")),
     {"apcf.subcmd": "0xff", "apcf.extended_features": "0x0002",
      "apcf.extended_features.ad_type": "1"}, ""),
    ("another vendor command", (H("015efd00"), False), {"apcf.subcmd": ""}, ""),
    ("vendor capabilities", (H("0153fd00"), False),
     {"apcf.subcmd": "", "apcf.capabilities.max_filter": ""}, ""),
    # A phone's controller's answer: v1.00's fields and two octets of a later version.
    ("vendor capabilities answer",
     Complete(H("000101002800013901050114000101002300000001230000000001"), b"\x53\xfd"),
     {"apcf.status": "0x00", "apcf.subcmd": "", "apcf.capabilities.max_filter": "57",
      "apcf.capabilities.version": "0x0105", "apcf.capabilities.trackable_advertisers": "20",
      "apcf.capabilities.dynamic_audio_buffer": "0x00000023", "apcf.parameters": "0001"}, ""),
    ("vendor capabilities v0.95", Complete(H("000401e8031001100195000a000101"), b"\x53\xfd"),
     {"apcf.capabilities.max_filter": "16", "apcf.capabilities.version": "0x0095",
      "apcf.capabilities.address_generation_offload": "", "apcf.parameters": ""}, ""),
    ("vendor capabilities failed", Complete(H("01"), b"\x53\xfd"),
     {"apcf.status": "0x01", "apcf.capabilities.max_filter": ""}, ""),
    ("truncated filtering parameters", Command(H("0100074000")),
     {"apcf.subcmd": "0x01", "apcf.filter_index": "7"}, "APCF parameters truncated"),
    ("truncated address", Command(H("0200026655")), {"apcf.subcmd": "0x02"},
     "APCF parameters truncated"),
    ("truncated ad type", Command(H("09000416" "04" "aafe")), {"apcf.ad_type": "0x16"},
     "APCF parameters truncated"),
    ("truncated complete", Complete(H("00")), {"apcf.status": "0x00"},
     "APCF parameters truncated"),
    ("pattern without its mask", Command(H("030001" "0d18" "ff")), {"apcf.subcmd": "0x03"},
     "Pattern and mask are not of the same length"),
    ("uuid of 3 bytes", Command(H("030001" "0d1800" "ffffff")), {"apcf.subcmd": "0x03"},
     "UUID pattern is not of 2, 4 or 16 bytes"),
    ("length byte too large", Command(H("030001" "0d18" "ffff"), declared=0x20),
     {"apcf.uuid16": "0x180d"}, "Parameter total length 32, 7 bytes present"),
    ("length byte too small", Command(H("030001" "0d18" "ffff"), declared=0x02),
     {"apcf.uuid16": "0x180d"}, "Parameter total length 2, 7 bytes present"),
    ("unknown sub-command", Command(H("42000102")), {"apcf.subcmd": "0x42"},
     "Unknown APCF sub-command"),
    ("no parameters", Command(b""), {}, "APCF parameters truncated"),
    ("trailing bytes", Command(H("0001ee")), {"apcf.enable": "0x01"},
     "Bytes after the last APCF parameter"),
]


def Malformed():
    with tempfile.TemporaryDirectory() as tmp:
        capture = os.path.join(tmp, "cases.btsnoop")
        WriteBtsnoop(capture, [packet for _, packet, _, _ in CASES])
        rows = Tshark(capture, ["frame.number"] + MALFORMED_FIELDS, "frame")
        Check(Count(capture, "_ws.lua.error") == 0, "malformed: a Lua error")
        # Found by the postdissector or picked by Decode As: the same fields,
        # and never a second tree.
        Check(Tshark(capture, ["frame.number"] + MALFORMED_FIELDS, "frame", DECODE_AS_ARGS) == rows,
              "malformed: Decode As decodes differently")
    Check(len(rows) == len(CASES), "malformed: %d packets read, %d written" %
          (len(rows), len(CASES)))
    for row, (name, _, expected, expert) in zip(rows, CASES):
        got = dict(zip(MALFORMED_FIELDS, row[1:]))
        for field, value in expected.items():
            Check(got[field] == value, "malformed: %s: %s is %r, want %r" %
                  (name, field, got[field], value))
        messages = got["_ws.expert.message"]
        if expert:
            Check(expert in messages, "malformed: %s: no expert info %r (got %r)" %
                  (name, expert, messages))
        else:
            Check(messages == "", "malformed: %s: unexpected expert info %r" % (name, messages))


# --- shared-capture: a phone's own APCF commands, counted from raw bytes ---

SUBCMD_NAMES = {0x00: "enable", 0x01: "filtering parameters", 0x02: "broadcaster address",
                0x07: "service data", 0xFF: "sub-command 0xFF"}


def RawApcf(packets):
    """Counts of (sub-command, action) of commands and of Command Completes."""
    commands, completes = {}, 0
    for p in packets:
        if p[:3] == b"\x01\x57\xfd":
            subcmd = p[4] if len(p) > 4 else None
            # Action matters for filtering parameters only: add and delete.
            action = p[5] if subcmd == 0x01 and len(p) > 5 else None
            commands[(subcmd, action)] = commands.get((subcmd, action), 0) + 1
        elif p[:2] == b"\x04\x0e" and p[4:6] == b"\x57\xfd":
            completes += 1
    return commands, completes


def SharedCapture(capture):
    commands, completes = RawApcf(ReadBtsnoop(capture))
    # What the capture holds, so that a fault in the raw reader shows too.
    expected = {(0x00, None): 20, (0x01, 0x00): 34, (0x01, 0x01): 33, (0x02, None): 1,
                (0x07, None): 23, (0xFF, None): 1}
    Check(commands == expected, "shared-capture: raw counts %r" % commands)
    Check(completes == sum(expected.values()), "shared-capture: %d completes" % completes)

    decoded = {}
    for subcmd, action in Tshark(capture, ["apcf.subcmd", "apcf.action"],
                                 "apcf.subcmd && hci_h4.type == 0x01"):
        key = (int(subcmd, 16), int(action, 16) if subcmd == "0x01" else None)
        decoded[key] = decoded.get(key, 0) + 1
    Check(decoded == commands, "shared-capture: decoded %r, raw %r" % (decoded, commands))
    answered = Tshark(capture, ["apcf.status", "apcf.subcmd"], "apcf.subcmd && hci_h4.type == 0x04")
    # The controller's vendor capabilities, asked once: 57 filter indices.
    capabilities = Tshark(capture, ["apcf.capabilities.max_filter"],
                          "apcf && !apcf.subcmd && hci_h4.type == 0x04")
    Check(capabilities == [["57"]], "shared-capture: vendor capabilities %r" % capabilities)
    Check(len(answered) == completes and all(status == "0x00" and subcmd
                                             for status, subcmd in answered),
          "shared-capture: %d Command Completes decoded of %d" % (len(answered), completes))
    Check(Count(capture, "apcf && (_ws.malformed || _ws.expert.severity == error)") == 0,
          "shared-capture: an APCF packet decodes as malformed")
    Check(Count(capture, "_ws.lua.error") == 0, "shared-capture: a Lua error")
    print("shared capture: %d APCF commands (%s), %d Command Completes" %
          (sum(commands.values()), ", ".join(
              "%s%s %d" % (SUBCMD_NAMES[s], {0: " add", 1: " delete"}.get(a, ""), n)
              for (s, a), n in sorted(commands.items())), completes))
    SameOutsideApcf(capture)


def SameOutsideApcf(capture):
    """Every other packet decodes as it does without the plugin."""
    fields = ["frame.number", "_ws.col.Protocol", "_ws.col.Info", "_ws.malformed"]
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, WIRESHARK_CONFIG_DIR=home)
        args = ["tshark", "-n", "-r", capture, "-T", "fields", "-E", "separator=|"]
        for field in fields:
            args += ["-e", field]
        plain = subprocess.run(args, env=env, capture_output=True, text=True).stdout
    apcf_frames = {row[0] for row in Tshark(capture, ["frame.number"])}
    with_plugin = Tshark(capture, fields, "frame")
    before = [line.split("|") for line in plain.splitlines()]
    Check(len(before) == len(with_plugin), "shared-capture: packet counts differ")
    changed = [a[0] for a, b in zip(before, with_plugin) if a != b and a[0] not in apcf_frames]
    Check(not changed, "shared-capture: frames %s decode differently" % ",".join(changed[:5]))


# --- installed: the install, then the command it prints, as a user runs them ---


def InstallForUser(cmake, build, home):
    """Installs the Wireshark component into a prefix beside `home`, checks
    that nothing lands outside the prefix, and runs the command the install
    prints to link it into the user's Wireshark folders under `home`."""
    prefix = os.path.join(home, "prefix")
    run = subprocess.run([cmake, "--install", build, "--prefix", prefix, "--component",
                          "Wireshark"], capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit("cmake --install failed: " + run.stderr.strip())
    Check(os.listdir(home) == ["prefix"],
          "install: wrote outside its prefix: %s" % sorted(os.listdir(home)))
    lines = [l.strip() for l in run.stdout.splitlines() if l.strip().startswith("mkdir -p ~/")]
    Check(len(lines) == 1, "install: printed %d link commands, not 1" % len(lines))
    link = subprocess.run(["sh", "-c", lines[0]], env=dict(os.environ, HOME=home),
                          capture_output=True, text=True)
    Check(link.returncode == 0, "install: the printed command failed: " + link.stderr.strip())


def Installed(cmake, build, capture):
    with tempfile.TemporaryDirectory() as home:
        InstallForUser(cmake, build, home)
        rows = Tshark(capture, ["apcf.subcmd"], "apcf.subcmd && hci_h4.type == 0x01", plugin=[],
                      home=home)
    commands, _ = RawApcf(ReadBtsnoop(capture))
    Check(len(rows) == sum(commands.values()),
          "installed: %d APCF commands decoded, %d in the capture" %
          (len(rows), sum(commands.values())))


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ("scan-trace", "malformed", "shared-capture",
                                                "installed"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    mode = sys.argv[1]
    if mode == "scan-trace":
        ScanTrace(sys.argv[2])
    elif mode == "malformed":
        Malformed()
    elif mode == "installed":
        Installed(*sys.argv[2:5])
    else:
        SharedCapture(sys.argv[2])
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
