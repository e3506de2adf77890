#!/usr/bin/env bash
# Makes the Debian package of a build folder, unpacks it into a scratch root and runs the
# installed command-line program from there.
set -euo pipefail
build="$1" scratch="$2" version="$3"

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch/out" "$scratch/root" "$scratch/prefix/dosdevices" "$scratch/sys"
(cd "$build" && cpack -G DEB -B "$scratch/out") || fail "cpack -G DEB failed"
deb=$(ls "$scratch"/out/quorvane_*.deb)
[ -f "$deb" ] || fail "no package was made"

info=$(dpkg-deb -I "$deb")
echo "$info"
grep -q "^ Package: quorvane$" <<<"$info" || fail "package name"
grep -q "^ Version: $version$" <<<"$info" || fail "package version"
grep -q "^ Depends: .*libc6" <<<"$info" || fail "no shared-library dependencies"
if [ -e "$build/bin/quorvane" ]; then
  grep -q "^ Depends: .*libqt6widgets6" <<<"$info" || fail "no Qt dependency"
  grep -q "^ Depends: .*qt6-qpa-plugins" <<<"$info" || fail "no Qt platform plugins"
fi

dpkg-deb -x "$deb" "$scratch/root"
zcat "$scratch/root/usr/share/man/man1/quorvane-cli.1.gz" | grep -q '^\.TH QUORVANE-CLI 1' \
  || fail "the man page is not quorvane-cli(1)"
root="$scratch/root"
dpkg-deb -c "$deb" | awk '{print $6}'
for f in usr/bin/quorvane-cli usr/share/man/man1/quorvane-cli.1.gz; do
  [ -e "$root/$f" ] || fail "$f is not in the package"
done
lib=$(find "$root" -name libquorvane-setupapi.so)
[ -n "$lib" ] || fail "the USB support library is not in the package"
case "$lib" in "$root/usr/bin/"*) fail "the support library sits in bin" ;; esac
if [ -e "$build/bin/quorvane" ]; then
  for f in usr/bin/quorvane usr/share/applications/quorvane.desktop \
           usr/share/icons/hicolor/scalable/apps/quorvane.svg; do
    [ -e "$root/$f" ] || fail "$f is not in the package"
  done
fi

cli="$root/usr/bin/quorvane-cli"
out=$("$cli" --version)
echo "installed: $out"
[ "$out" = "quorvane-cli $version" ] || fail "--version said '$out'"

# An empty private prefix: no port at all, so ports prints nothing and says so on stderr.
export WINEPREFIX="$scratch/prefix" QUORVANE_SYSTEM_ROOT="$scratch/sys"
"$cli" ports >"$scratch/ports.out" 2>"$scratch/ports.err" || fail "ports exited $?"
[ ! -s "$scratch/ports.out" ] || fail "ports listed: $(cat "$scratch/ports.out")"
grep -q "no serial ports" "$scratch/ports.err" || fail "ports said: $(cat "$scratch/ports.err")"

# The Garmin search loads the support library by name; from the unpacked package it finds
# the library in the package's own folder, not in the build folder.
status=0
(cd / && env -u LD_LIBRARY_PATH "$cli" find garmin >"$scratch/find.out" 2>"$scratch/find.err") \
  || status=$?
[ "$status" -eq 1 ] || fail "find garmin exited $status"
if grep -q "Cannot load" "$scratch/find.err" "$scratch/find.out"; then
  fail "the installed program did not find its library: $(cat "$scratch/find.err")"
fi
grep -q "Looking for" "$scratch/find.out" || fail "find garmin wrote: $(cat "$scratch/find.out")"
echo "PASS"
