#!/usr/bin/env bash
# setup | cleanup of the Windows tests' Wine prefix ($WINEPREFIX, one per build folder).
# Wine maps the machine's serial devices as COM ports whenever it starts (here /dev/ttyS0,
# the system console, would become COM1). Every COM name is overridden to nothing in
# HKLM\Software\Wine\Ports, so the only ports are those a test links into dosdevices.
set -euo pipefail
: "${WINEPREFIX:?}"
# The loader of the build's word size (WINELOADER, set by CTest); wineboot and regedit run
# through it too, so a 64-bit prefix never needs the 32-bit loader.
wine="${WINELOADER:-wine}"
case "${1:-}" in
  setup)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      mkdir -p "$WINEPREFIX"
      "$wine" wineboot -i
      wineserver -w
    fi
    reg="$WINEPREFIX/ports.reg"
    {
      printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
      for n in $(seq 1 256); do printf '"COM%d"=""\r\n' "$n"; done
    } >"$reg"
    "$wine" regedit /S "$("$wine" winepath -w "$reg")"
    wineserver -k || true
    wineserver -w
    # One server for the whole run, so the mount manager starts once, with the overrides,
    # and never again between tests (it would drop the links tests make).
    wineserver -p </dev/null >/dev/null 2>&1
    "$wine" cmd /c exit </dev/null >/dev/null 2>&1
    # Whatever an earlier prefix version linked is gone now; say what is left.
    ls "$WINEPREFIX/dosdevices"
    ;;
  cleanup)
    wineserver -k || true
    ;;
  *)
    echo "usage: $0 setup|cleanup" >&2
    exit 2
    ;;
esac
