#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The phone's build and this one take the same portable tool.

Expands the srcs and exclude_srcs globs of Android.bp's cc_binary
"ssc-ble-scan" and compares them with the sources CMake compiled into the
workstation's portable tool (listed by the build), and checks that no source
of the portable folder includes a header of a workstation-only layer.
"""
import glob
import os
import re
import sys


def module_block(text, name):
    match = re.search(r'cc_binary\s*{[^{}]*?name:\s*"%s"' % re.escape(name), text)
    if not match:
        sys.exit("Android.bp: no cc_binary named %s" % name)
    depth, start = 0, text.index("{", match.start())
    for i in range(start, len(text)):
        depth += {"{": 1, "}": -1}.get(text[i], 0)
        if depth == 0:
            return text[start:i + 1]
    sys.exit("Android.bp: unbalanced braces in %s" % name)


def string_list(block, key):
    match = re.search(r"\b%s:\s*\[([^\]]*)\]" % key, block)
    return re.findall(r'"([^"]+)"', match.group(1)) if match else []


def expand(root, patterns):
    files = set()
    for pattern in patterns:
        found = glob.glob(os.path.join(root, pattern))
        if not found:
            sys.exit("Android.bp: %s matches no file" % pattern)
        files.update(os.path.relpath(f, root) for f in found)
    return files


def main():
    root, built_list = sys.argv[1], sys.argv[2]
    block = module_block(open(os.path.join(root, "Android.bp")).read(), "ssc-ble-scan")
    phone = expand(root, string_list(block, "srcs")) - expand(root, string_list(block, "exclude_srcs"))
    phone_tool = {f for f in phone if f.startswith("tools/scan/")}
    built = {os.path.relpath(line.strip(), root) for line in open(built_list) if line.strip()}
    failures = []
    for name in sorted(phone_tool - built):
        failures.append("%s: in the phone's tool only" % name)
    for name in sorted(built - phone_tool):
        failures.append("%s: in the workstation's portable tool only" % name)
    allowed = {"tools/scan", "ble", "include"}
    for name in sorted(phone):
        for header in re.findall(r'#include "([^"]+)"', open(os.path.join(root, name)).read()):
            if not any(os.path.exists(os.path.join(root, d, header)) for d in allowed):
                failures.append("%s includes %s, which the phone's build does not have" % (name, header))
    for line in failures:
        print(line)
    if failures:
        return 1
    print("the phone and the workstation build the same %d portable sources" % len(phone_tool))
    return 0


if __name__ == "__main__":
    sys.exit(main())
