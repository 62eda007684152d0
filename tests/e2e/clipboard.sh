#!/usr/bin/env bash
# Text from the real X11 clipboard through the program and back: xclip offers
# a text, Ctrl+Alt+V replaces the whole input with it, Ctrl+Alt+C puts the
# whole output on the clipboard, and xclip reads it back. Then once more with
# the program's own clipboard as the source.
#   clipboard.sh VELLUMO CONVERT_CLI
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vellumo=$1 convert_cli=$2

# Something else is loaded first, so that Paste has to replace it.
printf 'loaded from sample.html\n  to be replaced\n' >"$E2E_APP/sample.html"

# HTML specials, a link and a mail address in odd case, leading spaces and a
# leading no-break space (U+00A0 must come back as it is, not as a space or
# "&nbsp;"), Cyrillic, an empty line, and line breaks of every kind: lone LF
# mostly, one CR LF and one lone CR. The panes hold CR LF line breaks.
printf '%s\n' \
  '<a href="HTTP://example.org/?a=1&b=2">FTP://files.example</a>' \
  '  two spaces, then mail: Ivan.Petrov@Example.RU' \
  $'\u00a0 no-break space first' \
  '' \
  $'    Съешь же ещё этих мягких французских булок & выпей чаю <3>\r' \
  $'https://x.y/z\rlast line, no break after it' |
  head -c -1 >"$E2E_DIR/input"

e2e_start_xvfb
e2e_start_vellumo "$vellumo"
e2e_focus

e2e_clip_set "$E2E_DIR/input" UTF8_STRING
e2e_key ctrl+alt+v ctrl+alt+c
e2e_wait_clip_taken
"$convert_cli" --crlf <"$E2E_DIR/input" >"$E2E_DIR/expected"
e2e_clip_get "$E2E_DIR/actual"
e2e_expect_same "$E2E_DIR/expected" "$E2E_DIR/actual" "clipboard after Paste and Copy"

# Now the program owns the clipboard: pasting its own output converts it again.
e2e_key ctrl+alt+v ctrl+alt+c
"$convert_cli" --crlf <"$E2E_DIR/expected" >"$E2E_DIR/expected2"
_converted_twice() {
  e2e_clip_get "$E2E_DIR/actual2" && cmp -s "$E2E_DIR/expected2" "$E2E_DIR/actual2"
}
# Nothing signals that the second Copy is done; poll, then compare (and show).
e2e_poll "$E2E_WAIT" _converted_twice || true
e2e_expect_same "$E2E_DIR/expected2" "$E2E_DIR/actual2" "clipboard after a second Paste and Copy"

e2e_key Escape
e2e_expect_exit 0
echo "PASS"
