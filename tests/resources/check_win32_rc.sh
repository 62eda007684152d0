#!/usr/bin/env bash
# Compiles resources/vellumo.rc with Debian's MinGW windres, decompiles the
# binary .res again and checks the version record and the main icon in it.
# usage: check_win32_rc.sh WINDRES CPP RC INCLUDE_DIR VERSION WORK_DIR
set -euo pipefail
windres=$1 cpp=$2 rc=$3 include=$4 version=$5 work=$6

mkdir -p "$work"
res=$work/vellumo.res
"$windres" --preprocessor="$cpp" --preprocessor-arg=-E -I "$include" \
  -i "$rc" -O res -o "$res"
# The linkable COFF object must build too: that is what goes into the .exe.
"$windres" --preprocessor="$cpp" --preprocessor-arg=-E -I "$include" \
  -i "$rc" -O coff -o "$work/vellumo.res.o"
"$windres" -i "$res" -O rc -o "$work/decompiled.rc"

IFS=. read -r major minor patch tweak <<<"$version"
failed=0
expect() { # a line that must appear, whole, in the decompiled script
  if ! grep -qxF -- "$1" "$work/decompiled.rc"; then
    echo "missing from the compiled resources: $1" >&2
    failed=1
  fi
}
# The version record, in the Russian language, code page 1251.
expect "LANGUAGE 25, 1"
expect "1 VERSIONINFO"
expect " FILEVERSION $major, $minor, $patch, $tweak"
expect " PRODUCTVERSION $major, $minor, 0, 0"
expect " FILETYPE 0x1"
expect "    BLOCK \"041904E3\""
expect "      VALUE \"FileVersion\", \"$version\""
expect "      VALUE \"ProductVersion\", \"$major.$minor\""
expect "      VALUE \"FileDescription\", \"Vellumo\""
expect "      VALUE \"ProductName\", \"Vellumo\""
expect "      VALUE \"OriginalFilename\", \"vellumo.exe\""
expect "    VALUE \"Translation\", 0x419, 1251"
# The main icon, with its small and its large picture.
grep -q '^"MAINICON" 14 /\* RT_GROUP_ICON \*/' "$work/decompiled.rc" || { echo "no MAINICON group icon" >&2; failed=1; }
grep -q '"\\020\\020\\000\\000", 1, 32' "$work/decompiled.rc" || { echo "no 16x16 icon" >&2; failed=1; }
grep -q '"\\000\\000\\000\\000", 1, 32' "$work/decompiled.rc" || { echo "no 256x256 icon" >&2; failed=1; }

if ((failed)); then
  echo "--- decompiled version record:" >&2
  sed -n '/VERSIONINFO/,$p' "$work/decompiled.rc" >&2
  exit 1
fi
echo "vellumo.rc: version $version, product version $major.$minor, Russian / 1251, main icon"
