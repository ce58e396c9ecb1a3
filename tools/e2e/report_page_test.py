#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""ssc-ble-scan --report, opened in a real browser (headless Chromium).

  report_page_test.py SSC_BLE_SCAN CAPTURE CHROMIUM ARTIFACT_DIR

Without a runnable CHROMIUM, prints the reason and exits 77, which ctest counts
as skipped.

Writes the report of the capture's replay and checks, from the DOM after the
page's script ran (--dump-dom): one table row per device of the capture with
its report count counted here from the capture's raw bytes, one chart per
device with one point per report (or its decimated count), the table sorted by
RSSI on request, and, on a scenario whose device is named with markup, the
name shown as text with no script of its own run; every chart's axes ticked
(at least five times, RSSI every 10 or 20 dB), an overlay of every device with
its legend, the charts in the table's order before and after a sort, and a
strip for each filter index, one that passed nothing included. Keeps a
screenshot of the capture's page in ARTIFACT_DIR.
"""
import collections
import html.parser
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HOSTILE = "<script>document.title='pwned'</script><img src=x onerror=document.title='pwned'>"


def Fail(message):
    print("FAIL " + message)
    sys.exit(1)


def CaptureCounts(path):
    """Reports per address in a btsnoop capture's LE advertising report events."""
    data = open(path, "rb").read()
    counts = collections.Counter()
    offset = 16
    while offset + 24 <= len(data):
        included = struct.unpack(">I", data[offset + 4:offset + 8])[0]
        packet = data[offset + 24:offset + 24 + included]
        offset += 24 + included
        if len(packet) < 4 or packet[0] != 0x04 or packet[1] != 0x3E:
            continue
        body = packet[3:]
        subevent, count, at = body[0], body[1], 2
        for _ in range(count):
            if subevent == 0x02:  # Legacy: type, address type, address, length, data, RSSI.
                if at + 9 > len(body):
                    break
                address, length = body[at + 2:at + 8], body[at + 8]
                at += 9 + length + 1
            elif subevent == 0x0D:  # Extended: 24 bytes before the data.
                if at + 24 > len(body):
                    break
                address, length = body[at + 3:at + 9], body[at + 23]
                at += 24 + length
            else:
                break
            if at > len(body):
                break
            counts[":".join("%02X" % b for b in reversed(address))] += 1
    return counts


class Dom(html.parser.HTMLParser):
    """The parts of the dumped page the checks read."""

    def __init__(self):
        super().__init__()
        self.title, self.rows, self.charts, self.scripts = "", [], {}, 0
        self.sections, self.strips, self.legend, self.overlay = [], {}, 0, None
        self._in_legend = False
        self._in_title = self._row = self._cell = None
        self._chart = self._svg = self._tick = None
        self._ticks = {}  # svg class -> list of (time ticks, RSSI tick values)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "title":
            self._in_title = True
        elif tag == "script":
            self.scripts += 1
        elif tag == "tr" and "data-address" in attrs:
            self._row = []
        elif tag == "td" and self._row is not None:
            self._cell = ""
        elif tag == "section" and "data-address" in attrs:
            self._chart = attrs["data-address"]
            self.sections.append(self._chart)
        elif tag == "svg":
            self._svg = {"class": attrs.get("class"), "time": 0, "rssi": []}
            self._ticks.setdefault(attrs.get("class"), []).append(self._svg)
            if attrs.get("class") == "overlay":
                self.overlay = int(attrs["data-devices"])
            if attrs.get("class") == "rssi" and self._chart:
                self.charts[self._chart] = {"reports": int(attrs["data-reports"]),
                                            "points": int(attrs["data-points"]),
                                            "decimated": attrs["data-decimated"] == "1",
                                            "circles": 0, "axes": self._svg}
        elif tag == "line" and self._svg is not None and attrs.get("class") == "axis tick":
            self._svg["time"] += 1
        elif tag == "text" and self._svg is not None and attrs.get("class") == "label tick":
            self._tick = ""
        elif tag == "g" and attrs.get("class") == "strip":
            self.strips[int(attrs["data-index"])] = int(attrs["data-reports"])
        elif tag == "ul" and attrs.get("class") == "legend":
            self._in_legend = True
        elif tag == "li" and self._in_legend:
            self.legend += 1
        elif tag == "circle" and self._chart in self.charts:
            self.charts[self._chart]["circles"] += 1

    def handle_endtag(self, tag):
        if tag == "title":
            self._in_title = False
        elif tag == "td" and self._cell is not None:
            self._row.append(self._cell)
            self._cell = None
        elif tag == "tr" and self._row is not None:
            self.rows.append(self._row)
            self._row = None
        elif tag == "section":
            self._chart = None
        elif tag == "svg":
            self._svg = None
        elif tag == "text" and self._tick is not None:
            self._svg["rssi"].append(int(self._tick))
            self._tick = None
        elif tag == "ul":
            self._in_legend = False

    def handle_data(self, data):
        if self._tick is not None:
            self._tick += data
        if self._in_title:
            self.title += data
        if self._cell is not None:
            self._cell += data


