#!/usr/bin/env bash
# Checks a built Velmora package: its file list, its control fields, the desktop entry, lintian
# (no errors), and the packaged programs running from an extracted tree, the window in the
# installed layout (a read-only program folder) keeping its configuration in ~/.config/velmora.
# Usage: scripts/check-package.sh [PACKAGE.deb]   (default: the one in build/package/)
set -euo pipefail
cd "$(dirname "$0")/.."
deb=${1:-$(ls build/package/velmora_*.deb | head -n 1)}
failures=0
fail() {
  echo "package check failed: $*" >&2
  failures=$((failures + 1))
}

echo "== Package $deb"
# The paths (a symbolic link is listed as "path -> target").
contents=$(dpkg-deb --contents "$deb" | awk '{ print ($(NF - 1) == "->") ? $(NF - 2) : $NF }')
expected=(
  ./usr/bin/velmora ./usr/bin/velmora-cli ./usr/bin/velmora-sim ./usr/bin/velmora-web
  ./usr/share/man/man1/velmora-web.1.gz ./lib/systemd/system/velmora-web.service
  ./usr/share/velmora/web/index.html ./usr/share/velmora/web/app.js ./usr/share/velmora/web/texts.js
  ./usr/share/velmora/web/app.css ./usr/share/velmora/web/uPlot.iife.min.js ./usr/share/velmora/web/uPlot.min.css
  ./usr/share/applications/velmora.desktop
  ./usr/share/icons/hicolor/scalable/apps/velmora.svg
  ./usr/share/man/man1/velmora.1.gz ./usr/share/man/man1/velmora-cli.1.gz ./usr/share/man/man1/velmora-sim.1.gz
  ./usr/share/doc/velmora/README.md ./usr/share/doc/velmora/copyright ./usr/share/doc/velmora/changelog.Debian.gz
  ./usr/share/doc/velmora/LICENSE ./usr/share/doc/velmora/docs/MQTT.md ./usr/share/doc/velmora/docs/HISTORY.md
  ./usr/share/doc/velmora/examples/99-velmora-com.rules
  ./lib/systemd/system/velmora-station.service
  ./etc/velmora/Velmora.ini
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/velmora.png")
done
for path in "${expected[@]}"; do
  grep -qxF "$path" <<<"$contents" || fail "$path is not in the package"
done

depends=$(dpkg-deb --field "$deb" Depends)
for library in libqt6widgets6 libmodbus5 libstdc++6 adduser qt6-qpa-plugins; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
[ "$(dpkg-deb --field "$deb" Version)" = "1.0-1" ] || fail "version is not 1.0-1"

work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
dpkg-deb --control "$deb" "$work/control"
grep -qxF /etc/velmora/Velmora.ini "$work/control/conffiles" || fail "the configuration is not a conffile"
for script in postinst prerm postrm; do
  sh -n "$work/control/$script" || fail "$script is not a valid shell script"
done
grep -q "try-restart velmora-station.service" "$work/control/postinst" || fail "postinst does not restart a running service"

echo "== Extracted tree"
dpkg-deb -x "$deb" "$work/root"
doc=$work/root/usr/share/doc/velmora

# The copyright file: machine-readable, GPL-3.0-or-later, with the note on QCustomPlot.
copyright=$doc/copyright
head -n 1 "$copyright" | grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "copyright is not in the machine-readable format"
grep -qx "License: GPL-3.0-or-later" "$copyright" || fail "copyright does not give GPL-3.0-or-later"
grep -q "QCustomPlot" "$copyright" || fail "copyright lacks the QCustomPlot note"
! grep -qi "all rights reserved\|proprietary" "$copyright" || fail "copyright still reserves all rights"
[ "$(readlink "$doc/LICENSE")" = "../../common-licenses/GPL-3" ] || fail "LICENSE does not lead to the GPL 3"

# Every relative link of the shipped README and documents leads to a file of the package.
while IFS= read -r md; do
  folder=$(dirname "$md")
  while IFS= read -r target; do
    target=${target%%#*}
    [ -n "$target" ] || continue
    case "$target" in
      http://* | https://* | mailto:*) continue ;;
    esac
    path=$folder/$target
    if [ -L "$path" ]; then
      link=$(readlink "$path")
      [ "$link" = "../../common-licenses/GPL-3" ] || [ -e "$(dirname "$path")/$link" ] ||
        fail "${md#"$doc"/} links ${target}, a broken link"
    elif [ ! -e "$path" ]; then
      fail "${md#"$doc"/} links ${target}, which the package does not have"
    fi
  done < <(grep -o '](\([^)]*\))' "$md" | sed 's/^](\(.*\))$/\1/')
done < <(find "$doc" -name '*.md')

# The service unit: sandboxed as far as a poller of serial ports and sockets can be.
unit=$work/root/lib/systemd/system/velmora-station.service
for setting in ProtectKernelTunables=yes ProtectKernelModules=yes ProtectKernelLogs=yes ProtectControlGroups=yes \
  "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6" LockPersonality=yes RestrictRealtime=yes \
  SystemCallFilter=@system-service UMask=0027 DevicePolicy=closed "DeviceAllow=char-ttyS rw" \
  "DeviceAllow=char-ttyUSB rw" "DeviceAllow=char-ttyACM rw" ProtectSystem=strict ReadWritePaths=/var/lib/velmora; do
  grep -qxF "$setting" "$unit" || fail "the service unit lacks $setting"
done
if command -v systemd-analyze >/dev/null; then
  exposure=$(systemd-analyze security --offline=yes "$unit" 2>/dev/null | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  echo "systemd-analyze security (offline): exposure ${exposure:-unknown}"
  if [ -n "$exposure" ] && awk "BEGIN { exit !($exposure > 2.5) }"; then
    fail "the service's exposure is $exposure (above 2.5)"
  fi
fi
# The plant view's service: disabled (postinst never enables it) and sandboxed like the station's.
web_unit=$work/root/lib/systemd/system/velmora-web.service
for setting in NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateDevices=yes PrivateTmp=yes \
  "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6" MemoryDenyWriteExecute=yes SystemCallFilter=@system-service \
  CapabilityBoundingSet= User=velmora; do
  grep -qxF "$setting" "$web_unit" || fail "the plant view's unit lacks $setting"
done
grep -q -- "--listen 127.0.0.1:" "$web_unit" || fail "the plant view's unit does not listen on loopback"
! grep -q "velmora-web" "$work/control/postinst" || fail "postinst must leave the plant view's service alone"
if command -v systemd-analyze >/dev/null; then
  exposure=$(systemd-analyze security --offline=yes "$web_unit" 2>/dev/null | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  echo "systemd-analyze security (offline), velmora-web: exposure ${exposure:-unknown}"
  if [ -n "$exposure" ] && awk "BEGIN { exit !($exposure > 2.5) }"; then
    fail "the plant view's exposure is $exposure (above 2.5)"
  fi
fi
"$work/root/usr/bin/velmora-web" --help | grep -q -- "--users" || fail "velmora-web --help failed"
[ "$("$work/root/usr/bin/velmora-web" --version)" = "velmora-web 1.0" ] || fail "velmora-web --version failed"
desktop-file-validate "$work/root/usr/share/applications/velmora.desktop" || fail "desktop entry not valid"
help=$("$work/root/usr/bin/velmora-cli" --help) || fail "velmora-cli --help failed"
grep -q "velmora-cli read " <<<"$help" || fail "velmora-cli --help does not list read"
grep -q -- "--lang zh_CN|en" <<<"$help" || fail "velmora-cli --help does not list --lang"
"$work/root/usr/bin/velmora-sim" --help | grep -q "Usage: velmora-sim" || fail "velmora-sim --help failed"
[ "$("$work/root/usr/bin/velmora-cli" --version | head -1)" = "velmora-cli 1.0" ] || fail "velmora-cli --version failed"
for command in check-config history ingest poll read; do
  grep -q "  velmora-cli $command " <<<"$help" || fail "velmora-cli --help does not list $command"
  for lang in zh_CN en; do
    "$work/root/usr/bin/velmora-cli" "$command" --help --lang "$lang" | grep -q "^  2  " ||
      fail "velmora-cli $command --help --lang $lang lists no exit status"
  done
done
# The window answers --help without a display.
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb LC_ALL=en_US.UTF-8 "$work/root/usr/bin/velmora" --help |
  grep -q "^usage: velmora" || fail "velmora --help needs a display"

# The window from a program folder it may not write, as installed: its configuration goes to
# $HOME/.config/velmora, created at start. The window runs until it is stopped.
chmod a-w "$work/root/usr/bin"
mkdir -p "$work/home"
HOME=$work/home XDG_CONFIG_HOME='' XDG_DATA_HOME='' QT_QPA_PLATFORM=offscreen LANG=en_US.UTF-8 \
  timeout 4 "$work/root/usr/bin/velmora" >/dev/null 2>&1 || true
[ -d "$work/home/.config/velmora" ] || fail "the installed window did not make ~/.config/velmora"
[ -d "$work/home/.local/share/velmora" ] || fail "the installed window did not make ~/.local/share/velmora"
[ ! -e "$work/root/usr/bin/Velmora.ini" ] || fail "the installed window wrote beside its executable"

# The installed velmora-cli on the installed program's configuration keeps its MQTT queue file
# with the history in the data folder, not in the configuration folder. The module and the
# broker are a closed loopback port: nothing answers, the messages stay queued.
cat >"$work/home/.config/velmora/Velmora.ini" <<'INI'
[App]
Format=2
[Device1]
Id=DEV001
Model=QX-16C-R1
Interface=Ethernet
Enabled=1
Slave=1
Interval=200
Ip=127.0.0.1
TcpPort=1
[Mqtt]
Enabled=1
Host=127.0.0.1
Port=1
INI
HOME=$work/home XDG_CONFIG_HOME='' XDG_DATA_HOME='' \
  "$work/root/usr/bin/velmora-cli" poll "$work/home/.config/velmora/Velmora.ini" --seconds 2 --record --publish \
  >/dev/null 2>&1 || fail "velmora-cli poll --record --publish failed in the installed layout"
[ -f "$work/home/.local/share/velmora/VelmoraOutbox.db" ] || fail "the installed program's queue file is not in its data folder"
[ -f "$work/home/.local/share/velmora/VelmoraHistory.db" ] || fail "the installed program's history is not in its data folder"
[ ! -e "$work/home/.config/velmora/VelmoraOutbox.db" ] || fail "the queue file went to the configuration folder"

echo "== lintian"
# Errors fail the check; warnings are listed for the reader.
if ! lintian --fail-on error --tag-display-limit 0 "$deb"; then
  fail "lintian reports errors"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
echo "Package checks passed."
