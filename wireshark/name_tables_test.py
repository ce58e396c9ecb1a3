#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks that the Lua decoders name what the C++ tables name, and alike.

  name_tables_test.py NAME_TABLES APCF_LUA SSCLINK_LUA

NAME_TABLES is the program that prints the C++ tables (name_tables.cpp).
Each name only one side has, or spelt differently, is printed on one line;
exit status 0 when there is none.
"""

import re
import subprocess
import sys


def Table(path, name):
    """The text between the braces of `local NAME = {...}` in a Lua file."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = re.search(r"local %s = \{" % re.escape(name), text)
    if not start:
        raise SystemExit("%s: no table %s" % (path, name))
    depth, at = 1, start.end()
    while depth > 0:
        if at == len(text):
            raise SystemExit("%s: table %s does not end" % (path, name))
        depth += {"{": 1, "}": -1}.get(text[at], 0)
        at += 1
    return text[start.end():at - 1]


def LuaNames(apcf, ssclink):
    names = set()
    for value, title in re.findall(r'\[(0x[0-9A-Fa-f]+)\]\s*=\s*"([^"]*)"',
                                   Table(apcf, "subCommandNames")):
        names.add(("subcommand", "0x%02X" % int(value, 16), title))
    for value, title in re.findall(r'\[(0x[0-9A-Fa-f]+)\]\s*=\s*"([^"]*)"',
                                   Table(apcf, "actionNames")):
        names.add(("action", "0x%02X" % int(value, 16), title))
    for key, title, bit in re.findall(r'\{\s*"([^"]*)",\s*"([^"]*)",\s*(0x[0-9A-Fa-f]+)\s*\}',
                                      Table(apcf, "featureBits")):
        names.add(("feature", "0x%04X" % int(bit, 16), key, title))
    for msg_id, title in re.findall(r'\[(\d+)\]\s*=\s*\{\s*"([^"]*)"', Table(ssclink, "kMessages")):
        names.add(("message", msg_id, title))
    return names


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    printed = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    cpp = {tuple(line.split("\t")) for line in printed.splitlines()}
    lua = LuaNames(sys.argv[2], sys.argv[3])
    kinds = {row[0] for row in cpp}
    missing = [kind for kind in sorted(kinds) if not any(row[0] == kind for row in lua)]
    for kind in missing:
        print("the Lua files have no %s names: their tables are not read" % kind)
    for row in sorted(cpp - lua):
        print("only in the C++ tables: " + " ".join(row))
    for row in sorted(lua - cpp):
        print("only in the Lua decoders: " + " ".join(row))
    return 1 if missing or cpp != lua else 0


if __name__ == "__main__":
    sys.exit(main())