class Browser:
    def __init__(self, chromium, work):
        self.chromium, self.work = chromium, work
        # Chromium's scratch files and profiles go into a folder of their own,
        # removed with the test's. Under /tmp, not the run's TMPDIR: its
        # singleton socket's path must fit a socket address (108 bytes), which
        # a deep checkout's TMPDIR overruns, and chromium then aborts.
        self.scratch = tempfile.mkdtemp(prefix="ssc-cr-", dir="/tmp")
        self.env = dict(os.environ, TMPDIR=self.scratch)

    def Args(self):
        profile = tempfile.mkdtemp(dir=self.scratch)
        args = [self.chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--user-data-dir=" + profile]
        # Chromium will not start as root without it; users are not root.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.append("--no-sandbox")
        return args

    def Dom(self, page, fragment=""):
        run = subprocess.run(self.Args() + ["--dump-dom", "file://" + page + fragment],
                             capture_output=True, text=True, timeout=120, env=self.env)
        if run.returncode != 0 or "<html" not in run.stdout:
            Fail("chromium --dump-dom: exit %d: %s" % (run.returncode, run.stderr[-500:]))
        dom = Dom()
        dom.feed(run.stdout)
        return dom

    def Screenshot(self, page, png):
        subprocess.run(self.Args() + ["--screenshot=" + png, "--window-size=1280,4000",
                                      "file://" + page], capture_output=True, timeout=120,
                       env=self.env)


def Report(tool, args, page):
    run = subprocess.run([tool, "-q", "--report", page] + args, capture_output=True, text=True,
                         timeout=300)
    if run.returncode != 0 or not os.path.exists(page):
        Fail("ssc-ble-scan %s: exit %d: %s" % (" ".join(args), run.returncode, run.stderr))
    return os.path.getsize(page)


def CheckCapture(tool, capture, browser, work, artifacts):
    page = os.path.join(work, "capture.html")
    size = Report(tool, ["--scenario", capture, "--speed", "max"], page)
    if size > 4 * 1024 * 1024:
        Fail("the capture's page is %d bytes, over 4 MiB" % size)
    expected = CaptureCounts(capture)
    dom = browser.Dom(page)
    rows = {row[0]: row for row in dom.rows}
    if len(rows) != len(expected):
        Fail("%d device rows, the capture has %d devices" % (len(rows), len(expected)))
    for address, count in expected.items():
        if address not in rows or int(rows[address][3]) != count:
            Fail("%s: row %s, the capture has %d reports" % (address, rows.get(address), count))
        chart = dom.charts.get(address)
        if chart is None or chart["reports"] != count:
            Fail("%s: chart %s, the capture has %d reports" % (address, chart, count))
        want = chart["points"] if chart["decimated"] else count
        if chart["circles"] != want:
            Fail("%s: %d points drawn, %d expected" % (address, chart["circles"], want))
        CheckAxes(address, chart["axes"])
    if dom.overlay != len(expected) or dom.legend != len(expected):
        Fail("overlay of %s devices with %d legend entries, the capture has %d devices" %
             (dom.overlay, dom.legend, len(expected)))
    CheckAxes("overlay", dom._ticks["overlay"][0])
    # Sorted by the average RSSI, strongest first, by the page's own script;
    # the charts follow the table.
    before = [row[0] for row in dom.rows]
    if dom.sections != before:
        Fail("charts not in the table's order")
    ranked = browser.Dom(page, "#sort=-rssi")
    averages = [float(row[5]) for row in ranked.rows]
    if averages != sorted(averages, reverse=True):
        Fail("#sort=-rssi: rows not in descending RSSI: %s" % averages[:8])
    if [row[0] for row in ranked.rows] == before:
        Fail("#sort=-rssi left the rows as they were")
    if ranked.sections != [row[0] for row in ranked.rows]:
        Fail("#sort=-rssi: the charts did not follow the table")
    os.makedirs(artifacts, exist_ok=True)
    browser.Screenshot(page, os.path.join(artifacts, "report_page.png"))
    print("capture: %d devices, %d reports, page %d bytes, sorted by RSSI" %
          (len(rows), sum(expected.values()), size))


def CheckAxes(what, axes):
    """At least 5 time ticks; RSSI ticks 10 or 20 dB apart, at least 2."""
    steps = {a - b for a, b in zip(axes["rssi"], axes["rssi"][1:])}
    if axes["time"] < 5 or len(axes["rssi"]) < 2 or len(steps) != 1 or steps - {10, 20}:
        Fail("%s: %d time ticks, RSSI ticks %s" % (what, axes["time"], axes["rssi"]))


def CheckStrips(tool, capture, browser, work):
    """Every filter index keeps its strip, one that passed nothing included."""
    page = os.path.join(work, "filters.html")
    Report(tool, ["--scenario", capture, "--speed", "max", "--name", "no such device",
                  "--service-data", "FE2C", "--manufacturer", "0x012D"], page)
    dom = browser.Dom(page)
    if len(dom.strips) != 3 or sorted(dom.strips.values())[0] != 0:
        Fail("strips %s: want one per filter index, the unmatched one with 0 reports" %
             dom.strips)
    # Each labelled with what it holds, the one sent after the scan start too.
    labels = dict(re.findall(r"<li>index (\d+): ([^<:]+): \d+ reports?</li>", open(page).read()))
    if sorted(labels.values()) != ["local name", "manufacturer data", "service data"]:
        Fail("strip labels %s" % labels)
    print("filters: a strip for each index, %s" % dom.strips)


def CheckHostile(tool, browser, work):
    scenario = os.path.join(work, "hostile.json")
    with open(scenario, "w") as out:
        json.dump({"name": HOSTILE, "loop": False, "period_ms": 500,
                   "devices": [{"address": "C0:11:22:33:44:55", "name": HOSTILE, "extended": True,
                                "interval_ms": 100}]}, out)
    page = os.path.join(work, "hostile.html")
    Report(tool, ["--scenario", scenario, "--name", HOSTILE[:20]], page)
    dom = browser.Dom(page)
    if "pwned" in dom.title:
        Fail("a script from the scenario ran: title %r" % dom.title)
    if dom.scripts != 1:
        Fail("%d script elements, only the page's own may be there" % dom.scripts)
    names = [row[2] for row in dom.rows]
    if names != [HOSTILE]:
        Fail("the hostile name is not shown as text: %r" % names)
    print("hostile: the name shown as text, no script of its own ran")


def main():
    tool, capture, chromium, artifacts = sys.argv[1:5]
    if not (os.path.isfile(chromium) and os.access(chromium, os.X_OK)):
        print("skipped: chromium is not installed (./scripts/install-deps chromium)")
        return 77
    work = tempfile.mkdtemp(prefix="ssc-report-")
    browser = Browser(chromium, work)
    try:
        CheckCapture(tool, capture, browser, work, artifacts)
        CheckStrips(tool, capture, browser, work)
        CheckHostile(tool, browser, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(browser.scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
