#!/usr/bin/env bash
# Paste of 50 MB from a normal owner (xclip, which sends it in parts): the
# window answers pings throughout and the text arrives whole, its output
# what the filter gives. (A paste that waits long enough shows progress and
# "Отмена"; clipboard_silent_owner.sh cancels one. 50 MB from a prompt owner
# now goes in within half a second, often before the bar is due.)
#   clipboard_long.sh VELLUMO CONVERT_CLI X11_PROBE
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vellumo=$1 convert_cli=$2
E2E_PROBE=$3

printf '  kept <text>\n' >"$E2E_APP/sample.html"
printf '&nbsp;&nbsp;kept &lt;text&gt;\r\n' >"$E2E_DIR/kept"
# 50 MB of lines, Cyrillic and HTML specials among them.
awk 'BEGIN { for (i = 0; i < 1000000; i++) printf "%07d <a> & Съешь ещё булок @x\n", i }' |
  head -c 50000000 >"$E2E_DIR/long"
"$convert_cli" <"$E2E_DIR/long" >"$E2E_DIR/expected"

e2e_start_xvfb
e2e_start_vellumo "$vellumo"
e2e_focus

# e2e_copy_is EXPECTED WHAT: Copy, then the clipboard holds EXPECTED.
e2e_copy_is() {
  _copied() {
    timeout 20 xclip -o -selection clipboard -t UTF8_STRING >"$E2E_DIR/actual" 2>/dev/null &&
      cmp -s "$1" "$E2E_DIR/actual"
  }
  e2e_key ctrl+alt+c
  e2e_poll "$E2E_WAIT" _copied "$1" || e2e_fail "the output after $2 differs ($(stat -c %s "$E2E_DIR/actual") bytes)"
}


# The sample's text is there before the paste.
e2e_copy_is "$E2E_DIR/kept" "the start"

# Offered by xclip, pasted whole.
e2e_clip_set "$E2E_DIR/long" UTF8_STRING
e2e_key ctrl+alt+v
e2e_expect_answering 300 "while 50 MB are pasted"
_pasted() { ! e2e_bar_shows && ! e2e_cancel_shows; }
e2e_wait_until "the paste of 50 MB to end" _pasted
e2e_copy_is "$E2E_DIR/expected" "a paste of 50 MB"

e2e_key Escape
e2e_expect_exit 0
echo "PASS"
