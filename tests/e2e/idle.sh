#!/usr/bin/env bash
# An idle program uses no CPU: once it has started with a sample loaded, and
# again after a few edits typed at the keyboard, its CPU time (user + system,
# all threads, from /proc/PID/stat) does not grow over a few idle seconds.
# A program that polls (say, asks the clipboard's owner on every turn of the
# event loop, a round trip to the X server each time) fails this at once.
#   idle.sh VELLUMO CONVERT_CLI
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vellumo=$1 convert_cli=$2

# Seconds each idle check lasts, and the CPU time the program may still take
# in them, in clock ticks (usually 10 ms each). The tolerance is not for work
# the program chooses to do: the caret in the focused input pane blinks (a
# timer and a repaint of a few pixels every half second, as in every text
# field), and CPU time is counted in whole ticks, charged to whatever runs
# when the tick comes, so a wake-up of a fraction of a millisecond now and
# then may still cost one. 0 or 1 is what a quiet program measures here, in
# the debug and the sanitizer build alike; busy polling costs hundreds.
#
# CTest runs this test alone (RUN_SERIAL). A machine loaded from outside can
# still charge a stray tick or two, so a window over the tolerance is measured
# again, up to IDLE_TRIES times, and the program passes when one window is
# quiet: a program that polls is over it in every window.
IDLE_SECONDS=4
IDLE_TOLERANCE=2
IDLE_TRIES=3

printf 'Sample <b>bold</b> & more\n  indented @ line\nhttp://example.org\n' >"$E2E_APP/sample.html"

# e2e_expect_idle WHEN: measures over IDLE_SECONDS, after a short settling.
e2e_expect_idle() {
  local before after
  # Let startup or the last edit finish: wait (bounded) until a half second
  # passes without any CPU time charged.
  _settled() {
    local t0 t1
    t0=$(e2e_cpu_ticks "$VELLUMO_PID")
    sleep 0.5
    t1=$(e2e_cpu_ticks "$VELLUMO_PID")
    ((t1 == t0))
  }
  # A program that never settles fails the measurement below, with numbers.
  e2e_poll 10 _settled || e2e_log "vellumo did not settle within 10s $1"
  local try ticks=()
  for ((try = 1; try <= IDLE_TRIES; try++)); do
    before=$(e2e_cpu_ticks "$VELLUMO_PID")
    sleep "$IDLE_SECONDS"
    after=$(e2e_cpu_ticks "$VELLUMO_PID")
    ticks+=($((after - before)))
    e2e_log "CPU time $1: $((after - before)) ticks in ${IDLE_SECONDS}s idle"
    ((after - before <= IDLE_TOLERANCE)) && return 0
  done
  e2e_fail "idle $1, vellumo took ${ticks[*]} clock ticks of CPU in $IDLE_TRIES windows of ${IDLE_SECONDS}s"
}

e2e_start_xvfb
e2e_start_vellumo "$vellumo"
e2e_focus
e2e_expect_idle "after start"

# A few edits at the caret (the start of the input): typing, a line break, a
# deletion. Copy then shows that they all arrived before the next check.
xdotool type --delay 30 'Typed <x> & y@z '
e2e_key Return BackSpace Return space space
"$convert_cli" --crlf >"$E2E_DIR/expected" <<<"Typed <x> & y@z "$'\n  '"$(cat "$E2E_APP/sample.html")"
e2e_key ctrl+alt+c
_edits_copied() {
  e2e_clip_get "$E2E_DIR/actual" 2>/dev/null && cmp -s "$E2E_DIR/expected" "$E2E_DIR/actual"
}
if ! e2e_poll "$E2E_WAIT" _edits_copied; then
  e2e_clip_get "$E2E_DIR/actual" || true
  e2e_expect_same "$E2E_DIR/expected" "$E2E_DIR/actual" "output after the edits"
fi
e2e_expect_idle "after edits"

e2e_key Escape
e2e_expect_exit 0
echo "PASS"
