#!/usr/bin/env bash
# Starts the desktop app the way a screen reader meets it (an X server, a session bus and the
# accessibility bus, Qt's bridge on) and reads its accessibility tree with check_tree.py.
# Usage: run.sh <plenk executable> [language]
set -euo pipefail
app=$1
language=${2:-zh}
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -z "${PLENK_A11Y_INNER:-}" ]; then
  exec env PLENK_A11Y_INNER=1 dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: the first free number from 90.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
pids+=($!)

mkdir -p "$work/home" "$work/config" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
if [ "$language" = en ]; then export LC_ALL=en_US.UTF-8; else export LC_ALL=zh_CN.UTF-8; fi
"$app" >"$work/app.log" 2>&1 &
pids+=($!)

status=0
/usr/bin/python3 "$here/check_tree.py" "$language" || status=$?
if [ "$status" -ne 0 ]; then
  echo "--- the app's log"
  tail -n 40 "$work/app.log"
fi
exit "$status"
