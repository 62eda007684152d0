#!/usr/bin/env bash
# With only an image on the real X11 clipboard, Paste has nothing to take:
# Ctrl+Alt+V changes nothing (the key, left to the input pane, types nothing
# either). The check: Ctrl+Alt+C afterwards still copies the conversion of the
# untouched "sample.html". Had Paste run and emptied the input, the output
# would be empty, Copy disabled, and xclip would keep the image.
#   clipboard_image.sh VELLUMO CONVERT_CLI
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vellumo=$1 convert_cli=$2

printf 'kept <as> it was & is\n  indented line\n' >"$E2E_APP/sample.html"
# A 1 x 1 PNG, made here so that the test needs no image tools.
base64 -d >"$E2E_DIR/pixel.png" <<'PNG'
iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC
PNG

e2e_start_xvfb
e2e_start_vellumo "$vellumo"
e2e_focus

e2e_clip_set "$E2E_DIR/pixel.png" image/png
e2e_key ctrl+alt+v
# Paste reads the clipboard but never takes it: xclip still owns it, offering
# the image alone.
e2e_running "$E2E_CLIP_PID" || e2e_fail "xclip lost the clipboard on Paste"
[[ $(xclip -o -selection clipboard -t TARGETS) == $'TARGETS\nimage/png' ]] ||
  e2e_fail "the clipboard changed on Paste"

e2e_key ctrl+alt+c
e2e_wait_clip_taken
"$convert_cli" --crlf <"$E2E_APP/sample.html" >"$E2E_DIR/expected"
e2e_clip_get "$E2E_DIR/actual"
e2e_expect_same "$E2E_DIR/expected" "$E2E_DIR/actual" "output after Paste of an image"

e2e_key Escape
e2e_expect_exit 0
echo "PASS"
