#!/usr/bin/env bash
# Runs a test program from a copy of it in a folder whose name is not valid
# UTF-8 (Windows-1251 bytes, as an archive made on Windows unpacks), so that
# everything it finds beside itself is found by the bytes of that name.
#   run_in_odd_folder.sh PROGRAM [ARGS...]
set -euo pipefail
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vellumo-odd.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
folder="$scratch/"$'\xcf\xf0\xee\xe3\xf0\xe0\xec\xec\xe0'  # "Программа" in Windows-1251
mkdir "$folder"
cp "$1" "$folder/"
program="$folder/$(basename "$1")"
shift
VELLUMO_EXPECT_ODD_FOLDER=1 "$program" "$@"
