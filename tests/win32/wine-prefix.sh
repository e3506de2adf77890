#!/usr/bin/env bash
# setup | cleanup of the Windows tests' Wine prefix ($WINEPREFIX, one per build folder).
# Wine maps the machine's serial devices as COM ports whenever it starts (here /dev/ttyS0,
# the system console, would become COM1). HKLM\Software\Wine\Ports overrides every COM name
# it lets us: COMn names $WINEPREFIX/ports/comN, which does not exist until a test links a
# simulator's pseudo-terminal there. (An empty override is no help: Wine then opens the
# root folder as the port, and every COM number answers.)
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
    mkdir -p "$WINEPREFIX/ports"
    reg="$WINEPREFIX/ports.reg"
    {
      printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
      for n in $(seq 1 256); do printf '"COM%d"="%s/ports/com%d"\r\n' "$n" "$WINEPREFIX" "$n"; done
      # Drive M: is removable; it shows an empty folder until the drive test puts a
      # Magellan unit's files behind it.
      printf '\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Drives]\r\n"m:"="floppy"\r\n'
    } >"$reg"
    mkdir -p "$WINEPREFIX/ports/empty"
    ln -sfn empty "$WINEPREFIX/ports/drive-m"
    ln -sfn ../ports/drive-m "$WINEPREFIX/dosdevices/m:"
    "$wine" regedit /S "$("$wine" winepath -w "$reg")"
    # The drive types are read by the mount manager, a 64-bit program in a 64-bit prefix;
    # a 32-bit loader's regedit writes only the 32-bit view (Wow6432Node), where M: would
    # stay a fixed drive for the 32-bit programs. Write the 64-bit view as well (a 32-bit
    # prefix has only the one view, which regedit has written).
    "$wine" reg add 'HKLM\Software\Wine\Drives' /v m: /d floppy /f /reg:64 \
      >/dev/null 2>&1 || true
    wineserver -k || true
    wineserver -w
    # One server for the whole run, so the mount manager starts once, with the overrides,
    # and never again between tests (each start links the first real device at COM256 again).
    wineserver -p </dev/null >/dev/null 2>&1
    "$wine" cmd /c exit </dev/null >/dev/null 2>&1
    # COM256 is beyond the overrides' reach, so the mount manager put the first real device
    # there. No test opens it and the program looks at COM1..COM255 only; the link goes, so
    # nothing in the prefix names a device of the machine.
    rm -f "$WINEPREFIX/dosdevices/com256"
    # "No device": a socket, which Wine fails to open as a port (433, no such device). A
    # missing target would not do: Wine then opens the port's own device object, which
    # answers every open.
    rm -f "$WINEPREFIX/ports/none"
    perl -MSocket -e 'socket(S, PF_UNIX, SOCK_STREAM, 0) or die "socket: $!\n";
      bind(S, pack_sockaddr_un($ARGV[0])) or die "bind: $!\n"' \
      "$WINEPREFIX/ports/none"
    for n in $(seq 1 255); do ln -sfn none "$WINEPREFIX/ports/com$n"; done
    ls "$WINEPREFIX/dosdevices" | tr '\n' ' '
    echo
    ;;
  cleanup)
    wineserver -k || true
    ;;
  *)
    echo "usage: $0 setup|cleanup" >&2
    exit 2
    ;;
esac
