#!/usr/bin/env bash
# What plenk-server costs a small machine: the size of the files it loads from the build (the
# program and the project's libraries, as built and stripped as the package installs them), the
# Qt libraries it loads, the time from exec to "listening on", and its resident memory once idle.
# Five starts on a fresh data directory each; the median is printed.
# Usage: bench/server_footprint.sh [build dir, default build/release]
set -euo pipefail

BUILD=${1:-build/release}
PROGRAM=$BUILD/server/plenk-server
[ -x "$PROGRAM" ] || { echo "server_footprint: build $PROGRAM first (make build)"; exit 1; }
WORK=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

starts=()
rss=()
for run in 1 2 3 4 5; do
  coproc SERVER {
    PLENK_SERVER_PASSWORD=footprint-$run XDG_CONFIG_HOME="$WORK/config" \
      exec "$PROGRAM" --data-dir "$WORK/data-$run" --port 0 2>&1
  }
  pid=$SERVER_PID
  begun=$(date +%s%N)
  while IFS= read -r -t 60 line <&"${SERVER[0]}"; do
    [[ "$line" =~ ^listening\ on ]] && break
  done
  starts+=($(( ($(date +%s%N) - begun) / 1000000 )))
  sleep 2 # idle: the start's own timers have run
  rss+=($(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status"))
  if [ "$run" = 1 ]; then
    files=$(awk '$6 ~ /^\// { print $6 }' "/proc/$pid/maps" | sort -u)
    own=$(grep -F "$(cd "$BUILD" && pwd)" <<<"$files" || true)
    qt=$(grep -oE 'libQt6[A-Za-z]+' <<<"$files" | sort -u | tr '\n' ' ')
  fi
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
done

bytes=0
stripped=0
for file in $own; do
  bytes=$((bytes + $(stat -c %s "$file")))
  strip -o "$WORK/stripped" "$file"
  stripped=$((stripped + $(stat -c %s "$WORK/stripped")))
done
printf 'plenk-server footprint (%s, load %s)\n' "$BUILD" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '  project files loaded: %d (%.1f MB as built, %.1f MB stripped)\n' \
  "$(wc -w <<<"$own")" "$(bc -l <<<"$bytes / 1000000")" "$(bc -l <<<"$stripped / 1000000")"
printf '  Qt libraries loaded:  %s\n' "$qt"
printf '  start to listening:   %s ms (median of 5: %s)\n' "$(printf '%s\n' "${starts[@]}" | median)" "${starts[*]}"
printf '  idle resident memory: %s KiB (median of 5: %s)\n' "$(printf '%s\n' "${rss[@]}" | median)" "${rss[*]}"
