#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The man page and --help name the same options in the same groups, --help
fits an 80-column terminal and ends with examples, and man renders the page
without a warning. With the phone's build of the tool, its --help must have
exactly the options not marked workstation only.

  man_page_test.py MAN_PAGE SSC_BLE_SCAN [SSC_BLE_SCAN_DEVICE]
"""
import os
import re
import subprocess
import sys


WIDTH = 80
WORKSTATION = "(workstation only)"


def help_text(tool):
    return subprocess.run([tool, "--help"], capture_output=True, text=True, check=True).stdout


def help_entries(text):
    """Each option name of --help: its group heading ("Scan") and its entry's text."""
    entries, group, names = {}, None, []
    for line in text.splitlines():
        heading = re.match(r"^(\S.*):$", line)
        match = re.match(r"^  (-\S+)", line)
        if heading:
            group, names = heading.group(1), []
        elif match:
            names = [n for n in match.group(1).split(",") if n.startswith("-")]
            entries.update((n, [group, line]) for n in names)
        elif line.startswith("   ") and names:
            for n in names:
                entries[n][1] += " " + line.strip()
        else:
            names = []
    return entries


def help_options(tool):
    return set(help_entries(help_text(tool)))


def marked(entry):
    """Whether a --help entry says its option is the workstation's only."""
    group, text = entry
    return group.endswith(WORKSTATION) or WORKSTATION in text


def man_groups(page):
    """Each option name of the page's OPTIONS section and its .SS group."""
    text = open(page).read()
    section = text.split('.SH OPTIONS', 1)[1].split("\n.SH ", 1)[0]
    groups, group = {}, None
    lines = section.splitlines()
    for at, line in enumerate(lines):
        if line.startswith(".SS "):
            group = line[4:].strip()
        elif line == ".TP" and at + 1 < len(lines):
            for n in re.findall(r"\\fB((?:\\-)+[A-Za-z0-9](?:[A-Za-z0-9]|\\-)*)",
                                lines[at + 1]):
                groups[n.replace("\\-", "-")] = group
    return groups


def layout_failures(text, name):
    """Lines past the width; no examples at the end."""
    failures = ["%s --help line of %d columns: %s" % (name, len(line), line)
                for line in text.splitlines() if len(line) > WIDTH]
    tail = text.rstrip("\n").split("\nExamples:\n")
    examples = [l for l in tail[-1].splitlines() if l.startswith("  ")] if len(tail) > 1 else []
    if len(examples) < 2:
        failures.append("%s --help does not end with two examples" % name)
    return failures


def main():
    page, tool = sys.argv[1], sys.argv[2]
    device = sys.argv[3] if len(sys.argv) > 3 else None
    failures = []
    text = help_text(tool)
    in_help, in_man = help_entries(text), man_groups(page)
    failures += ["%s: in --help, not in the man page" % n for n in sorted(set(in_help) - set(in_man))]
    failures += ["%s: in the man page, not in --help" % n for n in sorted(set(in_man) - set(in_help))]
    failures += ["%s: in --help's group %r, the man page's %r" % (n, in_help[n][0], in_man[n])
                 for n in sorted(set(in_help) & set(in_man)) if in_help[n][0] != in_man[n]]
    failures += layout_failures(text, "ssc-ble-scan")
    # Each value is named for what it is (NUM, SECONDS, FILE...), never CLI11's TEXT.
    failures += ["--help names a value TEXT: %s" % line.strip() for line in text.splitlines()
                 if re.match(r"^  -\S+ TEXT\b", line)]
    if device:
        failures += device_failures(in_help, help_text(device))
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
        print("man page: %d options in the groups of --help, which fits %d columns; rendered "
              "without warnings" % (len(in_man), WIDTH))
    return 1 if failures else 0


def device_failures(workstation, text):
    """The phone's --help: the options not marked workstation only, in the same groups."""
    on_phone = help_entries(text)
    failures = layout_failures(text, "the phone's ssc-ble-scan")
    for n, entry in sorted(workstation.items()):
        if marked(entry) and n in on_phone:
            failures.append("%s: marked workstation only, yet the phone's tool has it" % n)
        if not marked(entry) and n not in on_phone:
            failures.append("%s: the phone's tool lacks it, and --help does not mark it "
                            "workstation only" % n)
    for n, entry in sorted(on_phone.items()):
        if n in workstation and entry[0] != workstation[n][0]:
            failures.append("%s: in the phone's group %r, the workstation's %r"
                            % (n, entry[0], workstation[n][0]))
        if WORKSTATION in entry[1] or entry[0].endswith(WORKSTATION):
            failures.append("%s: the phone's --help marks it workstation only" % n)
    return failures


if __name__ == "__main__":
    sys.exit(main())
