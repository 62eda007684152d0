#!/usr/bin/env bash
# Whole-process benchmark of `vellumo --convert`, side by side in one run:
#   - the filter (auto, and explicit utf-8 and windows-1251: the latter reads
#     the same UTF-8 bytes as Windows-1251 letters, so it measures that
#     decoding, not a result anyone wants) on a generated 64 MiB mixed file
#     (prose, code, Cyrillic) and a dense worst-case file, all switches on,
#     output to /dev/null; and auto with all three switches off;
#   - Python's html.escape(s, quote=False) and Perl's
#     HTML::Entities::encode_entities($s, '<>&') on the same files;
#   - the I/O floor: cli_io_floor, a small program without Qt (like
#     `vellumo` itself, which loads the window's library only for the window)
#     that runs the filter's own reading and writing code (TInputFile,
#     TOutputFile, the same block size) copying the file unchanged, and
#     `vellumo --version` for the program's start-up alone;
#   - peak RSS (GNU time) converting a 1 GiB file: a regular file with auto
#     and utf-8, and a pipe with utf-8 and with auto (which holds the pipe
#     until its encoding is known: 64 MiB in memory, the rest in $TMPDIR);
#   - the wall time of that 1 GiB through a pipe, auto against utf-8: what
#     holding it costs.
# Medians of RUNS (default 5) runs, interleaved so that load on the shared
# machine hits every command alike. Beside the wall time, the CPU time (user
# and system, of every thread) shows how much of the run the filter's threads
# share: wall time near an eighth of the CPU time on eight threads means all
# were busy throughout.
# With OLD_VELLUMO, another build of the program (an earlier commit's, say)
# runs in the same rounds, its rows named old_*, for a before-and-after
# ratio on the same load.
#   bench/cli_bench.sh [BUILD_DIR [OLD_VELLUMO]]   (default build/release, built here)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. bench/bench_common.sh
runs=${RUNS:-5}
build=${1:-build/release}
old=${2:-}

# Python and Perl from Debian, and GNU time; not build dependencies.
missing=()
[[ -x /usr/bin/python3 ]] || missing+=(python3)
/usr/bin/perl -MHTML::Entities -e1 2>/dev/null || missing+=(libhtml-parser-perl)
[[ -x /usr/bin/time ]] || missing+=(time)
if ((${#missing[@]})); then
  if [[ $EUID -eq 0 ]]; then
    # A fresh machine may have no package lists yet.
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
      { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; }
  else
    echo "cli_bench.sh needs: ${missing[*]} (sudo apt-get install ${missing[*]})" >&2
    exit 1
  fi
fi

if [[ $build == build/release ]]; then
  # The compiler, Qt and Google Benchmark, as for any build here.
  scripts/install-deps.sh
  cmake --preset release >/dev/null
  cmake --build --preset release -j2 --target vellumo cli_io_floor >/dev/null
fi
vellumo=$build/ui/vellumo
floor=$build/bench/cli_io_floor

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_bench_files "$work" worst
# 1 GiB for the memory check: the mixed file sixteen times.
for _ in $(seq 16); do cat "$work/mixed"; done >"$work/big"

py_escape='import sys, html; sys.stdout.write(html.escape(open(sys.argv[1], encoding="utf-8", newline="").read(), quote=False))'
pl_escape='use HTML::Entities; local $/; my $s = <>; print encode_entities($s, "<>&");'

names=(floor start vellumo_auto vellumo_utf8 vellumo_1251 vellumo_off python perl)
[[ -n $old ]] && names+=(old_auto old_utf8 old_1251 old_off)
run_one() {  # name file
  case $1 in
    floor) "$floor" "$2" ;;
    start) "$vellumo" --version ;;
    vellumo_auto) "$vellumo" --convert "$2" ;;
    vellumo_utf8) "$vellumo" --convert --encoding=utf-8 "$2" ;;
    vellumo_1251) "$vellumo" --convert --encoding=windows-1251 "$2" ;;
    vellumo_off) "$vellumo" --convert --no-mail --no-link --no-hard-space "$2" ;;
    old_auto) "$old" --convert "$2" ;;
    old_utf8) "$old" --convert --encoding=utf-8 "$2" ;;
    old_1251) "$old" --convert --encoding=windows-1251 "$2" ;;
    old_off) "$old" --convert --no-mail --no-link --no-hard-space "$2" ;;
    python) /usr/bin/python3 -c "$py_escape" "$2" ;;
    perl) /usr/bin/perl -e "$pl_escape" "$2" ;;
  esac
}

