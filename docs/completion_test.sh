#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the bash completion of ssc-ble-scan in bash, as tab would: each row is
# the words typed and the candidates that must (or must not) be offered.
#   completion_test.sh COMPLETION SSC_BLE_SCAN
set -euo pipefail
completion="$1" tool="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/office.json" "$work/capture.btsnoop"
# The tool under its installed name, found on PATH as a user's shell finds it.
mkdir "$work/bin"
ln -s "$tool" "$work/bin/ssc-ble-scan"
export PATH="$work/bin:$PATH"
cd "$work"
# shellcheck source=/dev/null
source "$completion"

candidates() {
  COMP_WORDS=(ssc-ble-scan "$@")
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
    echo "FAIL: '$words' should $( [ "$how" = has ] && echo offer || echo 'not offer') '$want'; got: $(echo $got)"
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
[ "$status" -eq 0 ] && echo "completion: every row offered what it should"
exit "$status"
