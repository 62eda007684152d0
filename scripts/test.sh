#!/usr/bin/env bash
# Builds and runs every test: a debug build, then the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, then a bounded libFuzzer run.
# Installs missing Debian packages first (see scripts/deps.txt).
#   FUZZ_SECONDS=N  how long libFuzzer runs (default 60; 0 skips the run)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/install-deps.sh

jobs=$(nproc)
for preset in dev asan; do
  echo "== $preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

fuzz_seconds=${FUZZ_SECONDS:-60}
if ((fuzz_seconds > 0)); then
  echo "== fuzz: libFuzzer for ${fuzz_seconds}s, starting from the saved corpus"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  build/fuzz/fuzz/convert_fuzzer -max_total_time="$fuzz_seconds" -timeout=10 \
    -rss_limit_mb=4096 -print_final_stats=1 "$scratch" fuzz/corpus
fi
echo "All tests passed."
