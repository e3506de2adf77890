#!/usr/bin/env bash
# Runs the Windows quorvane-cli.exe under Wine as if it were the Linux program: the Linux
# end-to-end tests start it with WINEPREFIX at their private folder, whose dosdevices name
# their simulated receivers. Those links are copied into the Windows build's prefix
# ($QUORVANE_WINE_PREFIX/ports/comN, where Wine's COM overrides point) for this run, and put
# back to "no device" afterwards. Output lines lose the CR the console adds, so the tests
# compare the same report lines as on Linux.
set -uo pipefail
private="${WINEPREFIX:?}"
shared="${QUORVANE_WINE_PREFIX:?}"
exe="${QUORVANE_WINE_CLI:?}"
# Never let Wine make a prefix of its own somewhere: only the fixture's prefix will do.
if [ ! -d "$shared/ports" ] || [ ! -f "$shared/system.reg" ]; then
  echo "wine-cli.sh: $shared is not the tests' Wine prefix" >&2
  exit 2
fi
mapped=()
restore() {
  local n
  for n in "${mapped[@]}"; do
    ln -sfn none "$shared/ports/com$n"
  done
}
trap restore EXIT
for link in "$private"/dosdevices/com*; do
  [ -L "$link" ] || continue
  n="${link##*/com}"
  ln -sfn "$(readlink "$link")" "$shared/ports/com$n"
  mapped+=("$n")
done
export WINEPREFIX="$shared"
"${WINELOADER:?}" "$exe" "$@" > >(sed -u 's/\r$//') 2> >(sed -u 's/\r$//' >&2)
status=$?
wait
exit "$status"
