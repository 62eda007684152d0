#!/usr/bin/env bash
# How long another program holding the clipboard can stop the window: the
# real program under Xvfb, pinged (_NET_WM_PING) every 10 ms by the tests'
# own X11 client, the longest wait for an answer in each case:
#   changes  a client that never answers takes the clipboard (nothing done
#            in the window): 12 s watched;
#   start    the program started while such a client holds the clipboard:
#            time until the window shows, then the longest wait within 25 s
#            of the start;
#   paste    Paste while the owner (xclip) is stopped with SIGSTOP: 7 s
#            watched.
# Medians of RUNS (default 3) runs; with OLD_VELLUMO, an earlier build in the
# same rounds, for a before-and-after comparison on the same load.
#   bench/clipboard_stalls.sh BUILD_DIR [OLD_VELLUMO]   (BUILD_DIR with tests: build/dev)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-build/dev}" && pwd)
old=${2:-}
runs=${RUNS:-3}
source "$here/tests/e2e/common.sh"
E2E_PROBE="$build/tests/e2e/x11_probe"
[[ -x $E2E_PROBE ]] || e2e_fail "no $E2E_PROBE: build with tests first"

declare -A results
programs=("new:$build/ui/vellumo")
[[ -n $old ]] && programs+=("old:$old")

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

stop_vellumo() {
  e2e_stop "$VELLUMO_PID"
  e2e_reap "$VELLUMO_PID" || true
}

e2e_start_xvfb
printf 'offered' >"$E2E_DIR/offered"
for ((run = 1; run <= runs; run++)); do
  for entry in "${programs[@]}"; do
    name=${entry%%:*} exe=${entry#*:}

    # Started with a normal owner, so that the start itself waits on nobody.
    e2e_clip_set "$E2E_DIR/offered" UTF8_STRING
    e2e_start_vellumo "$exe"
    e2e_silent_owner clipboard
    results[$name.changes]+=" $(e2e_ping 12000)"
    stop_vellumo

    e2e_silent_owner clipboard
    start=$(now_ms)
    e2e_start_vellumo "$exe"
    shown=$(($(now_ms) - start))
    results[$name.start_shown]+=" $shown"
    results[$name.start]+=" $(e2e_ping $((25000 - shown)))"
    stop_vellumo

    e2e_start_vellumo "$exe"
    e2e_focus
    e2e_clip_set "$E2E_DIR/offered" UTF8_STRING
    kill -STOP "$E2E_CLIP_PID"
    e2e_key ctrl+alt+v
    results[$name.paste]+=" $(e2e_ping 7000)"
    kill -CONT "$E2E_CLIP_PID"
    stop_vellumo
  done
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
printf '%-12s %-22s %s\n' program case "median ms (runs)"
for entry in "${programs[@]}"; do
  name=${entry%%:*}
  for row in changes start_shown start paste; do
    printf '%-12s %-22s %s (%s)\n' "$name" "$row" "$(median "${results[$name.$row]}")" "${results[$name.$row]# }"
  done
done
