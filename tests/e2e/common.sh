# Shared by the end-to-end tests; sourced, not run.
#
# Each test gets its own X server (on a display number of its own, so tests
# may run in parallel), its own copy of the program in a
# fresh folder (so the "sample.html" beside it belongs to that test alone),
# and leaves nothing running: every process it starts is ended on exit.
# Every wait polls against a deadline; nothing sleeps for a fixed long time.

# The small functions handed to e2e_poll look unused to shellcheck.
# shellcheck disable=SC2317
set -euo pipefail

# The longest any single wait may take, in seconds. Generous, because the
# sanitizer build starts slowly on a busy machine; CTest's own time-out is a
# backstop above the sum of these.
E2E_WAIT=${E2E_WAIT:-30}

E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vellumo-e2e.XXXXXX")
E2E_APP="$E2E_DIR/app"    # the program's own folder
E2E_CWD="$E2E_DIR/cwd"    # the folder it is started from
mkdir -p "$E2E_APP" "$E2E_CWD"
# The program also looks for "sample.html" in the user's configuration
# folder: one of the test's own, empty unless the test puts something there.
export XDG_CONFIG_HOME="$E2E_DIR/config"
E2E_PIDS=()               # processes to end on exit
VELLUMO_PID=""
VELLUMO_WIN=""

e2e_log() { echo "-- $*" >&2; }

e2e_fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# True while the process runs; false once it has ended, even if not yet reaped.
e2e_running() {
  local state
  state=$(awk '{ sub(/^.*\) /, ""); print $1 }' "/proc/$1/stat" 2>/dev/null) || return 1
  [[ -n $state && $state != Z && $state != X ]]
}