# CPU seconds (user + system) of this shell's finished children so far.
# `times` runs here, not in a subshell, whose children would be its own.
children_cpu() {
  times >"$work/times"
  tail -1 "$work/times" | awk '{
    t = 0
    for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] }
    printf "%.4f", t }'
}

for corpus in mixed worst; do
  file=$work/$corpus
  size=$(stat -c %s "$file")
  declare -A times=() cpus=()
  cat "$file" >/dev/null  # in the page cache for everyone
  for ((r = 0; r < runs; r++)); do
    for name in "${names[@]}"; do
      children_cpu >"$work/c0"
      t0=$EPOCHREALTIME
      run_one "$name" "$file" >/dev/null
      t1=$EPOCHREALTIME
      children_cpu >"$work/c1"
      c0=$(<"$work/c0") c1=$(<"$work/c1")
      times[$name]+="$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.4f", b - a}') "
      cpus[$name]+="$(awk -v a="$c0" -v b="$c1" 'BEGIN {printf "%.4f", b - a}') "
    done
  done
  echo "== $corpus: $((size >> 20)) MiB, whole-process wall time and CPU time, medians of $runs"
  declare -A med=() cpu=()
  for name in "${names[@]}"; do
    med[$name]=$(tr ' ' '\n' <<<"${times[$name]}" | grep . | median)
    cpu[$name]=$(tr ' ' '\n' <<<"${cpus[$name]}" | grep . | median)
  done
  for name in "${names[@]}"; do
    awk -v n="$name" -v t="${med[$name]}" -v c="${cpu[$name]}" -v s="$size" -v v="${med[vellumo_auto]}" -v f="${med[floor]}" 'BEGIN {
      mbs = (n == "start") ? "              " : sprintf("%8.0f MB/s", s / t / 1e6);
      printf "  %-13s %8.3f s %s   %6.2fx vellumo auto   %6.2fx floor   CPU %7.3f s\n", n, t, mbs, t / v, t / f, c }'
  done
done

echo "== peak RSS converting $(($(stat -c %s "$work/big") >> 20)) MiB (GNU time, maximum resident set size)"
rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
echo "  auto, regular file:   $(rss "$vellumo" --convert "$work/big") KiB"
echo "  utf-8, regular file:  $(rss "$vellumo" --convert --encoding=utf-8 "$work/big") KiB"
echo "  utf-8, pipe:          $(rss sh -c 'cat "$1" | "$0" --convert --encoding=utf-8 | cat >/dev/null' "$vellumo" "$work/big") KiB (with sh and cat)"
echo "  auto, pipe:           $(rss sh -c 'cat "$1" | "$0" --convert | cat >/dev/null' "$vellumo" "$work/big") KiB (64 MiB held in memory, the rest in \$TMPDIR; with sh and cat)"
echo "  version only:         $(rss "$vellumo" --version) KiB"
if [[ -n $old ]]; then
  echo "  old, auto, regular:   $(rss "$old" --convert "$work/big") KiB"
  echo "  old, utf-8, pipe:     $(rss sh -c 'cat "$1" | "$0" --convert --encoding=utf-8 | cat >/dev/null' "$old" "$work/big") KiB (with sh and cat)"
fi
echo "== 1 GiB through a pipe, whole-process wall time, medians of $runs (auto holds it first)"
declare -A piped=()
for ((r = 0; r < runs; r++)); do
  for encoding in auto utf-8; do
    t0=$EPOCHREALTIME
    cat "$work/big" | "$vellumo" --convert --encoding="$encoding" >/dev/null
    t1=$EPOCHREALTIME
    piped[$encoding]+="$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.4f", b - a}') "
  done
done
auto_t=$(tr ' ' '\n' <<<"${piped[auto]}" | grep . | median)
utf8_t=$(tr ' ' '\n' <<<"${piped[utf-8]}" | grep . | median)
awk -v a="$auto_t" -v u="$utf8_t" 'BEGIN {
  printf "  auto   %8.3f s   %5.2fx utf-8\n  utf-8  %8.3f s\n", a, a / u, u }'
