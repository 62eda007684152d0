#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that the program, its
# desktop entry, icon, AppStream metainfo and manual page land where desktops
# and man look for them, and that the installed files pass their validators.
# usage: check_install.sh CMAKE BUILD_DIR BINDIR DATADIR MANDIR APP_ID VERSION
#                         DESKTOP_FILE_VALIDATE APPSTREAMCLI MAN LEXGROG
set -euo pipefail
cmake=$1 build=$2 bindir=$3 datadir=$4 mandir=$5 appid=$6 version=$7 dfv=$8 ascli=$9
man=${10} lexgrog=${11}

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
unset DESTDIR
"$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || {
  cat "$prefix.log" >&2; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"

program=$prefix/$bindir/vellumo
desktop=$prefix/$datadir/applications/$appid.desktop
icon=$prefix/$datadir/icons/hicolor/scalable/apps/$appid.svg
metainfo=$prefix/$datadir/metainfo/$appid.metainfo.xml
manpage=$prefix/$mandir/man1/vellumo.1
manpage_ru=$prefix/$mandir/ru/man1/vellumo.1

failed=0
fail() { echo "$*" >&2; failed=1; }
[[ -f $program && -x $program ]] || fail "not installed, or not executable: $bindir/vellumo"
for file in "$desktop" "$icon" "$metainfo" "$manpage" "$manpage_ru"; do
  [[ -f $file ]] || fail "not installed: ${file#"$prefix"/}"
done
((failed)) && { echo "installed:" >&2; (cd "$prefix" && find . -type f) >&2; exit 1; }

"$dfv" "$desktop" || fail "desktop-file-validate rejects the installed desktop file"
"$ascli" validate --no-net "$metainfo" || fail "appstreamcli rejects the installed metainfo"
# man formats the page as lintian does; any warning of groff is a fault. lexgrog
# must find the NAME line that apropos and whatis index.
for page in "$manpage" "$manpage_ru"; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    "$man" --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
    fail "man cannot format the manual page ${page#"$prefix"/}"
  [[ -z $warnings ]] || fail "man warns about the manual page ${page#"$prefix"/}: $warnings"
  "$lexgrog" "$page" | grep -q '"vellumo - ' || fail "lexgrog finds no NAME line in ${page#"$prefix"/}"
done
# The pieces must name each other: the launcher starts the installed binary and
# shows the installed icon; the metainfo launches the installed desktop file
# and records this version as its newest release.
# "Open with" from a file manager passes one file, the window's argument.
grep -qx "Exec=vellumo %f" "$desktop" || fail "the desktop file does not start vellumo with a file"
grep -qx "MimeType=text/plain;text/html;" "$desktop" || fail "the desktop file does not open text and HTML files"
grep -qx "Icon=$appid" "$desktop" || fail "the desktop file does not name the icon $appid"
grep -q "<id>$appid</id>" "$metainfo" || fail "the metainfo's id is not $appid"
grep -q "<launchable type=\"desktop-id\">$appid.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $appid.desktop"
newest=$(grep -o -m1 '<release version="[^"]*"' "$metainfo" | cut -d'"' -f2)
[[ $newest == "$version" ]] || fail "the metainfo's newest release is '$newest', the program is $version"
grep -q '<svg[ >]' "$icon" || fail "the installed icon is not an SVG"

((failed)) && exit 1
echo "installed and valid: $bindir/vellumo, $appid.desktop, $appid.svg, $appid.metainfo.xml, man1/vellumo.1, ru/man1/vellumo.1"
