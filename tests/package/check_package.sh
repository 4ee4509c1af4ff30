#!/usr/bin/env bash
# Builds the Debian package from a build tree, unpacks it and checks what an installation gets:
# the files and nothing else, the programs finding their library through their RUNPATH, the
# desktop entry, the icon, the user unit without a password in it, and the unpacked
# plenk-server answering POST /info with a password taken from its environment.
# Usage: check_package.sh BUILD_DIR SCRATCH_PARENT VERSION
set -euo pipefail
build=$1
version=$3
scratch=$(mktemp -d "$2/run.XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill -KILL "$server_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "package: $*" >&2; exit 1; }
# The programs must find libapp.so by themselves, as on a machine that installed the package.
unset LD_LIBRARY_PATH

# Two settings for speed on a sanitizer build, whose library is several times a release one's
# size and exports every symbol: zstd instead of xz, and no dpkg-shlibdeps (half a minute of
# reading those symbols; `make package` runs it, and plenk-server starting below shows that
# the libraries resolve). Everything else is the package as `make package` builds it.
cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" \
  -D CPACK_DEBIAN_COMPRESSION_TYPE=zstd -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF \
  >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb="$scratch/out/plenk_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $(basename "$deb") in: $(ls "$scratch/out")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = plenk ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version)"
depends=$(field Depends)
# The package names of Depends, one a line, without versions or alternatives.
names=$(tr ',|' '\n\n' <<<"$depends" | awk 'NF { print $1 }')
for needed in qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-dialogs qml6-module-qtquick-layouts; do
  grep -qx "$needed" <<<"$names" || fail "Depends lacks $needed: $depends"
done

root="$scratch/root"
dpkg-deb -x "$deb" "$root"

# Exactly these files: nothing from the tests, the benchmarks or the libraries' own install rules.
expected="usr/bin/plenk
usr/bin/plenk-server
usr/lib/plenk/libapp.so
usr/lib/systemd/user/plenk-server.service
usr/share/applications/plenk.desktop
usr/share/doc/plenk/README.md
usr/share/doc/plenk/server.env.example"
for side in 16 24 32 48 64 128 256; do
  expected+=$'\n'"usr/share/icons/hicolor/${side}x${side}/apps/plenk.png"
done
expected+=$'\n'"usr/share/icons/hicolor/scalable/apps/plenk.svg"
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
diff <(LC_ALL=C sort <<<"$expected") <(echo "$actual") >&2 || fail "the package's files differ from the list above"

for program in plenk plenk-server; do
  [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program is not executable"
  runpath=$(readelf -d "$root/usr/bin/$program" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  [ "$runpath" = '$ORIGIN/../lib/plenk' ] || fail "$program's RUNPATH is '$runpath'"
done
# A PNG's width and height are the big-endian words at bytes 16 and 20 of its header.
for image in "$root"/usr/share/icons/hicolor/*x*/apps/plenk.png; do
  side=$(basename "$(dirname "$(dirname "$image")")")
  [ "$(head -c 8 "$image" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$image is not a PNG"
  width=$((16#$(od -An -tx1 -j16 -N4 "$image" | tr -d ' \n')))
  height=$((16#$(od -An -tx1 -j20 -N4 "$image" | tr -d ' \n')))
  [ "${width}x${height}" = "$side" ] || fail "$image is ${width}x${height}, not $side"
done
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/plenk.svg" || fail "plenk.svg is not an SVG"

desktop="$root/usr/share/applications/plenk.desktop"
desktop-file-validate "$desktop" || fail "plenk.desktop does not validate"
grep -qx 'Exec=plenk' "$desktop" || fail "plenk.desktop does not start plenk"
grep -qx 'Icon=plenk' "$desktop" || fail "plenk.desktop does not name the plenk icon"
grep -qx 'Name=Orvane待办' "$desktop" || fail "plenk.desktop lacks its name"
grep -qx 'Name\[en\]=Orvane To-do' "$desktop" || fail "plenk.desktop lacks its English name"

unit="$root/usr/lib/systemd/user/plenk-server.service"
grep -qx 'ExecStart=/usr/bin/plenk-server --data-dir ${PLENK_DATA_DIR}' "$unit" || fail "unexpected ExecStart in the unit"
grep -qx 'EnvironmentFile=%h/.config/plenk/server.env' "$unit" || fail "the unit does not read the user's server.env"
! grep -v '^#' "$unit" | grep -q 'PLENK_SERVER_PASSWORD\|--password' || fail "the unit carries a password"
# systemd's own reading of the unit, with the program at its unpacked place.
if command -v systemd-analyze >/dev/null 2>&1; then
  mkdir -p "$scratch/unit" "$scratch/runtime"
  chmod 700 "$scratch/runtime"
  sed "s|^ExecStart=/usr/bin/plenk-server|ExecStart=$root/usr/bin/plenk-server|" "$unit" >"$scratch/unit/plenk-server.service"
  XDG_RUNTIME_DIR="$scratch/runtime" systemd-analyze verify --user "$scratch/unit/plenk-server.service" ||
    fail "systemd-analyze does not accept the unit"
fi
! grep -q '^PLENK_SERVER_PASSWORD=' "$root/usr/share/doc/plenk/server.env.example" ||
  fail "the example server.env sets a password (or turns it off) when copied unedited"

# The unpacked server on a scratch data directory, a port the OS picks, a password from the environment.
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
coproc SERVER {
  PLENK_SERVER_PASSWORD=$password XDG_CONFIG_HOME="$scratch/config" QT_QPA_PLATFORM=offscreen \
    exec "$root/usr/bin/plenk-server" --data-dir "$scratch/data" --port 0 2>&1
}
server_pid=$SERVER_PID
# Bash closes the coprocess's descriptors once it has ended; this copy stays for its last lines.
exec {server_out}<&"${SERVER[0]}"
output=""
port=""
while IFS= read -r -t 60 line <&"$server_out"; do
  output+="$line"$'\n'
  if [[ "$line" =~ ^listening\ on\ ([0-9]+)$ ]]; then port=${BASH_REMATCH[1]}; break; fi
done
[ -n "$port" ] || fail "plenk-server did not start: $output"
[[ "$output" != *"no password"* ]] || fail "plenk-server served without the password from its environment"
[[ "$output" != *"$password"* ]] || fail "plenk-server printed its password"
grep -qF "$root/usr/lib/plenk/libapp.so" "/proc/$server_pid/maps" ||
  fail "plenk-server did not load the package's libapp.so"
answer=$(curl -sS --max-time 10 -X POST "http://127.0.0.1:$port/info")
[[ "$answer" == "plenk "* ]] || fail "POST /info answered '$answer'"

kill -TERM "$server_pid"
cat <&"$server_out" >"$scratch/server.tail" || true
status=0
wait "$server_pid" || status=$?
server_pid=
[ "$status" -eq 0 ] || fail "plenk-server ended with $status after SIGTERM: $output$(cat "$scratch/server.tail")"
echo "package: $(basename "$deb") ($(du -h "$deb" | cut -f1)) checked; its plenk-server answered on port $port"
