#!/usr/bin/env bash
# The resources of the Windows programs, read from the .exe files without running them (so
# the i686 build checks its own too): the manifest (Common Controls 6, PerMonitorV2 DPI
# awareness with the dpiAware fallback, Windows 7 to 11, asInvoker), the version resource
# (name, version, description) and the project's icon at 16 to 256 pixels.
#
#   resources-test.sh OBJDUMP VERSION EXE...
set -euo pipefail
objdump=$1 version=$2
shift 2
for tool in wrestool icotool iconv; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIPPED: $tool is not installed"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
has() {  # file, what, fixed string
  grep -qF -- "$3" "$1" || fail "$2: no $3"
}

for exe in "$@"; do
  name=$(basename "$exe" .exe)
  echo "== $exe"
  # The resource directory as the linker wrote it.
  "$objdump" -p "$exe" >"$tmp/headers"
  # The resource directory's types (3 icon, 14 icon group, 16 version, 24 manifest).
  sed -n '/The .rsrc Resource Directory section/,/^ *$/p' "$tmp/headers" |
    grep -E '^(The|[0-9a-f]+  (Type| Entry))'
  grep -q 'The .rsrc Resource Directory section' "$tmp/headers" || fail "$name: no .rsrc section"
  wrestool -l "$exe" | tee "$tmp/list"
  for type in 24 14 16 3; do
    grep -q -- "--type=$type " "$tmp/list" || fail "$name: no resource of type $type"
  done

  # The manifest (RT_MANIFEST 24, id 1: the one Windows reads when it starts the program).
  wrestool -x --raw --type=24 --name=1 "$exe" >"$tmp/manifest.xml" || fail "$name: no manifest 1"
  has "$tmp/manifest.xml" "$name manifest" 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'
  has "$tmp/manifest.xml" "$name manifest" 'publicKeyToken="6595b64144ccf1df"'
  has "$tmp/manifest.xml" "$name manifest" '>PerMonitorV2, PerMonitor</dpiAwareness>'
  has "$tmp/manifest.xml" "$name manifest" '>true/pm</dpiAware>'
  has "$tmp/manifest.xml" "$name manifest" 'level="asInvoker"'
  for os in 35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
    1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
    has "$tmp/manifest.xml" "$name manifest supportedOS" "{$os}"
  done
  grep -oE 'name="Microsoft.Windows.Common-Controls" version="[^"]*"|<dpiAware(ness)? [^>]*>[^<]*</dpiAware(ness)?>|supportedOS Id="[^"]*"|level="[^"]*"' \
    "$tmp/manifest.xml" | sed -e 's/ xmlns="[^"]*"//' -e 's/^/manifest: /'
  # Well-formed XML, or Windows refuses to start the program at all.
  if command -v xmllint >/dev/null 2>&1; then
    xmllint --noout "$tmp/manifest.xml" || fail "$name: the manifest is not well-formed"
  fi

  # The version (RT_VERSION 16): its strings are UTF-16; the fixed part holds 1.11.0.0.
  wrestool -x --raw --type=16 "$exe" >"$tmp/version.bin" || fail "$name: no version resource"
  iconv -f UTF-16LE -t UTF-8//IGNORE "$tmp/version.bin" 2>/dev/null | tr -c '[:print:]' '\n' |
    grep -E '^.{3,}$' >"$tmp/version.txt" || true
  echo "version strings: $(tr '\n' '|' <"$tmp/version.txt")"
  for key in ProductName FileDescription FileVersion ProductVersion OriginalFilename; do
    has "$tmp/version.txt" "$name version" "$key"
  done
  grep -qx "Quorvane" "$tmp/version.txt" || fail "$name version: the product is not Quorvane"
  grep -qx "$version" "$tmp/version.txt" || fail "$name version: not $version"
  grep -qx "$name.exe" "$tmp/version.txt" || fail "$name version: the file is not $name.exe"
  IFS=. read -r major minor patch tweak _ <<<"$version.0.0.0"
  fixed=$(printf '%08x%08x' $(((major << 16) | minor)) $(((patch << 16) | tweak)))
  # VS_FIXEDFILEINFO: the signature 0xFEEF04BD, the structure version, then the file version
  # as two little-endian words (major.minor, patch.tweak).
  got=$(od -An -tx4 -v "$tmp/version.bin" | tr -s ' \n' ' ' |
    awk '{for (i = 1; i <= NF; i++) if ($i == "feef04bd") { print $(i + 2) $(i + 3); exit }}')
  [ "$got" = "$fixed" ] || fail "$name version: the fixed file version is $got, not $fixed"

  # The icon group: the project's icon at every size from 16 to 256 pixels.
  wrestool -x --type=14 --name=1 "$exe" -o "$tmp/icon.ico" 2>/dev/null ||
    wrestool -x --type=14 "$exe" >"$tmp/icon.ico" || fail "$name: no icon group"
  icotool -l "$tmp/icon.ico" | tee "$tmp/icons"
  for size in 16 24 32 48 256; do
    grep -q -- "--width=$size --height=$size" "$tmp/icons" || fail "$name icon: no $size px image"
  done
done
[ "$failed" -eq 0 ] && echo PASSED
exit "$failed"
