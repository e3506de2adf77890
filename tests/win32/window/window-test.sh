#!/bin/bash
# quorvane.exe under Wine in an X server of its own, driven with a real pointer: the window
# comes up with an empty report, "Show Com Ports" lists exactly the ports the test mapped
# (screenshot quorvane-win32-window.png), "Help" opens the help window modally at its place
# with each paragraph wrapped by the control, no line break after a wrapped fragment
# (quorvane-win32-help.png), "Find GPS" with no type chosen shows its message box
# (quorvane-win32-message.png), "Find GPS" with "All ports at once" ticked runs the quick
# search (quorvane-win32-quick.png), and closing the window ends the program with status 0.
#
#   window-test.sh WINE QUORVANE_EXE WINDOWPROBE_EXE WINEPREFIX ARTIFACTS_DIR WINDOWPLACES_EXE
#
# The prefix is made here when it does not exist yet; CTest has its fixture make it first.
# WINE is the command that runs a Windows program (empty: the wine64 loader or wine). Exit 77
# (skipped) when Xvfb, xdotool, imagemagick or a Wine that can run the program is missing.
set -u

wine_cmd=$1 exe=$2 probe=$3 prefix=$4 artifacts=$5 places_exe=$6
title="Quorvane - Version 1.11"

# The screen as it was when something went wrong is kept under this name.
failed_shot="quorvane-win32-window-failed.png"
. "$(dirname "$0")/wine-window.sh"
wine_window_setup script

# Without a window manager Wine draws the frames itself, so the screenshot shows the caption
# and the frame a Windows user sees; the caption's font and the frame buttons' glyphs come
# from the fonts Wine ships (package fonts-wine).
if ! grep -q '"Decorated"="N"' "$WINEPREFIX/user.reg" 2>/dev/null; then
  "${wine[@]}" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1 \
    || fail "cannot set up Wine's X11 driver"
fi
wine_window_fonts

