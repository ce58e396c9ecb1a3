# SPDX-License-Identifier: Apache-2.0
# Bash completion for ssc-ble-scan. The options come from the program's own
# --help, so a new option completes without a change here; option values that
# are words (--sort, --fault, --speed, --scan-mode) and file names are known here.

_ssc_ble_scan_options() {
  # "  -v,--verbose   ..." and "  --uuid16,--uuid32 TEXT ..." give every long and short name.
  "$1" --help 2>/dev/null | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n' | grep '^-'
}

_ssc_ble_scan() {
  local cur="${COMP_WORDS[COMP_CWORD]}" prev=""
  [ "$COMP_CWORD" -gt 0 ] && prev="${COMP_WORDS[COMP_CWORD - 1]}"
  COMPREPLY=()
  case "$prev" in
    --scenario)
      COMPREPLY=($(compgen -W "default" -- "$cur") $(compgen -f -- "$cur"))
      return
      ;;
    --trace-json | --trace-btsnoop | --trace-pcap | --csv | --devices-csv | --report)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --sort)
      COMPREPLY=($(compgen -W "rssi count address first last name" -- "$cur"))
      return
      ;;
    --fault)
      COMPREPLY=($(compgen -W "absent lookup-delay= lookup-never create-fail send-throw reconnecting error-events leak=" -- "$cur"))
      return
      ;;
    --speed)
      COMPREPLY=($(compgen -W "max 1" -- "$cur"))
      return
      ;;
    --scan-mode)
      COMPREPLY=($(compgen -W "balanced low-latency default" -- "$cur"))
      return
      ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$(_ssc_ble_scan_options "${COMP_WORDS[0]}")" -- "$cur"))
  fi
}

complete -o filenames -o bashdefault -F _ssc_ble_scan ssc-ble-scan
