#!/usr/bin/env bash
# The Windows packages of a build folder.
#   installer-test.sh package BUILD SCRATCH VERSION SYSTEM
#       cpack makes the NSIS installer quorvane-VERSION-SYSTEM-setup.exe and the portable
#       quorvane-VERSION-SYSTEM.zip; the zip holds the two programs and the licence and
#       nothing else, the installer shows the same licence on a page of its own.
#   installer-test.sh install BUILD SCRATCH VERSION SYSTEM
#       under Wine, in a prefix of its own in SCRATCH (WINELOADER), once for the machine
#       (/S) and once for the user alone (/S /CurrentUser): the installer runs silently, the
#       installed quorvane-cli.exe --version runs, the Start-menu shortcut and the
#       uninstaller are there, the PATH is left alone (nobody asked), and the uninstaller, run
#       silently too, removes every file the installer put there.
# The NSIS installer is a 32-bit program whatever the build; under a 64-bit Wine it runs
# through Wine's 32-bit loader.
set -euo pipefail
mode=$1 build=$2 scratch=$3 version=$4 system=$5
setup="$scratch/out/quorvane-$version-$system-setup.exe"
zip="$scratch/out/quorvane-$version-$system.zip"

fail() { echo "FAIL: $*" >&2; exit 1; }

# The files under drive_c, but for Wine's own cache of compiled INF files (windows/inf/*.pnf),
# which Wine's device set-up may still be writing after wineboot has returned (seen where
# Wine runs slowly, emulated): those are never the installer's.
drive_c_files() {
  (cd "$c" && find . -type f ! -path './windows/inf/*.pnf' | sort)
}

# One installation and its removal: SWITCHES go to the installer after /S; DIR is where the
# programs must land (under drive_c), MENU the Start-menu folder that must hold the shortcuts.
install_and_remove() {
  local switch=$1 dir="$c/$2" menu="$c/$3" status
  echo "== $(basename "$setup") /S $switch"
  cp "$setup" "$c/setup.exe"
  status=0
  "$wine" 'C:\setup.exe' /S $switch || status=$?
  wineserver -w
  rm -f "$c/setup.exe"
  echo "installer exit status: $status"
  [ "$status" -eq 0 ] || fail "the installer ended with status $status"
  drive_c_files >"$scratch/files-installed"
  echo "files the installer wrote:"
  comm -13 "$scratch/files-before" "$scratch/files-installed" | sed 's/^/  /'
  for f in bin/quorvane.exe bin/quorvane-cli.exe LICENSE.txt Uninstall.exe; do
    [ -f "$dir/$f" ] || fail "$f is not in $dir"
  done
  local lnk
  lnk=$(find "$menu" -ipath '*/Quorvane*/Quorvane.lnk' 2>/dev/null | head -1)
  [ -n "$lnk" ] || fail "no Start-menu shortcut Quorvane.lnk in $menu"
  echo "Start menu: ${lnk#"$c"/}"
  grep -qa 'quorvane.exe' "$lnk" || fail "the shortcut does not start quorvane.exe"
  [ -f "$(dirname "$lnk")/Uninstall.lnk" ] || fail "no Start-menu shortcut to the uninstaller"
  # Nobody asked for the PATH.
  [ "$(user_path)" = "$path_before" ] || fail "the installer changed the user's PATH"
  [ "$(system_path)" = "$syspath_before" ] || fail "the installer changed the system PATH"

  echo "== the installed quorvane-cli.exe --version"
  local winpath out
  winpath=$("$wine" winepath -w "$dir/bin/quorvane-cli.exe" 2>/dev/null | tr -d '\r')
  out=$("$wine" "$winpath" --version | tr -d '\r')
  echo "$out"
  grep -q "$version" <<<"$out" || fail "--version does not say $version"

  echo "== Uninstall.exe /S"
  # The uninstaller copies itself to the temporary folder and runs from there, so the
  # server's end says when it is done.
  status=0
  "$wine" "$("$wine" winepath -w "$dir/Uninstall.exe" | tr -d '\r')" /S || status=$?
  wineserver -w
  echo "uninstaller exit status: $status"
  [ "$status" -eq 0 ] || fail "the uninstaller ended with status $status"
  # What the uninstaller cannot delete while it runs, its own temporary copy, it leaves to
  # the next restart, as on Windows (PendingFileRenameOperations); Wine restarts here.
  "$wine" wineboot -r >/dev/null 2>&1
  wineserver -w
  drive_c_files >"$scratch/files-after"
  local left
  left=$(comm -13 "$scratch/files-before" "$scratch/files-after")
  [ -z "$left" ] || fail "the uninstaller left: $left"
  [ ! -e "$dir" ] || fail "the uninstaller left the folder $dir"
  [ -z "$(find "$c" -ipath '*Start Menu*' -iname '*quorvane*')" ] || fail "the Start-menu entries are still there"
  echo "every file is gone: drive_c held $(wc -l <"$scratch/files-before") files before, $(wc -l <"$scratch/files-installed") installed, $(wc -l <"$scratch/files-after") after, none new"
}


