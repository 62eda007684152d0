#!/usr/bin/env bash
# Whole-process benchmark of `vellumo --decode`, side by side in one run:
#   - decode      vellumo --decode of 64 MiB of the program's own output of
#                 the mixed file (cli_bench.sh's generator: prose, code,
#                 Cyrillic, mail addresses, links; all switches on), cut at
#                 its last line feed before 64 MiB;
#   - convert     vellumo --convert of 64 MiB of the mixed file itself;
#   - python      Python's html.unescape of the same 64 MiB of output;
#   - floor       cli_io_floor copying the output unchanged (the filter's own
#                 reading and writing code);
# all to /dev/null, medians of RUNS (default 5) runs, interleaved so that
# load on the shared machine hits every command alike.
#   bench/decode_cli_bench.sh [BUILD_DIR]   (default build/release, built here)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. bench/bench_common.sh
runs=${RUNS:-5}
build=${1:-build/release}
[[ -x /usr/bin/python3 ]] || { echo "decode_cli_bench.sh needs python3" >&2; exit 1; }
if [[ $build == build/release ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j 8 --target vellumo cli_io_floor >/dev/null
fi
vellumo=$build/ui/vellumo
floor=$build/bench/cli_io_floor

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_bench_files "$work"
# The program's output of it, grown past 64 MiB, then cut back to 64 MiB at
# a line feed.
cat "$work/mixed" "$work/mixed" | "$vellumo" --convert - >"$work/long.html"
/usr/bin/python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
data = open(f"{work}/long.html", "rb").read(64 << 20)
open(f"{work}/output.html", "wb").write(data[:data.rindex(b"\n") + 1])
PY
rm "$work/long.html"

py_unescape='import sys, html; sys.stdout.write(html.unescape(open(sys.argv[1], encoding="utf-8", newline="").read()))'
names=(floor convert decode python)
run_one() {
  case $1 in
    floor) "$floor" "$work/output.html" ;;
    convert) "$vellumo" --convert "$work/mixed" ;;
    decode) "$vellumo" --decode "$work/output.html" ;;
    python) /usr/bin/python3 -c "$py_unescape" "$work/output.html" ;;
  esac
}

cat "$work/mixed" "$work/output.html" >/dev/null  # in the page cache
declare -A times=()
for ((r = 0; r < runs; r++)); do
  for name in "${names[@]}"; do
    t0=$EPOCHREALTIME
    run_one "$name" >/dev/null
    t1=$EPOCHREALTIME
    times[$name]+="$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.4f", b - a}') "
  done
done
size=$(stat -c %s "$work/output.html")
echo "== decoding $((size >> 20)) MiB of the program's output, whole-process wall time, medians of $runs"
declare -A med=()
for name in "${names[@]}"; do med[$name]=$(tr ' ' '\n' <<<"${times[$name]}" | grep . | median); done
for name in "${names[@]}"; do
  awk -v n="$name" -v t="${med[$name]}" -v d="${med[decode]}" 'BEGIN {
    printf "  %-8s %8.3f s   %6.2fx the time of decode\n", n, t, t / d }'
done
