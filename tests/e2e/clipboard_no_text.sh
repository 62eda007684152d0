#!/usr/bin/env bash
# Paste that gets no text changes nothing, whatever the reason: a clipboard
# offering 0 bytes of text, a text that begins with a NUL (Ctrl+Alt+V, and
# the pane's own Ctrl+V), and an owner that hangs (xclip stopped with
# SIGSTOP; the program's request times out). Each time Copy then shows the
# output of the "sample.html" loaded at start, unchanged.
#   clipboard_no_text.sh VELLUMO CONVERT_CLI
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vellumo=$1

printf '  kept <text>\n' >"$E2E_APP/sample.html"
printf '&nbsp;&nbsp;kept &lt;text&gt;\r\n' >"$E2E_DIR/expected"

e2e_start_xvfb
e2e_start_vellumo "$vellumo"
e2e_focus

e2e_expect_kept "start"

: >"$E2E_DIR/empty"
e2e_clip_set "$E2E_DIR/empty" UTF8_STRING
e2e_key ctrl+alt+v
e2e_expect_kept "Paste of 0 bytes of text"
e2e_wait_clip_taken

printf '\0lost' >"$E2E_DIR/nul"
e2e_clip_set "$E2E_DIR/nul" UTF8_STRING
e2e_key ctrl+alt+v ctrl+v
e2e_expect_kept "Paste and Ctrl+V of a text starting with NUL"
e2e_wait_clip_taken

printf 'replacement' >"$E2E_DIR/hung"
e2e_clip_set "$E2E_DIR/hung" UTF8_STRING
kill -STOP "$E2E_CLIP_PID"
e2e_key ctrl+alt+v
e2e_expect_kept "Paste from an owner that hangs"
kill -CONT "$E2E_CLIP_PID"
e2e_wait_clip_taken

e2e_key Escape
e2e_expect_exit 0
echo "PASS"
