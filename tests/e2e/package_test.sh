#!/usr/bin/env bash
# Makes the Debian package of a build folder, checks it as a distribution would (lintian, the
# AppStream and desktop-entry validators, the licence and changelog), unpacks it into a
# scratch root and runs the installed command-line program from there.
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

grep -q "^ Maintainer: .*<[^@]*@[a-z0-9.-]*\.[a-z]*>$" <<<"$info" || fail "maintainer address"
if dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Eq '(^|/)(postinst|postrm|preinst|prerm|triggers)$'; then
  fail "the package has maintainer scripts or triggers: $(dpkg-deb --ctrl-tarfile "$deb" | tar -t | tr '\n' ' ')"
fi

dpkg-deb -x "$deb" "$scratch/root"
root="$scratch/root"
dpkg-deb -c "$deb" | awk '{print $6}'
for f in usr/bin/quorvane-cli usr/share/man/man1/quorvane-cli.1.gz \
         usr/share/bash-completion/completions/quorvane-cli \
         usr/share/doc/quorvane/copyright usr/share/doc/quorvane/changelog.gz; do
  [ -e "$root/$f" ] || fail "$f is not in the package"
done
zcat "$root/usr/share/man/man1/quorvane-cli.1.gz" | grep -q '^\.TH QUORVANE-CLI 1' \
  || fail "the man page is not quorvane-cli(1)"

# The completion as installed works: bash loads it and offers the commands.
completion=$(bash -c '. "$1" && COMP_WORDS=(quorvane-cli "") COMP_CWORD=1 &&
  _quorvane_cli quorvane-cli "" quorvane-cli && echo "${COMPREPLY[*]}"' _ \
  "$root/usr/share/bash-completion/completions/quorvane-cli") || fail "the completion does not load"
[[ " $completion " == *" find "* ]] || fail "the installed completion offered '$completion'"

# The target that builds only what the package holds makes a package of the same files and
# the same relations.
cmake --build "$build" --target deb >"$scratch/deb-target.out" 2>&1 \
  || { cat "$scratch/deb-target.out"; fail "the deb target failed"; }
listing() { dpkg-deb -c "$1" | awk '{print $1, $6}' | sort; }
relations() { dpkg-deb -f "$1" Depends Recommends Suggests; }
[ "$(listing "$build/$(basename "$deb")")" = "$(listing "$deb")" ] \
  || fail "the deb target's package holds other files: $(diff <(listing "$deb") <(listing "$build/$(basename "$deb")"))"
[ "$(relations "$build/$(basename "$deb")")" = "$(relations "$deb")" ] \
  || fail "the deb target's package has other relations"

# The licence: Debian's machine-readable copyright file carries LICENSE's text word for word.
doc="$root/usr/share/doc/quorvane"
head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "the copyright file is not in Debian's copyright format"
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
grep -q "^Copyright: $(sed -n 's/^Copyright (c) //p' "$src/LICENSE")$" "$doc/copyright" \
  || fail "the copyright file does not give LICENSE's copyright line"
sed -n '/^Permission is hereby granted/,$p' "$src/LICENSE" | tr -s ' \n' ' ' >"$scratch/licence.want"
sed -n '/^ Permission is hereby granted/,/^[^ ]/p' "$doc/copyright" | sed 's/^ //; s/^\.$//' \
  | tr -s ' \n' ' ' >"$scratch/licence.got"
cmp -s "$scratch/licence.want" "$scratch/licence.got" || fail "the copyright file's licence text is not LICENSE's"
# The changelog's latest entry is this version.
zcat "$doc/changelog.gz" | head -1 | grep -q "^quorvane ($version) " \
  || fail "the changelog's latest entry is not $version: $(zcat "$doc/changelog.gz" | head -1)"

# What a distribution and a software centre check: lintian on the package, appstreamcli on
# its AppStream metadata and desktop-file-validate on its desktop entry. Any error, warning
# or hint fails; lintian's informational tags are shown without failing.
for tool in lintian appstreamcli desktop-file-validate; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/deps.sh installs it)"
done
echo "== lintian"
status=0
lintian --allow-root --display-info --fail-on error,warning "$deb" >"$scratch/lintian.out" 2>&1 || status=$?
cat "$scratch/lintian.out"
[ "$status" -eq 0 ] || fail "lintian found the above (status $status)"
! grep -Eq '^[EW]: ' "$scratch/lintian.out" || fail "lintian found the above"
if [ -e "$build/bin/quorvane" ]; then
  for f in usr/bin/quorvane usr/share/man/man1/quorvane.1.gz \
           usr/share/applications/quorvane.desktop \
           usr/share/icons/hicolor/scalable/apps/quorvane.svg \
           usr/share/metainfo/org.quorvane.Quorvane.metainfo.xml; do
    [ -e "$root/$f" ] || fail "$f is not in the package"
  done
  zcat "$root/usr/share/man/man1/quorvane.1.gz" | grep -q '^\.TH QUORVANE 1' \
    || fail "the man page is not quorvane(1)"
  echo "== appstreamcli validate --no-net"
  status=0
  appstreamcli validate --no-net "$root/usr/share/metainfo/org.quorvane.Quorvane.metainfo.xml" \
    >"$scratch/appstream.out" 2>&1 || status=$?
  cat "$scratch/appstream.out"
  [ "$status" -eq 0 ] || fail "appstreamcli validate failed (status $status)"
  ! grep -Eq '^[EWI]: ' "$scratch/appstream.out" || fail "appstreamcli validate found the above"
  # The metadata's launchable is the desktop entry the package installs, and the tree as
  # installed passes too (the metadata beside the desktop entry it names).
  grep -q '<launchable type="desktop-id">quorvane.desktop</launchable>' \
    "$root/usr/share/metainfo/org.quorvane.Quorvane.metainfo.xml" || fail "the launchable is not quorvane.desktop"
  status=0
  appstreamcli validate-tree --no-net "$root" >"$scratch/appstream-tree.out" 2>&1 || status=$?
  cat "$scratch/appstream-tree.out"
  [ "$status" -eq 0 ] || fail "appstreamcli validate-tree failed (status $status)"
  ! grep -Eq '^[EWI]: ' "$scratch/appstream-tree.out" || fail "appstreamcli validate-tree found the above"
  echo "== desktop-file-validate"
  status=0
  desktop-file-validate "$root/usr/share/applications/quorvane.desktop" >"$scratch/desktop.out" 2>&1 || status=$?
  cat "$scratch/desktop.out"
  [ "$status" -eq 0 ] && [ ! -s "$scratch/desktop.out" ] || fail "desktop-file-validate found the above"
fi
lib=$(find "$root" -name libquorvane-setupapi.so)
[ -n "$lib" ] || fail "the USB support library is not in the package"
case "$lib" in "$root/usr/bin/"*) fail "the support library sits in bin" ;; esac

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
