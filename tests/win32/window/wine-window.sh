# What the Wine window tests share, sourced by them after they set wine_cmd, prefix,
# artifacts, probe and failed_shot: a private prefix (never the user's ~/.wine) with
# the mount manager off, an X server of the test's own, the program started and its window
# awaited, and the program closed through its window.

skip() { echo "SKIPPED: $*"; exit 77; }
fail() {
  echo "FAILED: $*"
  # What the screen showed when it went wrong.
  if [ -n "${DISPLAY:-}" ]; then
    import -display "$DISPLAY" -window root "$artifacts/$failed_shot" 2>/dev/null \
      && echo "screenshot: $artifacts/$failed_shot"
  fi
  exit 1
}

# Sets `wine`, `wineserver_cmd`, `tmp` and `pids` (killed at exit), makes the prefix when it
# does not exist yet, and skips where this Wine cannot start the probe at all (a 32-bit
# build where the kernel runs no 32-bit programs); the probe answers a bare call with its
# usage (status 2). `tools` are the commands the test needs besides Wine.
wine_window_setup() {
  local tool
  if [ -z "$wine_cmd" ]; then
    for tool in wine64 /usr/lib/wine/wine64 wine; do
      if command -v "$tool" >/dev/null 2>&1; then wine_cmd=$tool; break; fi
    done
  fi
  [ -n "$wine_cmd" ] || skip "Wine is not installed"
  for tool in Xvfb xdotool import "$@"; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
  done
  read -r -a wine <<<"$wine_cmd"
  wineserver_cmd=$(command -v wineserver || echo /usr/lib/wine/wineserver)

  mkdir -p "$prefix" "$artifacts" || fail "cannot create $prefix"
  export WINEPREFIX="$prefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,mountmgr.sys=d"
  unset DISPLAY WAYLAND_DISPLAY

  tmp=$(mktemp -d) || fail "mktemp"
  pids=()
  trap wine_window_cleanup EXIT

  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "${wine[@]}" wineboot -i >"$tmp/wineboot.log" 2>&1 || { cat "$tmp/wineboot.log"; fail "wineboot -i"; }
    "$wineserver_cmd" -w
  fi
  "${wine[@]}" "$probe" >/dev/null 2>&1
  [ $? -eq 2 ] || skip "this Wine cannot run $(basename "$probe") here"
}

wine_window_cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  WINEPREFIX="$WINEPREFIX" "$wineserver_cmd" -k 2>/dev/null
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$tmp"
}

# The fonts Wine ships (package fonts-wine) for the captions and frame glyphs Wine draws itself
# without a window manager.
wine_window_fonts() {
  local font
  for font in marlett.ttf tahoma.ttf tahomabd.ttf; do
    if [ -f "/usr/share/wine/fonts/$font" ] && [ ! -f "$WINEPREFIX/drive_c/windows/Fonts/$font" ]; then
      cp "/usr/share/wine/fonts/$font" "$WINEPREFIX/drive_c/windows/Fonts/"
    fi
  done
}

# An X server of our own, WIDTHxHEIGHT, on a display number it picks itself; sets `display`
# and DISPLAY.
wine_window_xvfb() {
  local i
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset 3>"$tmp/display" \
    >"$tmp/xvfb.log" 2>&1 &
  pids+=($!)
  for i in $(seq 200); do
    grep -q . "$tmp/display" 2>/dev/null && break
    sleep 0.1
  done
  display=":$(head -1 "$tmp/display" 2>/dev/null)"
  [ "$display" != ":" ] || { cat "$tmp/xvfb.log"; fail "Xvfb did not start"; }
  export DISPLAY=$display
}

# Starts `exe` and waits for its window `title`; sets `app` (its pid) and `found` (where the
# probe saw the window).
wine_window_start() {
  local i
  "${wine[@]}" "$exe" >"$tmp/quorvane.log" 2>&1 &
  app=$!
  pids+=($app)
  found=""
  for i in $(seq 300); do
    found=$("${wine[@]}" "$probe" window "$title" 2>/dev/null) && break
    kill -0 "$app" 2>/dev/null || { cat "$tmp/quorvane.log"; fail "quorvane.exe ended early"; }
    sleep 0.2
  done
  [ -n "$found" ] || fail "no window \"$title\" appeared"
}

# Closes the window `title`; the program must end, with status 0.
wine_window_close() {
  local i status
  "${wine[@]}" "$probe" close "$title"
  for i in $(seq 150); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.2
  done
  kill -0 "$app" 2>/dev/null && fail "quorvane.exe did not end after its window was closed"
  wait "$app"
  status=$?
  [ $status -eq 0 ] || { cat "$tmp/quorvane.log"; fail "quorvane.exe ended with status $status"; }
}
