#!/usr/bin/env bash
# Brings po/*.po up to the messages of the command line's code: new messages
# appear untranslated (msgstr ""), gone ones are dropped. Translate the new
# ones, then the build's msgfmt and the translation check among the tests
# take them.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
pot=$(mktemp --suffix=.pot)
trap 'rm -f "$pot"' EXIT
xgettext --language=C++ --from-code=UTF-8 -k_ -kN_ --add-comments=TRANSLATORS: \
  --package-name=vellumo --no-location -o "$pot" cli/*.cpp ui/Vellumo.cpp ui/Window.cpp
for po in po/*.po; do
  msgmerge --quiet --update --backup=none --no-fuzzy-matching --no-location "$po" "$pot"
  msgattrib --no-obsolete --output-file="$po" "$po"
  # No date that changes at every run, so that two branches merge cleanly.
  sed -i '/^"POT-Creation-Date: /d' "$po"
done
