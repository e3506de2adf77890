#!/usr/bin/env bash
# Checks of the Windows quorvane-cli.exe under Wine that need no test program of their own.
# Run by CTest with WINEPREFIX (the build's prefix), WINELOADER, QUORVANE_WINE_CLI and, for
# those with simulated receivers, QUORVANE_LINUX_BUILD.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exe="${QUORVANE_WINE_CLI:?}"
wine="${WINELOADER:?}"
tmp="$(mktemp -d)"
sim=""
cleanup() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Starts the Linux build's gpssim with the given --port options, its COM links in a private
# dosdevices folder (which wine-cli.sh maps into the prefix), and waits until it is ready.
start_sim() {
  mkdir -p "$tmp/private/dosdevices"
  mkfifo "$tmp/sim.out"
  "${QUORVANE_LINUX_BUILD:?}/bin/gpssim" --dosdevices "$tmp/private/dosdevices" \
    --die-with-parent "$@" >"$tmp/sim.out" &
  sim=$!
  local line
  while read -r line; do
    echo "gpssim: $line"
    [ "$line" = ready ] && break
  done <"$tmp/sim.out"
  # Keep gpssim's output drained without blocking it.
  cat "$tmp/sim.out" >/dev/null &
}

# quorvane-cli.exe through wine-cli.sh, as the Linux end-to-end tests run it.
cli() {
  local shared="$WINEPREFIX"
  WINEPREFIX="$tmp/private" QUORVANE_WINE_PREFIX="$shared" "$here/wine-cli.sh" "$@"
}

case "${1:-}" in
  crlf)
    # Every line on the console ends in CR LF.
    out="$("$wine" "$exe" --help | od -An -c | tr -s ' ' | tr -d '\n')"
    lf="$(printf '%s' "$out" | grep -o '\\n' | wc -l)"
    crlf="$(printf '%s' "$out" | grep -o '\\r \\n' | wc -l)"
    echo "lines: $lf, ended by CR LF: $crlf"
    [ "$lf" -gt 5 ] && [ "$lf" -eq "$crlf" ] || fail "lines not ended by CR LF"
    ;;
  ports)
    # Wine would map the machine's serial devices; the overrides leave only the simulator's.
    start_sim --port 3:silent --port 7:nmea
    report="$(cli ports)"
    echo "$report"
    [ "$report" = "$(printf 'COM3  OK\nCOM7  OK')" ] || fail "ports other than the simulator's"
    ;;
  details)
    # Devices registered through Wine's SetupAPI as their installers would, on the
    # simulator's COM3 and COM7: -v names each, with its USB ids and serial number.
    start_sim --port 3:silent --port 7:nmea
    installer="${QUORVANE_WINE_INSTALL_DEVICES:?}"
    "$wine" "$installer" add || fail "the devices could not be registered"
    trap '"$wine" "$installer" remove; cleanup' EXIT
    report="$(cli ports -v)"
    echo "$report"
    expected="COM3  OK
    name: Prolific USB-to-Serial Comm Port (COM3)
    usb: 067b:2303 Prolific PL2303 serial adapter, as in many NMEA mice and cables
    warning: no USB serial number - its name (and COM number) may change when it is plugged into another socket
    driver: Ser2pl
COM7  OK
    name: u-blox 7 - GPS/GNSS Receiver
    usb: 1546:01a7 u-blox 7 GPS/GNSS receiver
    serial: QV7654321
    driver: usbser"
    [ "$report" = "$expected" ] || fail "ports -v is not the devices' details"
    ;;
  ctrlc)
    # Ctrl-C in the console: Wine hands SIGINT to the program as CTRL_C_EVENT, and its
    # console handler cancels the search as SIGINT does on Linux.
    start_sim --port 1:silent
    status=0
    cli find other >"$tmp/out" 2>"$tmp/err" &
    runner=$!
    for _ in $(seq 1 300); do
      grep -q "Com Port : COM1" "$tmp/err" 2>/dev/null && break
      sleep 0.1
    done
    grep -q "Com Port : COM1" "$tmp/err" || fail "the search never reached COM1"
    pid="$(pgrep -n -f 'quorvane-cli\.exe find other' || true)"
    [ -n "$pid" ] || fail "no quorvane-cli.exe process"
    kill -INT "$pid"
    wait "$runner" || status=$?
    tail -3 "$tmp/out"
    echo "exit status: $status"
    [ "$status" -eq 130 ] || fail "exit status $status, not 130"
    last="$(grep -v '^$' "$tmp/out" | tail -1)"
    [ "$last" = "Cancelled" ] || fail "last report line is '$last', not Cancelled"
    ;;
  drive)
    # A drive letter on a folder with the Magellan marker file, typed as removable.
    drive="$tmp/magellan"
    mkdir -p "$drive/My POIs"
    : >"$drive/My POIs/Default POI File.upt"
    ln -sfn "$drive" "$WINEPREFIX/ports/drive-m"
    trap 'ln -sfn empty "$WINEPREFIX/ports/drive-m"; cleanup' EXIT
    report="$(timeout 120 "$wine" "$exe" find magellan 2>/dev/null | tr -d '\r' || true)"
    echo "$report" | head -8
    grep -qx 'Magellan GPS found as Disk Drive : M:\\' <<<"$report" || fail "drive not found"
    ;;
  cpu)
    # One silent receiver on COM1: the NMEA search waits 3 s per rate there. Wine's
    # WaitCommEvent fails on a pseudo-terminal, so this shows that a failing wait sleeps.
    start_sim --port 1:silent
    # The prefix's own server: the wineserver whose environment names this prefix.
    server=""
    for p in $(pgrep -f wineserver || true); do
      if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
        server="$p"
      fi
    done
    ticks() { [ -n "$server" ] && awk '{print $14 + $15}' "/proc/$server/stat" 2>/dev/null || echo 0; }
    hz="$(getconf CLK_TCK)"
    before="$(ticks)"
    start="$(date +%s.%N)"
    TIMEFORMAT='%U %S'
    times_out="$( { time cli find other >/dev/null 2>&1; } 2>&1 || true)"
    end="$(date +%s.%N)"
    after="$(ticks)"
    read -r user sys <<<"$times_out"
    awk -v u="$user" -v s="$sys" -v a="$start" -v b="$end" -v w0="$before" -v w1="$after" -v hz="$hz" 'BEGIN {
      wall = b - a; cpu = u + s; srv = (w1 - w0) / hz
      printf "silent search under Wine: %.1f s wall, program %.2f s CPU (%.1f%%), wineserver %.2f s CPU (%.1f%%)\n",
        wall, cpu, 100 * cpu / wall, srv, 100 * srv / wall }'
    ;;
  *)
    echo "usage: $0 crlf|ports|drive|cpu" >&2
    exit 2
    ;;
esac
