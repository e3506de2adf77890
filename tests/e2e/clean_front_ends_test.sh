#!/usr/bin/env bash
# A fresh build folder in which only the front ends are built, as `scripts/run.sh` builds
# them: the Garmin USB support library must come with them, so `find garmin` there loads it
# and finds a Garmin USB unit (a preloaded library plays the unit on a usbfs node of a private
# system root; no device of the machine is opened).
#   clean_front_ends_test.sh <source dir> <scratch dir> <hold shim> <generator> <c++ compiler>
#                            <targets...>
# The scratch folder keeps its place from run to run, so a compiler cache serves a rerun.
set -uo pipefail
src="$1" scratch="$2" shim="$3" generator="$4" cxx="$5"
shift 5
targets=("$@")
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$scratch"
mkdir -p "$scratch/tree"
# The tree is seen through links from the scratch folder, the build folder one level below
# it, as a checkout's own build/ is: with the compiler cache's base folder at the top, every
# path a compile names is then the same as in that build, and the cache serves the objects
# it compiled (a cold cache takes minutes on two cores).
for entry in "$src"/* "$src"/.[!.]*; do
  case "${entry##*/}" in build* | .git) continue ;; esac
  ln -s "$entry" "$scratch/tree/${entry##*/}"
done
build="$scratch/tree/build"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$scratch/tree" CCACHE_NOHASHDIR=1
fi
if ! cmake -S "$scratch/tree" -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_TESTS=OFF -DQUORVANE_BENCHMARKS=OFF \
  >"$scratch/configure.log" 2>&1; then
  tail -n 40 "$scratch/configure.log" >&2
  fail "configure"
fi
if ! cmake --build "$build" -j2 --target "${targets[@]}" >"$scratch/build.log" 2>&1; then
  tail -n 40 "$scratch/build.log" >&2
  fail "build of ${targets[*]}"
fi
[ -f "$build/bin/libquorvane-setupapi.so" ] ||
  fail "building ${targets[*]} did not build libquorvane-setupapi.so beside them"

# The unit: listed in sysfs, its node a character device that is no device at all.
root="$scratch/root"
mkdir -p "$root/run/lock" "$root/proc/self" "$root/dev/bus/usb/001" \
  "$root/sys/bus/usb/devices/1-2" "$scratch/prefix/dosdevices"
: >"$root/proc/self/mountinfo"
printf '091e\n' >"$root/sys/bus/usb/devices/1-2/idVendor"
printf '0003\n' >"$root/sys/bus/usb/devices/1-2/idProduct"
printf '1\n' >"$root/sys/bus/usb/devices/1-2/busnum"
printf '5\n' >"$root/sys/bus/usb/devices/1-2/devnum"
ln -s /dev/null "$root/dev/bus/usb/001/005"

env -u QUORVANE_DEBUG WINEPREFIX="$scratch/prefix" QUORVANE_SYSTEM_ROOT="$root" \
  LD_PRELOAD="$shim" QUORVANE_SHIM_USB_NODE="$root/dev/bus/usb/001/005" \
  QUORVANE_SHIM_PRODUCT="eTrex Legend HCx Software Version 2.90" \
  timeout 120 "$build/bin/quorvane-cli" find garmin >"$scratch/out" 2>"$scratch/err"
status=$?
cat "$scratch/out"
cat "$scratch/err" >&2
[ "$status" -eq 0 ] || fail "find garmin ended with status $status"
grep -q "Cannot load USB support library" "$scratch/err" "$scratch/out" &&
  fail "the support library was not loaded"
grep -qx "A Garmin USB GPS has been found on a USB port" "$scratch/out" ||
  fail "the unit was not found over USB"
grep -qx "The GPS has this Description : eTrex Legend HCx Software Version 2.90" "$scratch/out" ||
  fail "the unit's product data is not in the report"
# The folder served its purpose; the compiler cache keeps what a rerun needs.
rm -rf "$scratch/tree"
echo "PASS: ${targets[*]} built alone with their support library; find garmin found the USB unit"
