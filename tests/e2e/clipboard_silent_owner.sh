#!/usr/bin/env bash
# Another program that takes the clipboard and never answers for it cannot
# stop the window: it answers pings within 100 ms at start, while the
# clipboard changes hands, and while Paste, Ctrl+V and the middle click wait
# for that owner, and while the input's context menu is open. Such a paste
# changes nothing: cancelled, nothing is said; left to run out, a box says
# the owner did not answer.
#   clipboard_silent_owner.sh VELLUMO CONVERT_CLI X11_PROBE
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vellumo=$1
E2E_PROBE=$3

printf '  kept <text>\n' >"$E2E_APP/sample.html"
printf '&nbsp;&nbsp;kept &lt;text&gt;\r\n' >"$E2E_DIR/expected"

e2e_start_xvfb
e2e_silent_owner clipboard
e2e_start_vellumo "$vellumo"
e2e_expect_answering 1500 "at start, the clipboard held by a silent owner"
e2e_focus

# The clipboard changes hands: to another silent owner, to a normal one and
# back to a silent one.
e2e_silent_owner clipboard
e2e_expect_answering 1500 "after a silent owner took the clipboard"
printf 'offered' >"$E2E_DIR/offered"
e2e_clip_set "$E2E_DIR/offered" UTF8_STRING
e2e_expect_answering 300 "after xclip took the clipboard"
e2e_silent_owner clipboard
e2e_wait_clip_taken
e2e_expect_answering 1500 "after a silent owner took the clipboard from xclip"

# Paste and Ctrl+V, cancelled with Esc while they wait: nothing changes and
# no box shows, not even once the owner's time would have run out.
e2e_key ctrl+alt+v
e2e_expect_answering 500 "while Paste waits for a silent owner"
# After a glance the wait shows "Отмена" (and a busy bar).
e2e_wait_until "Отмена while Paste waits" e2e_cancel_shows
e2e_key Escape
e2e_key ctrl+v
e2e_expect_answering 500 "while Ctrl+V waits for a silent owner"
e2e_wait_until "Отмена while Ctrl+V waits" e2e_cancel_shows
e2e_key Escape
e2e_expect_answering 5500 "after the waits were cancelled"
[[ -z $(e2e_other_window) ]] || e2e_fail "a cancelled paste showed a box"
e2e_expect_kept "a cancelled Paste and Ctrl+V"

# Left to run out: a box says so, and the input is kept.
e2e_silent_owner clipboard
e2e_key ctrl+alt+v
e2e_expect_answering 5500 "while Paste waits for a silent owner until its time runs out"
_e2e_box() { BOX=$(e2e_other_window) && [[ -n $BOX ]]; }
e2e_wait_until "the box telling that the owner did not answer" _e2e_box
xdotool windowfocus --sync "$BOX"
xdotool key --delay 20 Escape
_e2e_box_gone() { [[ -z $(e2e_other_window) ]]; }
e2e_wait_until "the box to close" _e2e_box_gone
e2e_focus
e2e_expect_kept "Paste from a silent owner"

# The middle click pastes the primary selection at the click: held by a
# silent owner, the window goes on answering, and nothing changes.
e2e_silent_owner primary
xdotool mousemove --window "$VELLUMO_WIN" 100 50 click 2
e2e_expect_answering 500 "while the middle click waits for a silent owner"
e2e_key Escape
e2e_expect_kept "a cancelled middle click"

# The input's context menu opens at once (its Paste is offered and finds
# out when chosen): Qt's own menu would ask the owner first.
e2e_silent_owner clipboard
xdotool mousemove --window "$VELLUMO_WIN" 100 50 click 3
e2e_expect_answering 1000 "with the input's context menu open, a silent owner holding the clipboard"
_menu_shown() { [[ -n $(e2e_other_window) ]]; }
e2e_wait_until "the context menu" _menu_shown
e2e_key Escape
_menu_gone() { [[ -z $(e2e_other_window) ]]; }
e2e_wait_until "the context menu to close" _menu_gone

e2e_key Escape
e2e_expect_exit 0
echo "PASS"
