#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the bash completion of ssc-ble-scan in bash, as tab would: each row is
# the words typed and the candidates that must (or must not) be offered.
#   completion_test.sh COMPLETION SSC_BLE_SCAN
set -euo pipefail
completion="$1" tool="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/office.json" "$work/capture.btsnoop" "$work/my capture.btsnoop" "$work/*"
# The tool under its installed name, found on PATH as a user's shell finds it.
mkdir "$work/bin"
ln -s "$tool" "$work/bin/ssc-ble-scan"
export PATH="$work/bin:$PATH"
# And where no PATH finds it: in the home folder, and in a folder with a space.
mkdir "$work/home" "$work/my tools"
ln -s "$tool" "$work/home/ssc-ble-scan"
ln -s "$tool" "$work/my tools/ssc-ble-scan"
export HOME="$work/home"
cd "$work"
# shellcheck source=/dev/null
source "$completion"

program=ssc-ble-scan  # The command word, as typed.
candidates() {
  COMP_WORDS=("$program" "$@")
  COMP_CWORD=$#
  _ssc_ble_scan
  printf '%s\n' "${COMPREPLY[@]}"
}

status=0
expect() {  # expect "WORDS..." has|lacks CANDIDATE
  local words="$1" how="$2" want="$3" got
  read -r -a typed <<<"$words"
  [[ "$words" == *" " ]] && typed+=("")
  got=$(candidates "${typed[@]}")
  if { [ "$how" = has ] && ! grep -qxF -- "$want" <<<"$got"; } ||
     { [ "$how" = lacks ] && grep -qxF -- "$want" <<<"$got"; }; then
    echo "FAIL: '$words' should $( [ "$how" = has ] && echo offer || echo 'not offer') '$want'; got: $(tr '\n' ' ' <<<"$got")"
    status=1
  fi
}

expect "--sc" has --scenario
expect "--sc" has --scan-mode
expect "--sc" lacks --speed
expect "--dur" has --duration
expect "-" has -v
expect "--json --ex" has --explain
expect "--sort " has rssi
expect "--sort co" has count
expect "--sort co" lacks rssi
expect "--speed m" has max
expect "--fault cr" has create-fail
expect "--scenario off" has office.json
expect "--scenario " has default
expect "--trace-json cap" has capture.btsnoop
expect "--uuid16 180D --co" has --count
# File names as they are: one with a space is one candidate, one named * is
# not expanded.
expect "--scenario my" has "my capture.btsnoop"
expect "--scenario my" lacks my
expect "--csv " has "*"
expect "--csv *" lacks office.json
expect "--report my" has "my capture.btsnoop"
# The options of the program the line names, wherever it is.
# shellcheck disable=SC2088  # Typed as is: the completion expands it.
for program in "~/ssc-ble-scan" "./my\ tools/ssc-ble-scan" "$work/home/ssc-ble-scan"; do
  expect "--sc" has --scenario
done
program=ssc-ble-scan
[ "$status" -eq 0 ] && echo "completion: every row offered what it should"
exit "$status"
