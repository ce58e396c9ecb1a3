#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The progress line: on a terminal (script(1) gives the tool one), redrawn at
# least once a second while a filter matches nothing of a replay, with the
# replay's position; never in a pipe.
tool=$1
capture=$2
args="-q --scenario $capture --speed 200 --name NO-SUCH-NAME --duration 2.2"
out=$(script -qec "$tool $args" /dev/null) || { echo "failed: $out"; exit 1; }
draws=$(printf '%s' "$out" | grep -o 'replay [0-9.]* of 617\.[0-9] s, 0 reports from 0 devices' | wc -l)
echo "progress lines on a terminal: $draws"
[ "$draws" -ge 3 ] || { printf '%s\n' "$out" | cat -v; exit 1; }
piped=$("$tool" $args 2>/dev/null | grep -c 'replay') || true
echo "progress lines in a pipe: $piped"
[ "$piped" -eq 0 ]
