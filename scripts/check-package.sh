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
contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
expected=(
  ./usr/bin/velmora ./usr/bin/velmora-cli ./usr/bin/velmora-sim
  ./usr/share/applications/velmora.desktop
  ./usr/share/icons/hicolor/scalable/apps/velmora.svg
  ./usr/share/man/man1/velmora.1.gz ./usr/share/man/man1/velmora-cli.1.gz ./usr/share/man/man1/velmora-sim.1.gz
  ./usr/share/doc/velmora/README.md ./usr/share/doc/velmora/copyright ./usr/share/doc/velmora/changelog.Debian.gz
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

echo "== Extracted tree"
dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/velmora.desktop" || fail "desktop entry not valid"
help=$("$work/root/usr/bin/velmora-cli" --help) || fail "velmora-cli --help failed"
grep -q "velmora-cli read " <<<"$help" || fail "velmora-cli --help does not list read"
grep -q -- "--lang zh_CN|en" <<<"$help" || fail "velmora-cli --help does not list --lang"
"$work/root/usr/bin/velmora-sim" --help | grep -q "Usage: velmora-sim" || fail "velmora-sim --help failed"

# The window from a program folder it may not write, as installed: its configuration goes to
# $HOME/.config/velmora, created at start. The window runs until it is stopped.
chmod a-w "$work/root/usr/bin"
mkdir -p "$work/home"
HOME=$work/home XDG_CONFIG_HOME='' XDG_DATA_HOME='' QT_QPA_PLATFORM=offscreen LANG=en_US.UTF-8 \
  timeout 4 "$work/root/usr/bin/velmora" >/dev/null 2>&1 || true
[ -d "$work/home/.config/velmora" ] || fail "the installed window did not make ~/.config/velmora"
[ -d "$work/home/.local/share/velmora" ] || fail "the installed window did not make ~/.local/share/velmora"
[ ! -e "$work/root/usr/bin/Velmora.ini" ] || fail "the installed window wrote beside its executable"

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
