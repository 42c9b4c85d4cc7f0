#!/usr/bin/env bash
# read_through_atspi.sh SKOTULA WORKDIR
# Starts the program on a private X server and accessibility bus with a
# picture on its command line and reads it with read_through_atspi.py.
# Exits 77 (skipped) when the X server, D-Bus or AT-SPI pieces are missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
launcher=/usr/libexec/at-spi-bus-launcher
# A private bus only, never the desktop session's own.
unset AT_SPI_BUS_ADDRESS

# Inside the private X server and D-Bus session: the accessibility bus first,
# then the program, then the reader.
if [ "${1:-}" = --session ]; then
  program=$2
  work=$3
  "$launcher" --launch-immediately &
  bus=$!
  # Of several pictures on the command line, the first is opened; settings
  # of its own, so the user's remembered zoom and place play no part.
  XDG_CONFIG_HOME="$work/config" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$program" "$work/two halves.bmp" "$work/second.bmp" &
  app=$!
  status=0
  /usr/bin/python3 "$here/read_through_atspi.py" "$work/two halves.bmp" || status=$?
  kill "$app" "$bus" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  exit $status
fi

program=$1
work=$2
if ! command -v Xvfb >/dev/null || ! command -v dbus-run-session >/dev/null || [ ! -x "$launcher" ] \
   || ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
  echo "SKIPPED: needs xvfb, dbus, at-spi2-core and python3-pyatspi"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work"
# Two copies of a 60 x 40 picture, its left half black: a 24-bit BMP written
# byte by byte.
/usr/bin/python3 - "$work/two halves.bmp" "$work/second.bmp" <<'PY'
import struct, sys
width, height = 60, 40
row = b"".join(b"\0\0\0" if x < width // 2 else b"\xff\xff\xff" for x in range(width))
pixels = row * height
header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
for path in sys.argv[1:]:
    open(path, "wb").write(header + info + pixels)
PY

# The X server picks a free display itself and says which once it accepts
# connections (xvfb-run -a guesses from lock files, which races with another
# server starting or stopping at the same time).
run_once() {
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  server=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  if [ ! -s "$work/display" ]; then
    echo "Xvfb did not start"
    kill "$server" 2>/dev/null; wait "$server" 2>/dev/null
    return 1
  fi
  local status=0
  DISPLAY=":$(head -n1 "$work/display")" dbus-run-session -- "$here/read_through_atspi.sh" --session "$program" \
    "$work" >"$work/output" 2>&1 || status=$?
  kill "$server" 2>/dev/null; wait "$server" 2>/dev/null
  return $status
}

# A loaded machine now and then refuses the program its first connection to
# a fresh X server; that says nothing of the program, so it gets another go.
status=0
for attempt in 1 2 3; do
  status=0
  run_once || status=$?
  grep -q "could not connect to display" "$work/output" 2>/dev/null || break
  echo "attempt $attempt: the X server refused the program's connection; starting another"
done
grep -v -e 'Failed to set fd limit' -e 'XDG_RUNTIME_DIR' -e 'dbus-daemon\[' -e 'SpiRegistry daemon' "$work/output" || true
exit $status
