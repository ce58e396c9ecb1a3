#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The man page and --help name the same options, and man renders the page
without a warning.

  man_page_test.py MAN_PAGE SSC_BLE_SCAN
"""
import os
import re
import subprocess
import sys


def help_options(tool):
    text = subprocess.run([tool, "--help"], capture_output=True, text=True, check=True).stdout
    names = set()
    for line in text.splitlines():
        match = re.match(r"^  (-\S+)", line)
        if match:
            names.update(n for n in match.group(1).split(",") if n.startswith("-"))
    return names


def man_options(page):
    """The options the page's OPTIONS section describes: each .TP heading's names."""
    text = open(page).read()
    section = text.split('.SH OPTIONS', 1)[1].split("\n.SH ", 1)[0]
    names = set()
    for heading in re.findall(r"^\.TP\n(.*)$", section, re.M):
        names.update(n.replace("\\-", "-")
                     for n in re.findall(r"\\fB((?:\\-)+[A-Za-z0-9](?:[A-Za-z0-9]|\\-)*)", heading))
    return names


def main():
    page, tool = sys.argv[1], sys.argv[2]
    failures = []
    in_help, in_man = help_options(tool), man_options(page)
    failures += ["%s: in --help, not in the man page" % n for n in sorted(in_help - in_man)]
    failures += ["%s: in the man page, not in --help" % n for n in sorted(in_man - in_help)]
    # Each value is named for what it is (NUM, SECONDS, FILE...), never CLI11's TEXT.
    untyped = [line.strip() for line in
               subprocess.run([tool, "--help"], capture_output=True, text=True).stdout.splitlines()
               if re.match(r"^  -\S+ TEXT\b", line)]
    failures += ["--help names a value TEXT: %s" % line for line in untyped]
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    run = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                         env=env)
    if run.returncode != 0 or run.stderr.strip():
        failures.append("man -l: exit %d: %s" % (run.returncode, run.stderr.strip()))
    if "ssc-ble-scan" not in run.stdout:
        failures.append("man -l rendered no text")
    for line in failures:
        print(line)
    if not failures:
        print("man page: %d options, the same as --help, rendered without warnings" % len(in_man))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