case "$mode" in
  package)
    command -v makensis >/dev/null 2>&1 || { echo "SKIPPED: makensis (package nsis) is not installed"; exit 77; }
    rm -rf "$scratch"
    mkdir -p "$scratch/out"
    (cd "$build" && cpack -G "NSIS;ZIP" -B "$scratch/out") || fail "cpack failed"
    [ -f "$setup" ] || fail "no installer $(basename "$setup")"
    [ -f "$zip" ] || fail "no zip $(basename "$zip")"
    echo "installer: $setup, $(stat -c %s "$setup") bytes"
    file "$setup" | grep -q 'Nullsoft Installer' || fail "the installer is not an NSIS installer"
    echo "zip: $zip, $(stat -c %s "$zip") bytes"
    unzip -l "$zip"
    top="quorvane-$version-$system"
    want=$(printf '%s\n' "$top/LICENSE.txt" "$top/bin/" "$top/bin/quorvane-cli.exe" "$top/bin/quorvane.exe")
    got=$(unzip -Z1 "$zip" | LC_ALL=C sort)
    [ "$got" = "$want" ] || fail "the zip holds $(tr '\n' ' ' <<<"$got"), not $(tr '\n' ' ' <<<"$want")"
    # The licence: the project's, then every run-time part the static link puts in the .exe
    # files, with Windows line ends.
    licence=$(unzip -p "$zip" "$top/LICENSE.txt")
    src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    [ "$(tr -d '\r' <<<"$licence" | head -n "$(wc -l <"$src/LICENSE")")" = "$(cat "$src/LICENSE")" ] \
      || fail "LICENSE.txt does not begin with LICENSE"
    for part in "GCC RUNTIME LIBRARY EXCEPTION" "winpthreads" "Zope Public License 2.1" "nlohmann-json"; do
      grep -q "$part" <<<"$licence" || fail "LICENSE.txt does not name $part"
    done
    [ "$(tr -cd '\n' <<<"$licence" | wc -c)" = "$(tr -cd '\r' <<<"$licence" | wc -c)" ] \
      || fail "LICENSE.txt does not have Windows line ends throughout"
    # The installer's licence page: makensis was given the same file.
    grep -q "MUI_PAGE_LICENSE.*LICENSE.txt" "$scratch/out/_CPack_Packages/$system/NSIS/project.nsi" \
      || fail "the installer has no licence page with LICENSE.txt"
    ;;
  install)
    [ -f "$setup" ] || fail "no installer; the package test makes it"
    wine="${WINELOADER:?}"
    # A kernel without 32-bit support cannot start Wine's 32-bit loader, nor so the installer.
    "${QUORVANE_WINE32_LOADER:-/usr/lib/wine/wine}" --version >/dev/null 2>&1 ||
      { echo "SKIPPED: Wine's 32-bit loader cannot run here, and the NSIS installer is 32-bit"; exit 77; }
    export WINEPREFIX="$scratch/prefix"
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,mountmgr.sys=d"
    unset DISPLAY WAYLAND_DISPLAY
    trap 'wineserver -k 2>/dev/null || true' EXIT
    rm -rf "$WINEPREFIX"
    "$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot -i"
    wineserver -w
    c="$WINEPREFIX/drive_c"
    drive_c_files >"$scratch/files-before"

    user_path() { "$wine" reg query 'HKCU\Environment' /v PATH 2>/dev/null | tr -d '\r' || true; }
    system_path() {
      "$wine" reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' \
        /v PATH 2>/dev/null | tr -d '\r' || true
    }
    path_before=$(user_path)
    syspath_before=$(system_path)
    # Wine's user is an administrator: a plain /S installs for everyone, /CurrentUser for the
    # user alone.
    programs="Program Files"
    [ "$system" = win32 ] && [ -d "$c/Program Files (x86)" ] && programs="Program Files (x86)"
    install_and_remove "" "$programs/Quorvane" "ProgramData/Microsoft/Windows/Start Menu"
    user=$(cd "$c/users" && ls -d */ | grep -vix 'public/' | head -1)
    install_and_remove /CurrentUser "users/${user%/}/AppData/Local/Programs/Quorvane" \
      "users/${user%/}/AppData/Roaming/Microsoft/Windows/Start Menu"
    echo PASSED
    ;;
  *)
    echo "usage: $0 package|install BUILD SCRATCH VERSION SYSTEM" >&2
    exit 2
    ;;
esac