# Ends a process: politely, then by force if it does not go within 5 s.
e2e_stop() {
  local pid=$1 i
  kill "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 50; i++)); do
    e2e_running "$pid" || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# e2e_reap PID: waits for an ended child and forgets it, so that cleanup never
# signals a process number the system may since have given to another process.
# Returns the child's status.
e2e_reap() {
  local pid=$1 status=0 kept=() p
  wait "$pid" || status=$?
  for p in "${E2E_PIDS[@]}"; do [[ $p == "$pid" ]] || kept+=("$p"); done
  E2E_PIDS=("${kept[@]}")
  return "$status"
}

e2e_cleanup() {
  local rc=$? i
  trap - EXIT
  for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do e2e_stop "${E2E_PIDS[i]}"; done
  if ((rc != 0)); then
    for f in "$E2E_DIR"/*.log; do
      [[ -s $f ]] || continue
      echo "---- $(basename "$f")" >&2
      tail -n 60 "$f" >&2
    done
  fi
  rm -rf "$E2E_DIR"
  exit "$rc"
}
trap e2e_cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# e2e_poll SECONDS COMMAND...: polls COMMAND until it succeeds (status 0) or
# SECONDS have passed (status 1).
e2e_poll() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# e2e_wait_until DESCRIPTION COMMAND...: polls COMMAND until it succeeds, or
# fails the test after E2E_WAIT seconds.
e2e_wait_until() {
  local what=$1
  shift
  e2e_poll "$E2E_WAIT" "$@" || e2e_fail "gave up after ${E2E_WAIT}s waiting for: $what"
}

# Starts an X server of the test's own, on a display number drawn at random
# (tried again if taken), so that parallel tests, and a test that starts as
# another ends, do not meet on the lowest free number. -displayfd tells when
# this very server listens (a server that finds the number taken exits
# instead). -noreset: by default the server resets whenever its last client
# leaves, and a client that connects meanwhile is refused; the program then
# failed to start now and then with "could not connect to display".
e2e_start_xvfb() {
  local fdfile="$E2E_DIR/display" attempt display xvfb
  for ((attempt = 1; ; attempt++)); do
    display=$((1000 + RANDOM % 29000))
    : >"$fdfile"
    Xvfb ":$display" -displayfd 9 -screen 0 "${E2E_SCREEN:-1024x768}x24" -nolisten tcp -noreset 9>"$fdfile" \
      >>"$E2E_DIR/xvfb.log" 2>&1 &
    xvfb=$!
    E2E_PIDS+=("$xvfb")
    _e2e_listening() { ! e2e_running "$xvfb" || grep -q "^$display\$" "$fdfile"; }
    e2e_wait_until "Xvfb to listen on :$display" _e2e_listening
    e2e_running "$xvfb" && break
    e2e_reap "$xvfb" || true
    ((attempt < 10)) || e2e_fail "no free display for Xvfb in $attempt attempts"
  done
  export DISPLAY=":$display"
  e2e_log "Xvfb on $DISPLAY"

  # The program talks to this X server only: no other platform, session bus
  # or session manager from the environment that runs the tests.
  export QT_QPA_PLATFORM=xcb
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER QT_SCALE_FACTOR
  if [[ -z ${XDG_RUNTIME_DIR:-} || ! -d ${XDG_RUNTIME_DIR:-} ]]; then
    export XDG_RUNTIME_DIR="$E2E_DIR/runtime"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
  fi
}

# e2e_start_vellumo EXE [ARGS...]: copies the program, with the window's
# library that it loads from beside itself, into its own folder (put
# "sample.html" there first, if the test wants one), starts it with ARGS from
# another folder and waits until its window shows. Sets VELLUMO_PID and
# VELLUMO_WIN.
e2e_start_vellumo() {
  mkdir -p "$E2E_APP"
  # Copied beside and renamed into place: a program started before may
  # still be running from the old copy, which cp could not overwrite
  # ("Text file busy").
  cp "$1" "$E2E_APP/.vellumo.new" && mv -f "$E2E_APP/.vellumo.new" "$E2E_APP/vellumo"
  cp "$(dirname "$1")/libvellumo-window.so" "$E2E_APP/.lib.new" &&
    mv -f "$E2E_APP/.lib.new" "$E2E_APP/libvellumo-window.so"
  shift
  (cd "$E2E_CWD" && exec "$E2E_APP/vellumo" "$@") >"$E2E_DIR/vellumo.log" 2>&1 &
  VELLUMO_PID=$!
  E2E_PIDS+=("$VELLUMO_PID")
  _e2e_window_shown() {
    e2e_running "$VELLUMO_PID" || e2e_fail "vellumo ended before its window showed"
    VELLUMO_WIN=$(xdotool search --onlyvisible --pid "$VELLUMO_PID" --name '^Vellumo$' 2>/dev/null | head -n 1)
    [[ -n $VELLUMO_WIN ]]
  }
  e2e_wait_until "the window of vellumo to show" _e2e_window_shown
  e2e_log "vellumo $VELLUMO_PID shows window $VELLUMO_WIN"
}

# There is no window manager, so the test gives the window the keyboard focus
# itself; keys then go to it as real key events (XTEST), as from a keyboard.
e2e_focus() {
  xdotool windowfocus --sync "$VELLUMO_WIN"
  [[ $(xdotool getwindowfocus) == "$VELLUMO_WIN" ]] || e2e_fail "could not focus the window"
}

e2e_key() {
  e2e_running "$VELLUMO_PID" || e2e_fail "vellumo ended unexpectedly"
  xdotool key --delay 20 "$@"
}

# e2e_expect_exit STATUS: waits for the program to end and checks its status.
e2e_expect_exit() {
  _e2e_vellumo_ended() { ! e2e_running "$VELLUMO_PID"; }
  e2e_wait_until "vellumo to end" _e2e_vellumo_ended
  local status=0
  e2e_reap "$VELLUMO_PID" || status=$?
  ((status == $1)) || e2e_fail "vellumo ended with status $status, expected $1"
}

# e2e_clip_set FILE TARGET: offers FILE on the clipboard under TARGET alone,
# from an xclip that stays in the foreground (its pid is E2E_CLIP_PID) and
# ends when another program takes the clipboard. Returns once xclip owns it.
e2e_clip_set() {
  xclip -quiet -selection clipboard -t "$2" -i "$1" >>"$E2E_DIR/xclip.log" 2>&1 &
  E2E_CLIP_PID=$!
  E2E_PIDS+=("$E2E_CLIP_PID")
  local want
  want=$(printf 'TARGETS\n%s' "$2")
  _e2e_clip_owned() {
    e2e_running "$E2E_CLIP_PID" || e2e_fail "xclip ended before it owned the clipboard"
    [[ $(xclip -o -selection clipboard -t TARGETS 2>/dev/null) == "$want" ]]
  }
  e2e_wait_until "xclip to own the clipboard" _e2e_clip_owned
}

# Waits until our xclip has lost the clipboard to another program.
e2e_wait_clip_taken() {
  _e2e_clip_lost() { ! e2e_running "$E2E_CLIP_PID"; }
  e2e_wait_until "another program to take the clipboard from xclip" _e2e_clip_lost
}

# e2e_clip_get FILE: writes the clipboard's text, as UTF-8, into FILE.
e2e_clip_get() {
  xclip -o -selection clipboard -t UTF8_STRING >"$1"
}

# e2e_expect_same EXPECTED ACTUAL WHAT: byte comparison with a readable dump.
e2e_expect_same() {
  if ! cmp -s "$1" "$2"; then
    echo "expected $3:" >&2
    od -An -c "$1" >&2
    echo "actual $3:" >&2
    od -An -c "$2" >&2
    e2e_fail "$3 differs"
  fi
}

# e2e_expect_kept WHAT: Copy (Ctrl+Alt+C), then the clipboard holds
# "$E2E_DIR/expected", the test's unchanged output. Reads are bounded: a hung
# owner must not hang the test.
e2e_expect_kept() {
  _kept() {
    timeout 2 xclip -o -selection clipboard -t UTF8_STRING >"$E2E_DIR/actual" 2>/dev/null &&
      cmp -s "$E2E_DIR/expected" "$E2E_DIR/actual"
  }
  e2e_key ctrl+alt+c
  if ! e2e_poll "$E2E_WAIT" _kept; then
    e2e_expect_same "$E2E_DIR/expected" "$E2E_DIR/actual" "output after $1"
  fi
}

# CPU time (user + system, all threads) of a process, in clock ticks.
e2e_cpu_ticks() {
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}

# --- a client of the tests' own (x11_probe.cpp); E2E_PROBE is its path -----

# e2e_silent_owner [clipboard|primary]: a client that takes the selection
# and never answers a request for it. Returns once it owns it; its pid is
# E2E_SILENT_PID. It stays until the test ends or it is stopped.
e2e_silent_owner() {
  local out="$E2E_DIR/silent.$RANDOM"
  "$E2E_PROBE" own "${1:-clipboard}" >"$out" 2>>"$E2E_DIR/probe.log" &
  E2E_SILENT_PID=$!
  E2E_PIDS+=("$E2E_SILENT_PID")
  _e2e_silent_owns() {
    e2e_running "$E2E_SILENT_PID" || e2e_fail "the silent owner ended before it owned the selection"
    grep -q '^owned$' "$out"
  }
  e2e_wait_until "the silent owner to own the selection" _e2e_silent_owns
}

# e2e_ping MS: pings the window every 10 ms for MS milliseconds; prints the
# longest wait for an answer, in milliseconds.
e2e_ping() {
  "$E2E_PROBE" ping "$VELLUMO_WIN" "$1"
}

# e2e_expect_answering MS WHAT: the window answers every ping within
# E2E_ANSWER_MS (100 by default) for MS milliseconds.
e2e_expect_answering() {
  local longest
  longest=$(e2e_ping "$1")
  e2e_log "longest wait for the window $2: $longest ms"
  ((longest <= ${E2E_ANSWER_MS:-100})) || e2e_fail "the window did not answer for $longest ms $2"
}

# e2e_other_window: the id of another visible window of the program than
# its main one (an error box, a question), or nothing.
e2e_other_window() {
  xdotool search --onlyvisible --pid "$VELLUMO_PID" 2>/dev/null | grep -vx "$VELLUMO_WIN" | head -n 1 || true
}

# The progress bar and "Отмена" sit at the right end of the caption's row
# (the layout is fixed: the bar from x 349 to 499, the button from 504 to
# 584, both from y 7 to 25), right of where the idle caption ends: there
# the bare row is all background, a bar or a button shows colours.
e2e_bar_shows() { (($("$E2E_PROBE" colours "$VELLUMO_WIN" 430 10 60 12) > 1)); }
e2e_cancel_shows() { (($("$E2E_PROBE" colours "$VELLUMO_WIN" 508 9 72 14) > 1)); }
