#!/usr/bin/env bash
# The real program under Xvfb: its window shows with the title "Vellumo",
# loads "sample.html" from the folder of the executable (not from the folder
# it was started in, nor from the configuration folder), and Esc ends it with
# status 0. That folder's name is not valid UTF-8 (Windows-1251 bytes, as an
# archive made on Windows unpacks): it is found by its bytes.
#   start.sh VELLUMO CONVERT_CLI
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vellumo=$1 convert_cli=$2

E2E_APP="$E2E_DIR/"$'\xcf\xf0\xee\xe3\xf0\xe0\xec\xec\xe0'  # "Программа" in Windows-1251
mkdir "$E2E_APP"
mkdir -p "$XDG_CONFIG_HOME/vellumo"
printf 'decoy: configuration folder\n' >"$XDG_CONFIG_HOME/vellumo/sample.html"

# Beside the program: escapes, a mail address and a link, leading spaces,
# Cyrillic (valid UTF-8) and lone LF line breaks.
printf '<p>Tom & Jerry</p>\n  mail: a@b.ru\n    http://example.org/ Привет\n' >"$E2E_APP/sample.html"
# In the folder it starts from: a decoy that must not be loaded.
printf 'decoy: wrong folder\n' >"$E2E_CWD/sample.html"

e2e_start_xvfb
e2e_start_vellumo "$vellumo"

[[ $(xprop -id "$VELLUMO_WIN" WM_NAME) == 'WM_NAME(STRING) = "Vellumo"' ]] ||
  e2e_fail "WM_NAME: $(xprop -id "$VELLUMO_WIN" WM_NAME)"
[[ $(xprop -id "$VELLUMO_WIN" _NET_WM_NAME) == '_NET_WM_NAME(UTF8_STRING) = "Vellumo"' ]] ||
  e2e_fail "_NET_WM_NAME: $(xprop -id "$VELLUMO_WIN" _NET_WM_NAME)"

# What was loaded shows in the output pane; Copy (Ctrl+Alt+C) hands it over.
e2e_focus
e2e_key ctrl+alt+c
_clipboard_owned() { xclip -o -selection clipboard -t TARGETS >/dev/null 2>&1; }
e2e_wait_until "vellumo to own the clipboard" _clipboard_owned
"$convert_cli" --crlf <"$E2E_APP/sample.html" >"$E2E_DIR/expected"
e2e_clip_get "$E2E_DIR/actual"
e2e_expect_same "$E2E_DIR/expected" "$E2E_DIR/actual" "output of the loaded sample.html"

e2e_key Escape
e2e_expect_exit 0
echo "PASS"
