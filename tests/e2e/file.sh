#!/usr/bin/env bash
# Files in and out of the real program: `vellumo FILE` loads FILE (here
# UTF-16LE with a byte-order mark, as Windows editors save "Unicode") instead
# of the "sample.html" beside it; Copy hands out its conversion; Ctrl+S
# through the real file dialog writes the same bytes. The expected bytes are
# written out here, not computed by the program's own conversion.
#   file.sh VELLUMO CONVERT_CLI
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vellumo=$1

printf 'decoy: sample.html beside the program\n' >"$E2E_APP/sample.html"

# "<p>Tom & Jerry</p>", two leading spaces and a mail address, a link and
# Cyrillic, CR LF line breaks; UTF-16LE, code unit by code unit.
file="$E2E_DIR/in put.txt"
{
  printf '\xff\xfe'
  printf '<\0p\0>\0T\0o\0m\0 \0&\0 \0J\0e\0r\0r\0y\0<\0/\0p\0>\0\r\0\n\0'
  printf ' \0 \0m\0a\0i\0l\0:\0 \0a\0@\0b\0.\0r\0u\0\r\0\n\0'
  printf 'h\0t\0t\0p\0:\0/\0/\0x\0.\0r\0u\0 \0\x1f\x04\x40\x04\x38\x04\x32\x04\x35\x04\x42\x04\r\0\n\0'
} >"$file"
printf '&lt;p&gt;Tom &amp; Jerry&lt;/p&gt;\r\n&nbsp;&nbsp;mail: a&#64;b.ru\r\nhttp&#58;//x.ru \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\r\n' \
  >"$E2E_DIR/expected"

e2e_start_xvfb
e2e_start_vellumo "$vellumo" "$file"
e2e_focus

# Copy as soon as the load is in; until then the output is empty and Copy
# does nothing, so press it again while waiting.
_copied() {
  e2e_key ctrl+alt+c
  e2e_clip_get "$E2E_DIR/actual" 2>/dev/null && cmp -s "$E2E_DIR/expected" "$E2E_DIR/actual"
}
if ! e2e_poll "$E2E_WAIT" _copied; then
  e2e_clip_get "$E2E_DIR/actual" || true
  e2e_expect_same "$E2E_DIR/expected" "$E2E_DIR/actual" "clipboard after loading FILE"
fi

# Save as: Ctrl+S opens the dialog; its name field holds "result.html"; the
# whole path typed there replaces it.
e2e_key ctrl+s
# The dialog is the program's other visible window; its title is checked.
_dialog_shown() {
  dialog=$(xdotool search --onlyvisible --pid "$VELLUMO_PID" --name . 2>/dev/null |
    grep -vx "$VELLUMO_WIN" | head -n 1)
  [[ -n $dialog ]]
}
e2e_wait_until "the save dialog to show" _dialog_shown
[[ $(xdotool getwindowname "$dialog") == "Сохранить как — Vellumo" ]] ||
  e2e_fail "dialog title: $(xdotool getwindowname "$dialog")"
xdotool windowfocus --sync "$dialog"
saved="$E2E_DIR/saved.html"
e2e_key ctrl+a
xdotool type --delay 20 "$saved"
e2e_key Return
_saved() { [[ -f $saved ]] && cmp -s "$E2E_DIR/expected" "$saved"; }
if ! e2e_poll "$E2E_WAIT" _saved; then
  [[ -f $saved ]] || e2e_fail "nothing saved at $saved"
  e2e_expect_same "$E2E_DIR/expected" "$saved" "saved file"
fi
[[ -z $(find "$E2E_DIR" -maxdepth 1 -name '*saved.html?*') ]] || e2e_fail "a temporary file was left beside the saved one"

e2e_focus
e2e_key Escape
e2e_expect_exit 0
echo "PASS"
