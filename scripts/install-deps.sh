#!/usr/bin/env bash
# Installs every Debian package that plenk's build, app, tests, screenshots and Debian package
# need; with --fuzz also clang and its fuzzer runtime for `make fuzz`.
# Idempotent: prints nothing and touches nothing when everything is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-websockets-dev qt6-multimedia-dev qt6-svg-dev qt6-tools-dev qt6-tools-dev-tools
  libqt6opengl6-dev libqt6sql6-sqlite
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qtquick-dialogs qml6-module-qtquick-shapes qml6-module-qtmultimedia
  qml6-module-qttest qml6-module-qtqml-models qml6-module-qt-labs-platform
  qml6-module-qtquick-effects qml6-module-qt5compat-graphicaleffects qml6-module-qt-labs-folderlistmodel
  qt6-qpa-plugins qt6-wayland qt6-translations-l10n
  qcoro-qt6-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libsqlite3-dev sqlite3 libssl-dev openssl libsodium-dev libzip-dev zip unzip libical-dev python3-icalendar
  libboost-dev nlohmann-json3-dev libbenchmark-dev wrk
  fonts-noto-cjk fonts-noto-core xvfb xauth
  dpkg-dev file desktop-file-utils curl
  chromium
)
if [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=(clang libclang-rt-14-dev)
fi

# The browser client builds with Node.js and npm; a machine that has them (from any source) keeps them.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # Some names exist only on newer releases; skip a package apt does not know.
    if apt-cache show "$p" >/dev/null 2>&1; then
      missing+=("$p")
    fi
  fi
done

check_node() {
  command -v node >/dev/null 2>&1 || return 0
  local major
  major=$(node -p 'process.versions.node.split(".")[0]')
  if [ "$major" -lt 20 ]; then
    echo "install-deps: the browser client's build tools need Node.js 20 or newer; this machine has $(node --version)." >&2
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  check_node
  exit 0
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
check_node
