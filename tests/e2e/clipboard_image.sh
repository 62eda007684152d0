#!/usr/bin/env bash
# With only an image on the real X11 clipboard, Paste has nothing to take:
# Ctrl+Alt+V changes nothing (the key, left to the input pane, types nothing
# either). The check: after one typed letter at the caret (the start of the
# input), Ctrl+Alt+C copies the conversion of that letter followed by the
# untouched "sample.html". Had Paste run, it would have emptied the input.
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

# One typed letter keeps Copy enabled whatever Paste did, so a wrong Paste
# shows as a wrong text instead of a clipboard that never changes.
e2e_key x ctrl+alt+c
e2e_wait_clip_taken
{ printf x; cat "$E2E_APP/sample.html"; } | "$convert_cli" --crlf >"$E2E_DIR/expected"
e2e_clip_get "$E2E_DIR/actual"
e2e_expect_same "$E2E_DIR/expected" "$E2E_DIR/actual" "output after Paste of an image and a typed x"

e2e_key Escape
e2e_expect_exit 0
echo "PASS"
