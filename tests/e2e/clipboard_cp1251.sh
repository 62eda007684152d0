#!/usr/bin/env bash
# Clipboard text whose bytes are not valid UTF-8, from another program:
# Windows-1251 offered as UTF8_STRING, as text/plain and as
# text/plain;charset=utf-8 is read by the rule files follow, as is UTF-8
# with one stray byte, which stays UTF-8.
#   clipboard_cp1251.sh VELLUMO CONVERT_CLI X11_PROBE
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vellumo=$1 convert_cli=$2

e2e_start_xvfb
e2e_start_vellumo "$vellumo"
e2e_focus

# paste_reads BYTES TARGET TEXT: BYTES offered as TARGET and pasted give
# the output of TEXT (UTF-8): Copy puts it on the clipboard (taking it from
# xclip, which then ends), and it is read back.
paste_reads() {
  printf '%s' "$3" | "$convert_cli" >"$E2E_DIR/expected"
  e2e_clip_set "$1" "$2"
  e2e_key ctrl+alt+v
  _copied() {
    timeout 2 xclip -o -selection clipboard -t UTF8_STRING >"$E2E_DIR/actual" 2>/dev/null &&
      cmp -s "$E2E_DIR/expected" "$E2E_DIR/actual"
  }
  e2e_key ctrl+alt+c
  e2e_wait_clip_taken
  e2e_poll "$E2E_WAIT" _copied || e2e_expect_same "$E2E_DIR/expected" "$E2E_DIR/actual" "output of $2"
}

text='Привет, мир <b> & "ёж"'
printf '%s' "$text" | iconv -f UTF-8 -t WINDOWS-1251 >"$E2E_DIR/cp1251"
for target in UTF8_STRING text/plain 'text/plain;charset=utf-8'; do
  e2e_log "Windows-1251 as $target"
  paste_reads "$E2E_DIR/cp1251" "$target" "$text"
done
printf 'Привет, мир \377' >"$E2E_DIR/stray"
paste_reads "$E2E_DIR/stray" UTF8_STRING 'Привет, мир я'

e2e_key Escape
e2e_expect_exit 0
echo "PASS"
