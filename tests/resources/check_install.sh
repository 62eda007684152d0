#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that the program, its
# desktop entry, icon and AppStream metainfo land where desktops look for them,
# and that the installed files pass their validators.
# usage: check_install.sh CMAKE BUILD_DIR BINDIR DATADIR APP_ID VERSION
#                         DESKTOP_FILE_VALIDATE APPSTREAMCLI
set -euo pipefail
cmake=$1 build=$2 bindir=$3 datadir=$4 appid=$5 version=$6 dfv=$7 ascli=$8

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

failed=0
fail() { echo "$*" >&2; failed=1; }
[[ -f $program && -x $program ]] || fail "not installed, or not executable: $bindir/vellumo"
for file in "$desktop" "$icon" "$metainfo"; do
  [[ -f $file ]] || fail "not installed: ${file#"$prefix"/}"
done
((failed)) && { echo "installed:" >&2; (cd "$prefix" && find . -type f) >&2; exit 1; }

"$dfv" "$desktop" || fail "desktop-file-validate rejects the installed desktop file"
"$ascli" validate --no-net "$metainfo" || fail "appstreamcli rejects the installed metainfo"

# The pieces must name each other: the launcher starts the installed binary and
# shows the installed icon; the metainfo launches the installed desktop file
# and records this version as its newest release.
grep -qx "Exec=vellumo" "$desktop" || fail "the desktop file does not start vellumo"
grep -qx "Icon=$appid" "$desktop" || fail "the desktop file does not name the icon $appid"
grep -q "<id>$appid</id>" "$metainfo" || fail "the metainfo's id is not $appid"
grep -q "<launchable type=\"desktop-id\">$appid.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $appid.desktop"
newest=$(grep -o -m1 '<release version="[^"]*"' "$metainfo" | cut -d'"' -f2)
[[ $newest == "$version" ]] || fail "the metainfo's newest release is '$newest', the program is $version"
grep -q '<svg[ >]' "$icon" || fail "the installed icon is not an SVG"

((failed)) && exit 1
echo "installed and valid: $bindir/vellumo, $appid.desktop, $appid.svg, $appid.metainfo.xml"
