#!/bin/bash
# quorvane.exe under Wine at a screen resolution set in its private prefix (Wine's LogPixels):
# the program is DPI-aware through its manifest, so every control sits at the form's place
# scaled from 96 DPI (at 96 exactly the form's), the window's client area is the form's
# scaled, and the window's and the help window's screenshots are kept:
# quorvane-win32-dpiN.png, quorvane-win32-help-dpiN.png, and after a quick "Find GPS" with
# "All ports at once" ticked, quorvane-win32-quick-dpiN.png. Last, the window in process is told
# its resolution changed (WM_DPICHANGED, which Wine itself does not send): DPICHANGE_EXE.
#
#   dpi-test.sh WINE QUORVANE_EXE WINDOWPROBE_EXE WINEPREFIX ARTIFACTS_DIR WINDOWPLACES_EXE DPI
#               DPICHANGE_EXE
#
# Exit 77 (skipped) when Xvfb, xdotool, imagemagick or a Wine that can run the program is
# missing.
set -u

wine_cmd=$1 exe=$2 probe=$3 prefix=$4 artifacts=$5 places_exe=$6 dpi=$7 change_exe=$8
title="Quorvane - Version 1.11"

# The screen as it was when something went wrong is kept under this name.
failed_shot="quorvane-win32-dpi$dpi-failed.png"
. "$(dirname "$0")/wine-window.sh"
wine_window_setup

# The resolution: Wine reads the user's LogPixels (winecfg's "Screen resolution") and the
# machine's, the one Windows itself keeps; both say the same. A new server reads them.
hex=$(printf '%08x' "$dpi")
"${wine[@]}" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
  >/dev/null 2>&1 || fail "cannot set LogPixels"
"${wine[@]}" reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
  /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 || fail "cannot set LogPixels"
"${wine[@]}" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1 \
  || fail "cannot set up Wine's X11 driver"
wine_window_fonts
"$wineserver_cmd" -k 2>/dev/null
"$wineserver_cmd" -w
grep -qi "\"LogPixels\"=dword:$hex" "$WINEPREFIX/user.reg" || fail "LogPixels is not $dpi in user.reg"
# No port: the window comes up empty.
rm -f "$WINEPREFIX"/dosdevices/com*

# Room for the window at 200 %: an X server of our own, on a display number it picks itself.
wine_window_xvfb 1600x1200

wine_window_start
echo "window at: $found (LogPixels $dpi)"

# A place of the form at this resolution, rounded as MulDiv rounds.
scale() { echo $((($1 * dpi * 2 + 96) / 192)); }
near() { [ $(($1 - $2)) -le 1 ] && [ $(($2 - $1)) -le 1 ]; }
places=$("${wine[@]}" "$places_exe" 2>/dev/null | tr -d '\r')
[ "$(grep -c '|' <<<"$places")" -eq 7 ] || fail "the form's places are not all there: $places"
while IFS='|' read -r control want; do
  read -r l t w h <<<"$want"
  got=$("${wine[@]}" "$probe" rect "$title" "$control")
  read -r gl gt gw gh <<<"$got"
  echo "$control: form $want, at $dpi DPI $got"
  # Each edge within a pixel of the scaled one (a width is the difference of two rounded
  # edges).
  near "$gl" "$(scale "$l")" && near "$gt" "$(scale "$t")" && near "$gw" "$(scale "$w")" &&
    near "$gh" "$(scale "$h")" || fail "$control is at $got, not at $(scale "$l") $(scale "$t") $(scale "$w") $(scale "$h")"
  if [ "$dpi" -eq 96 ]; then [ "$got" = "$want" ] || fail "$control is at $got, not at $want"; fi
done <<<"$places"

xdotool mousemove --sync 1590 1190
sleep 1
shot="$artifacts/quorvane-win32-dpi$dpi.png"
import -display "$display" -window root "$tmp/screen.png" || fail "screenshot"
read -r wl wt wr wb _ <<<"$found"
convert "$tmp/screen.png" -crop "$((wr - wl))x$((wb - wt))+$wl+$wt" +repage "$shot" || fail "crop"
echo "screenshot: $shot"

# The help window at its place with its size scaled, its text wrapped at its width.
point=$("${wine[@]}" "$probe" control "$title" "Help") || fail "no \"Help\" button"
read -r x y <<<"$point"
xdotool mousemove --sync "$x" "$y" click 1
help=""
for i in $(seq 100); do
  help=$("${wine[@]}" "$probe" window "Help" 2>/dev/null) && break
  sleep 0.2
done
echo "help window at: $help"
want="262 178 $((262 + $(scale 405))) $((178 + $(scale 422))) enabled"
[ "$help" = "$want" ] || fail "the help window is at $help, not at $want"
xdotool mousemove --sync 1590 1190
sleep 1
import -display "$display" -window root "$tmp/screen.png" || fail "screenshot"
read -r hl ht hr hb _ <<<"$help"
convert "$tmp/screen.png" -crop "$((hr - hl))x$((hb - ht))+$hl+$ht" +repage \
  "$artifacts/quorvane-win32-help-dpi$dpi.png" || fail "crop"
echo "screenshot: $artifacts/quorvane-win32-help-dpi$dpi.png"
"${wine[@]}" "$probe" close "Help"
sleep 1

# "All ports at once" ticked, "Other" chosen, "Find GPS": the quick search over no port at
# all, its lines in the report, and the window with the box at this resolution.
for control in "All ports at once" "Other" "Find GPS"; do
  point=""
  for i in $(seq 50); do
    point=$("${wine[@]}" "$probe" control "$title" "$control" 2>/dev/null) && break
    sleep 0.2
  done
  [ -n "$point" ] || fail "no \"$control\""
  read -r x y <<<"$point"
  xdotool mousemove --sync "$x" "$y" click 1
done
quick=$'Quick search for NMEA data on every usable port at once: none\r\nNo NMEA receiver found on any port'
for i in $(seq 100); do
  memo=$("${wine[@]}" "$probe" text "$title" Edit)
  [ "$memo" = "$quick" ] && break
  sleep 0.2
done
printf 'report after the quick search:\n%s\n' "$memo"
[ "$memo" = "$quick" ] || fail "the quick search's report is not the one expected"
xdotool mousemove --sync 1590 1190
sleep 1
import -display "$display" -window root "$tmp/screen.png" || fail "screenshot"
convert "$tmp/screen.png" -crop "$((wr - wl))x$((wb - wt))+$wl+$wt" +repage \
  "$artifacts/quorvane-win32-quick-dpi$dpi.png" || fail "crop"
echo "screenshot: $artifacts/quorvane-win32-quick-dpi$dpi.png"
wine_window_close

echo "WM_DPICHANGED, in process:"
out=$("${wine[@]}" "$change_exe" 2>&1)
status=$?
tr -d '\r' <<<"$out"
[ $status -eq 0 ] || fail "the window did not follow WM_DPICHANGED"
echo "PASSED"
