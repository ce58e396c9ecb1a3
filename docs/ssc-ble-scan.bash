# SPDX-License-Identifier: Apache-2.0
# Bash completion for ssc-ble-scan. The options come from the program's own
# --help, so a new option completes without a change here; option values that
# are words (--sort, --fault, --speed, --scan-mode) and file names are known here.

# The program the line names, as the shell would run it: a leading ~ and
# backslash escapes are the shell's to undo, and are still in the word typed.
_ssc_ble_scan_program() {
  local program="$1" plain="" i
  # shellcheck disable=SC2088  # The typed ~ itself, not the home folder.
  case "$program" in
    "~" | "~/"*) program="$HOME${program#"~"}" ;;
  esac
  for ((i = 0; i < ${#program}; i++)); do
    [ "${program:i:1}" = "\\" ] && i=$((i + 1))
    plain+="${program:i:1}"
  done
  printf '%s' "$plain"
}

_ssc_ble_scan_options() {
  # "  -v,--verbose   ..." and "  --uuid16,--uuid32 TEXT ..." give every long and short name.
  "$(_ssc_ble_scan_program "$1")" --help 2>/dev/null | sed -n 's/^  \(-[^ ]*\).*/\1/p' |
    tr ',' '\n' | grep '^-'
}

# COMPREPLY from what the commands print, one candidate a line: a file name
# with spaces, or named *, stays one candidate, never split or expanded.
_ssc_ble_scan_reply() {
  mapfile -t COMPREPLY < <("$@")
}

_ssc_ble_scan_scenarios() {
  compgen -W default -- "$1"
  compgen -f -- "$1"
}

_ssc_ble_scan_words() {
  _ssc_ble_scan_reply compgen -W "$1" -- "$2"
}

_ssc_ble_scan() {
  local cur="${COMP_WORDS[COMP_CWORD]}" prev=""
  [ "$COMP_CWORD" -gt 0 ] && prev="${COMP_WORDS[COMP_CWORD - 1]}"
  COMPREPLY=()
  case "$prev" in
    --scenario)
      _ssc_ble_scan_reply _ssc_ble_scan_scenarios "$cur"
      return
      ;;
    --trace-json | --trace-btsnoop | --trace-pcap | --csv | --devices-csv | --report)
      _ssc_ble_scan_reply compgen -f -- "$cur"
      return
      ;;
    --sort)
      _ssc_ble_scan_words "rssi count address first last name" "$cur"
      return
      ;;
    --fault)
      _ssc_ble_scan_words "absent lookup-delay= lookup-never create-fail send-throw reconnecting error-events leak=" "$cur"
      return
      ;;
    --speed)
      _ssc_ble_scan_words "max 1" "$cur"
      return
      ;;
    --scan-mode)
      _ssc_ble_scan_words "balanced low-latency default" "$cur"
      return
      ;;
  esac
  if [[ "$cur" == -* ]]; then
    _ssc_ble_scan_words "$(_ssc_ble_scan_options "${COMP_WORDS[0]}")" "$cur"
  fi
}

complete -o filenames -o bashdefault -F _ssc_ble_scan ssc-ble-scan
