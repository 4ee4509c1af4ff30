#!/usr/bin/env bash
# Builds the two Debian packages from a build tree, unpacks each into a fresh root and checks
# what an installation gets: the files and nothing else, plenk-server's package without any
# interface library (Qt Gui, QML, Quick, Multimedia, Svg, OpenGL), the programs finding their
# libraries through their RUNPATH, the desktop entry, the icon, the user unit without a password
# in it, and plenk-server, unpacked from its own package alone, answering POST /info with a
# password taken from its environment.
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
# The programs must find their libraries by themselves, as on a machine that installed the packages.
unset LD_LIBRARY_PATH

# Two settings for speed on a sanitizer build, whose libraries are several times a release one's
# size and export every symbol: zstd instead of xz, and no dpkg-shlibdeps (half a minute of
# reading those symbols; `make package` runs it, and plenk-server starting below shows that
# the libraries resolve). Everything else is the packages as `make package` builds them.
cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" \
  -D CPACK_DEBIAN_COMPRESSION_TYPE=zstd -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF \
  >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
server_deb="$scratch/out/plenk-server_${version}_${arch}.deb"
desktop_deb="$scratch/out/plenk_${version}_${arch}.deb"
for deb in "$server_deb" "$desktop_deb"; do
  [ -f "$deb" ] || fail "no $(basename "$deb") in: $(ls "$scratch/out")"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$(basename "$deb"): version $(dpkg-deb -f "$deb" Version)"
done
[ "$(dpkg-deb -f "$server_deb" Package)" = plenk-server ] || fail "package name $(dpkg-deb -f "$server_deb" Package)"
[ "$(dpkg-deb -f "$desktop_deb" Package)" = plenk ] || fail "package name $(dpkg-deb -f "$desktop_deb" Package)"
depends=$(dpkg-deb -f "$desktop_deb" Depends)
# The package names of Depends, one a line, without versions or alternatives.
names=$(tr ',|' '\n\n' <<<"$depends" | awk 'NF { print $1 }')
for needed in plenk-server qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-dialogs qml6-module-qtquick-layouts; do
  grep -qx "$needed" <<<"$names" || fail "plenk's Depends lacks $needed: $depends"
done
grep -qF "plenk-server (= $version)" <<<"$depends" || fail "plenk does not depend on plenk-server $version: $depends"
! dpkg-deb -f "$server_deb" Depends | grep -qi 'qml\|quick' || fail "plenk-server depends on an interface package"

# Exactly these files in each: nothing from the tests, the benchmarks or the libraries' own
# install rules.
expect_files() { # ROOT DEB EXPECTED
  local actual
  actual=$(cd "$1" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
  diff <(LC_ALL=C sort <<<"$3") <(echo "$actual") >&2 || fail "the files of $(basename "$2") differ from the list above"
}
server_root="$scratch/server-root"
dpkg-deb -x "$server_deb" "$server_root"
expected="usr/bin/plenk-server
usr/lib/systemd/user/plenk-server.service
usr/share/doc/plenk-server/README.md
usr/share/doc/plenk-server/server.env.example"
for layer in core protocol store remote domain attachments data server composition; do
  expected+=$'\n'"usr/lib/plenk/libplenk_$layer.so"
done
expect_files "$server_root" "$server_deb" "$expected"

desktop_root="$scratch/desktop-root"
dpkg-deb -x "$desktop_deb" "$desktop_root"
expected="usr/bin/plenk
usr/lib/plenk/libplenk_ui.so
usr/lib/plenk/libplenk_shell.so
usr/share/applications/plenk.desktop
usr/share/doc/plenk/README.md"
for side in 16 24 32 48 64 128 256; do
  expected+=$'\n'"usr/share/icons/hicolor/${side}x${side}/apps/plenk.png"
done
expected+=$'\n'"usr/share/icons/hicolor/scalable/apps/plenk.svg"
expect_files "$desktop_root" "$desktop_deb" "$expected"

for program in "$server_root/usr/bin/plenk-server" "$desktop_root/usr/bin/plenk"; do
  [ -x "$program" ] || fail "$program is not executable"
  runpath=$(readelf -d "$program" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  [ "$runpath" = '$ORIGIN/../lib/plenk' ] || fail "$(basename "$program")'s RUNPATH is '$runpath'"
done
# A home server installs no interface stack: no file of plenk-server's package links one.
for file in "$server_root"/usr/bin/plenk-server "$server_root"/usr/lib/plenk/*.so; do
  interface=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
    grep -E '^lib(Qt6(Gui|Qml|Quick|QuickControls2|Multimedia|Svg|OpenGL)|GL|EGL|OpenGL)[.]' || true)
  [ -z "$interface" ] || fail "$(basename "$file") links $interface"
done
root="$desktop_root"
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

unit="$server_root/usr/lib/systemd/user/plenk-server.service"
grep -qx 'ExecStart=/usr/bin/plenk-server --data-dir ${PLENK_DATA_DIR}' "$unit" || fail "unexpected ExecStart in the unit"
grep -qx 'EnvironmentFile=%h/.config/plenk/server.env' "$unit" || fail "the unit does not read the user's server.env"
! grep -v '^#' "$unit" | grep -q 'PLENK_SERVER_PASSWORD\|--password' || fail "the unit carries a password"
# systemd's own reading of the unit, with the program at its unpacked place.
if command -v systemd-analyze >/dev/null 2>&1; then
  mkdir -p "$scratch/unit" "$scratch/runtime"
  chmod 700 "$scratch/runtime"
  sed "s|^ExecStart=/usr/bin/plenk-server|ExecStart=$server_root/usr/bin/plenk-server|" "$unit" >"$scratch/unit/plenk-server.service"
  XDG_RUNTIME_DIR="$scratch/runtime" systemd-analyze verify --user "$scratch/unit/plenk-server.service" ||
    fail "systemd-analyze does not accept the unit"
fi
! grep -q '^PLENK_SERVER_PASSWORD=' "$server_root/usr/share/doc/plenk-server/server.env.example" ||
  fail "the example server.env sets a password (or turns it off) when copied unedited"

# The server unpacked from its own package alone, on a scratch data directory, a port the OS picks, a password from the environment.
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
coproc SERVER {
  PLENK_SERVER_PASSWORD=$password XDG_CONFIG_HOME="$scratch/config" QT_QPA_PLATFORM=offscreen \
    exec "$server_root/usr/bin/plenk-server" --data-dir "$scratch/data" --port 0 2>&1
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
grep -qF "$server_root/usr/lib/plenk/libplenk_server.so" "/proc/$server_pid/maps" ||
  fail "plenk-server did not load its package's libplenk_server.so"
! grep -qE 'libQt6(Gui|Qml|Quick)' "/proc/$server_pid/maps" || fail "plenk-server loaded an interface library"
answer=$(curl -sS --max-time 10 -X POST "http://127.0.0.1:$port/info")
[[ "$answer" == "plenk "* ]] || fail "POST /info answered '$answer'"

kill -TERM "$server_pid"
cat <&"$server_out" >"$scratch/server.tail" || true
status=0
wait "$server_pid" || status=$?
server_pid=
[ "$status" -eq 0 ] || fail "plenk-server ended with $status after SIGTERM: $output$(cat "$scratch/server.tail")"
echo "package: $(basename "$server_deb") ($(du -h "$server_deb" | cut -f1)) and $(basename "$desktop_deb") ($(du -h "$desktop_deb" | cut -f1)) checked; plenk-server answered on port $port"
