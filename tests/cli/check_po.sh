#!/usr/bin/env bash
# Every message of the command line's code has its translation in each
# po/LANG.po, none of them fuzzy or missing, with printf conversions that
# match the English.
# usage: check_po.sh SOURCE_DIR XGETTEXT MSGCMP MSGFMT
set -euo pipefail
src=$1 xgettext=$2 msgcmp=$3 msgfmt=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$src"
"$xgettext" --language=C++ --from-code=UTF-8 -k_ -kN_ --add-comments=TRANSLATORS: \
  --package-name=vellumo -o "$scratch/vellumo.pot" cli/*.cpp ui/Vellumo.cpp ui/Window.cpp
failed=0
for po in po/*.po; do
  "$msgcmp" --use-untranslated "$po" "$scratch/vellumo.pot" ||
    { echo "$po: messages of the code are missing (see above)" >&2; failed=1; }
  stats=$(LC_ALL=C "$msgfmt" --check --statistics -o /dev/null "$po" 2>&1) ||
    { echo "$po: $stats" >&2; failed=1; continue; }
  [[ $stats != *fuzzy* && $stats != *untranslated* ]] ||
    { echo "$po: $stats" >&2; failed=1; }
done
exit $failed
