#!/usr/bin/env bash
# Installs every Debian package needed to build, test, run and demonstrate Velmora.
# Idempotent: when everything is present it only checks and returns.
# The tests start their own Mosquitto broker and PostgreSQL server (initdb/pg_ctl from
# /usr/lib/postgresql/*/bin, as the user postgres when run as root) on free loopback ports in
# temporary folders, so the system services these packages may start (ports 1883 and 5432) are
# neither used nor in the way; they are left as the system has them.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config git ccache
  qt6-base-dev qt6-qpa-plugins libgl-dev
  libmodbus-dev mbpoll
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev libfuzzer-14-dev
  fonts-wqy-microhei fonts-noto-cjk
  xvfb xauth imagemagick
  libsqlite3-dev sqlite3
  libmosquitto-dev mosquitto mosquitto-clients openssl
  libpq-dev postgresql postgresql-client
  libcli11-dev nlohmann-json3-dev
  libqt6opengl6-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools linguist-qt6
  dpkg-dev fakeroot file lintian desktop-file-utils librsvg2-bin
  libxlsxwriter-dev poppler-utils
  libcurl4-openssl-dev libssl-dev qt6-multimedia-dev python3-aiosmtpd
  g++-mingw-w64-x86-64-posix wine64 tcl zip unzip
  libqcustomplot-dev libsodium-dev libcpp-httplib-dev msitools qt6-translations-l10n libz-mingw-w64-dev
  wixl autoconf automake libtool
  chromium nodejs
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