# Two pseudo-terminals stand in for serial ports, held open by `script`, at COM3 and COM7.
make_pty() {
  local name="$tmp/pty$1"
  script -qfc "tty >'$name'; exec sleep 600" /dev/null </dev/null >/dev/null 2>&1 &
  pids+=($!)
  local i
  for i in $(seq 50); do
    grep -q '^/dev/' "$name" 2>/dev/null && break
    sleep 0.1
  done
}
make_pty 3
make_pty 7
pty3=$(head -1 "$tmp/pty3" 2>/dev/null) pty7=$(head -1 "$tmp/pty7" 2>/dev/null)
case "$pty3:$pty7" in /dev/*:/dev/*) ;; *) fail "no pseudo-terminal" ;; esac
# With the mount manager off, a COM name is exactly a comN link in dosdevices: Wine maps none
# of the machine's own devices (here /dev/ttyS0, the system console), and, unlike overriding
# each name to nothing in HKLM\Software\Wine\Ports (which leaves COM1..COM255 all opening
# as empty devices), no port exists that the test did not make.
rm -f "$WINEPREFIX"/dosdevices/com*
ln -s "$pty3" "$WINEPREFIX/dosdevices/com3" && ln -s "$pty7" "$WINEPREFIX/dosdevices/com7" \
  || fail "cannot link the ports"

# The screen point of a control. Right after a modal window closes, activation is still
# moving between the program's windows; the lookup is tried again for up to 10 s, and a
# failure says what the probe saw.
control_point() {
  local i out
  for i in $(seq 50); do
    out=$("${wine[@]}" "$probe" control "$1" "$2" 2>"$tmp/probe.err") && { echo "$out"; return 0; }
    sleep 0.2
  done
  cat "$tmp/probe.err" >&2
  return 1
}

wine_window_xvfb 1024x768

wine_window_start
echo "window at: $found"

memo=$("${wine[@]}" "$probe" text "$title" Edit)
[ -z "$memo" ] || fail "the report is not empty at start: $memo"

# Every control at the form's place in the client area (the memo fills what Panel1 leaves of
# the client area).
places=$("${wine[@]}" "$places_exe" 2>/dev/null | tr -d '\r')
[ "$(grep -c '|' <<<"$places")" -eq 7 ] || fail "the form's places are not all there: $places"
while IFS='|' read -r control want; do
  got=$("${wine[@]}" "$probe" rect "$title" "$control")
  [ "$got" = "$want" ] || fail "$control is at $got, not at $want"
done <<<"$places"

point=$(control_point "$title" "Show Com Ports") || fail "no \"Show Com Ports\" button"
echo "clicking \"Show Com Ports\" at $point"
read -r x y <<<"$point"
xdotool mousemove --sync "$x" "$y" click 1

expected=$'COM3  OK\r\nCOM7  OK'
for i in $(seq 150); do
  memo=$("${wine[@]}" "$probe" text "$title" Edit)
  [ "$memo" = "$expected" ] && break
  sleep 0.2
done
printf 'report:\n%s\n' "$memo"
[ "$memo" = "$expected" ] || fail "the report does not list exactly COM3 and COM7"
state=$("${wine[@]}" "$probe" state "$title" "Show Com Ports")
[ "$state" = enabled ] || fail "\"Show Com Ports\" is $state after the command"

# The pointer stays on the button; move it off so the screenshot shows the window as it is.
xdotool mousemove --sync 1000 740
sleep 1
shot="$artifacts/quorvane-win32-window.png"
rm -f "$shot"
import -display "$display" -window root "$shot" || fail "screenshot"
echo "screenshot: $shot"

# "Help": the help window, modal, at its place; the main window takes no input meanwhile.
point=$(control_point "$title" "Help") || fail "no \"Help\" button"
read -r x y <<<"$point"
xdotool mousemove --sync "$x" "$y" click 1
help=""
for i in $(seq 100); do
  help=$("${wine[@]}" "$probe" window "Help" 2>/dev/null) && break
  sleep 0.2
done
echo "help window at: $help"
[ "$help" = "262 178 667 600 enabled" ] || fail "the help window is not at 262,178 with 405 x 422"
main=$("${wine[@]}" "$probe" window "$title")
[ "${main##* }" = disabled ] || fail "the main window takes input while the help window is open"
helptext=$("${wine[@]}" "$probe" text "Help" Edit)
case "$helptext" in
  "============================================"$'\r\n'"Quorvane."*) ;;
  *) fail "the help text does not start with its heading" ;;
esac
# Each paragraph of the help text is one line the memo wraps at its width: no line break of
# the text comes right after a line the memo wrapped with more of the sentence to follow
# (the lone "PC for" the hard-wrapped text gave).
helplines=$("${wine[@]}" "$probe" lines "Help" Edit | tr -d '\r')
[ "$(grep -c '^S|' <<<"$helplines")" -ge 2 ] || fail "the help text's paragraphs are not wrapped: $helplines"
orphans=$(awk '{ kind[NR] = substr($0, 1, 1); text[NR] = substr($0, 3) }
  END { w = 0
    for (i = 1; i <= NR; i++) {
      if (kind[i] == "S") { w = 1; continue }
      if (w && i < NR && text[i + 1] != "") print text[i]
      w = 0 } }' <<<"$helplines")
[ -z "$orphans" ] || fail "a line break right after a wrapped line: \"$orphans\""
xdotool mousemove --sync 1000 740
sleep 1
import -display "$display" -window root "$artifacts/quorvane-win32-help.png" || fail "screenshot"
"${wine[@]}" "$probe" close "Help"
for i in $(seq 50); do
  main=$("${wine[@]}" "$probe" window "$title")
  [ "${main##* }" = enabled ] && break
  sleep 0.2
done
[ "${main##* }" = enabled ] || fail "the main window stays disabled after the help window closed"

# "Find GPS" with no GPS type chosen: the program's message box, over the main window.
point=$(control_point "$title" "Find GPS") || fail "no \"Find GPS\" button"
read -r x y <<<"$point"
xdotool mousemove --sync "$x" "$y" click 1
box=""
for i in $(seq 100); do
  box=$("${wine[@]}" "$probe" control "Quorvane" "Select a GPS Type" 2>/dev/null) && break
  sleep 0.2
done
[ -n "$box" ] || fail "no message box \"Select a GPS Type\""
xdotool mousemove --sync 1000 740
sleep 1
import -display "$display" -window root "$artifacts/quorvane-win32-message.png" || fail "screenshot"
"${wine[@]}" "$probe" close "Quorvane"
for i in $(seq 50); do
  main=$("${wine[@]}" "$probe" window "$title")
  [ "${main##* }" = enabled ] && break
  sleep 0.2
done
[ "${main##* }" = enabled ] || fail "the main window stays disabled after the message box closed"

# "All ports at once" ticked, "Other" chosen, "Find GPS": the quick search listens on COM3 and
# COM7 at once, each silent, and says so port by port (screenshot quorvane-win32-quick.png).
for control in "All ports at once" "Other" "Find GPS"; do
  point=$(control_point "$title" "$control") || fail "no \"$control\""
  read -r x y <<<"$point"
  xdotool mousemove --sync "$x" "$y" click 1
done
for i in $(seq 150); do
  memo=$("${wine[@]}" "$probe" text "$title" Edit)
  grep -q "No NMEA receiver found on any port" <<<"$memo" && break
  sleep 0.2
done
printf 'report after the quick search:\n%s\n' "$memo"
memo=$(tr -d '\r' <<<"$memo")
[ "$(head -1 <<<"$memo")" = "Quick search for NMEA data on every usable port at once: COM3, COM7" ] \
  || fail "the quick search does not name COM3 and COM7"
for port in COM3 COM7; do
  grep -qx "$port: silent - not a byte heard" <<<"$memo" || fail "no line for $port"
done
[ "$(tail -1 <<<"$memo")" = "No NMEA receiver found on any port" ] || fail "no last line"
state=$("${wine[@]}" "$probe" state "$title" "All ports at once")
[ "$state" = enabled ] || fail "\"All ports at once\" is $state after the command"
xdotool mousemove --sync 1000 740
sleep 1
import -display "$display" -window root "$artifacts/quorvane-win32-quick.png" || fail "screenshot"

wine_window_close
echo "PASSED"
