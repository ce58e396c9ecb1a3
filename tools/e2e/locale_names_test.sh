#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# A name beyond ASCII as the user's locale takes it: itself under a UTF-8
# locale, \xNN escapes under C; the CSV keeps UTF-8 under either.
tool=$1
dir=$(mktemp -d "${TMPDIR:-.}/locale_names.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
printf '{"loop": false, "period_ms": 100, "devices": [{"address": "C0:00:00:00:00:01", "name": "Caf\\u00e9"}]}' \
  > "$dir/cafe.json"
utf8=$(LC_ALL=C.UTF-8 "$tool" -q --scenario "$dir/cafe.json" --speed max --csv "$dir/utf8.csv") || exit 1
ascii=$(LC_ALL=C "$tool" -q --scenario "$dir/cafe.json" --speed max --csv "$dir/c.csv") || exit 1
printf '%s\n%s\n' "$utf8" "$ascii"
printf '%s' "$utf8" | grep -q '"Café"$' || { echo "UTF-8 locale: no Café"; exit 1; }
printf '%s' "$ascii" | grep -qF '"Caf\xC3\xA9"' || { echo "C locale: not escaped"; exit 1; }
grep -q '"Café"' "$dir/utf8.csv" && grep -q '"Café"' "$dir/c.csv" || { echo "CSV lost UTF-8"; exit 1; }
