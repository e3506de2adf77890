#!/usr/bin/env bash
# Shows "Find GPS" at work without a receiver: a simulated NMEA receiver (a real capture,
# replayed at 4800 baud) on COM3 of a private Wine prefix, and the window looking at that
# prefix. Pick "Other" and click "Find GPS". Without a display it runs quorvane-cli instead.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=scripts/deps.sh
. scripts/deps.sh
quorvane_install_packages run

# The tests come with build/ only where their tools are installed (scripts/test.sh does that).
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_QT=ON -DQUORVANE_TESTS=IF_AVAILABLE
cmake --build build -j"${QUORVANE_JOBS:-2}" --target quorvane quorvane-cli gpssim

prefix=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-demo-XXXXXX")
build/bin/gpssim --dosdevices "$prefix/dosdevices" --die-with-parent \
  --port 3:nmea:baud=4800:file=GPSmap-76S.log >"$prefix/gpssim.out" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -rf "$prefix"' EXIT
for _ in $(seq 100); do
  grep -qx ready "$prefix/gpssim.out" && break
  kill -0 "$sim" 2>/dev/null || { cat "$prefix/gpssim.out" >&2; exit 1; }
  sleep 0.1
done

echo "A simulated receiver sends NMEA at 4800 baud on COM3 (WINEPREFIX=$prefix)."
export WINEPREFIX="$prefix"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]; then
  echo 'In the window: pick "Other", then click "Find GPS".'
  build/bin/quorvane "$@"
else
  echo "No display here: running quorvane-cli find other instead."
  build/bin/quorvane-cli find other
fi
