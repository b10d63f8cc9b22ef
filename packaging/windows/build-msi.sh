#!/usr/bin/env bash
# Builds the MSI from a portable Windows folder:
#   packaging/windows/build-msi.sh FOLDER OUT.msi VERSION
# Every file of FOLDER goes under Program Files\Velmora (files.wxs, generated here with
# wixl-heat); velmora.wxs adds the Start-menu entries, the upgrade rule and the uninstall entry.
# VERSION has up to four numbers (the installer compares the first three).
set -euo pipefail
folder=$(cd "$1" && pwd)
out=$2
version=$3
here=$(cd "$(dirname "$0")" && pwd)
command -v wixl >/dev/null || { echo "build-msi: wixl is missing (scripts/install-deps.sh)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# wixl takes sources relative to the .wxs files: everything is gathered in the work folder.
ln -s "$folder" "$work/files"
cp "$here/velmora.wxs" "$here/velmora.ico" "$work/"
# The file list in a fixed order, so the same folder gives the same components.
(cd "$work" && find -L files -type f | LC_ALL=C sort |
  wixl-heat --prefix files/ --directory-ref INSTALLDIR --component-group ProgramFiles --var var.SourceDir \
    --win64 >files.wxs)
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
(cd "$work" && wixl --arch x64 -D Win64=yes -D SourceDir=files -D Version="$version" -D IconFile=velmora.ico \
  -o "$out" velmora.wxs files.wxs)
# wixl leaves the database without a code page and drops text outside ASCII: the database gets
# code page 936 (Windows Installer turns its strings into Unicode by it, on any system) and the
# Chinese texts are written through an SQL update, which converts them.
printf '\r\n\r\n936\t_ForceCodepage\r\n' >"$work/_ForceCodepage.idt"
msibuild "$out" -i "$work/_ForceCodepage.idt"
name_zh="澜衡采集模块监测系统"
msibuild "$out" -q "UPDATE Shortcut SET Name='$name_zh', Description='$name_zh' WHERE Shortcut='ShortcutChinese'"
shortcuts=$(msiinfo export "$out" Shortcut)
grep -q "$name_zh" <<<"$shortcuts" || { echo "build-msi: the Chinese Start-menu entry is missing" >&2; exit 1; }
