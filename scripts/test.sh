#!/usr/bin/env bash
# Builds and runs every test: a debug build, then the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the tests of what runs
# off the GUI thread under ThreadSanitizer, then the Debian package (lintian,
# its file list), then a bounded libFuzzer run of each fuzz target.
# Installs missing Debian packages first (see scripts/deps.txt).
#   FUZZ_SECONDS=N  how long libFuzzer runs in all, shared between the
#                   targets (default 60; 0 skips the run)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/install-deps.sh

# The locales the command line's messages are checked in, besides C and
# C.UTF-8 (the C library's own): English, Russian, and Russian in an 8-bit
# character set.
for wanted in en_US.UTF-8 ru_RU.UTF-8 ru_RU.KOI8-R; do
  # A locale that is missing falls back to C, whose character set is ASCII.
  if [[ $(LC_ALL=$wanted locale charmap 2>/dev/null) != "${wanted#*.}" ]]; then
    echo "== generating the locale $wanted"
    sudo=()
    if ((EUID != 0)); then sudo=(sudo); fi
    "${sudo[@]}" localedef -i "${wanted%%.*}" -f "${wanted#*.}" "$wanted"
  fi
done

jobs=$(nproc)
for preset in dev asan; do
  echo "== $preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# The tsan preset builds and runs only the tests of code that runs on
# threads of its own and not inside Qt (see CMakePresets.json).
echo "== tsan: configure, build, test"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"

echo "== package: build the .deb, lintian, its files and dependencies"
deb=$(scripts/package.sh | tail -n 1)
# Any error or warning fails; notes (I:) are shown but allowed. Overrides live
# in debian/, each with its reason.
lintian --profile debian --fail-on error,warning --display-info "${deb%.deb}.changes" ||
  { echo "lintian finds errors or warnings in the package" >&2; exit 1; }
# Exactly these files, so that nothing of the build (tests, benchmarks, static
# libraries) slips in and nothing a desktop needs is left out. The window is a
# private library that the program loads from its own folder under /usr/lib.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expected="./usr/bin/vellumo
./usr/lib/$multiarch/vellumo/libvellumo-window.so
./usr/share/applications/org.vellumo.Vellumo.desktop
./usr/share/doc/vellumo/changelog.gz
./usr/share/doc/vellumo/copyright
./usr/share/icons/hicolor/scalable/apps/org.vellumo.Vellumo.svg
./usr/share/locale/ru/LC_MESSAGES/vellumo.mo
./usr/share/man/man1/vellumo.1.gz
./usr/share/metainfo/org.vellumo.Vellumo.metainfo.xml"
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
[[ $files == "$expected" ]] ||
  { echo "the package's files differ from the expected list:" >&2
    diff <(echo "$expected") <(echo "$files") >&2; exit 1; }
# What the program loads at run time besides the libraries it links.
depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6svg6 qt6-qpa-plugins qt6-translations-l10n fonts-dejavu-core libqt6widgets6; do
  [[ ", $depends," == *", $need"[\ ,\|]* ]] ||
    { echo "the package does not depend on $need: $depends" >&2; exit 1; }
done
echo "package: $deb"

fuzz_seconds=${FUZZ_SECONDS:-60}
if ((fuzz_seconds > 0)); then
  # Each target with its saved corpus; the time is shared out between them.
  targets=(convert_fuzzer:fuzz/corpus decode_fuzzer:fuzz/decode_corpus
           textstore_fuzzer:fuzz/textstore_corpus)
  share=$((fuzz_seconds / ${#targets[@]}))
  ((share > 0)) || share=1
  echo "== fuzz: libFuzzer for ${fuzz_seconds}s, ${share}s for each of ${#targets[@]} targets, starting from the saved corpora"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  for entry in "${targets[@]}"; do
    target=${entry%%:*}
    corpus=${entry#*:}
    mkdir "$scratch/$target"
    echo "-- $target"
    build/fuzz/fuzz/"$target" -max_total_time="$share" -timeout=10 \
      -rss_limit_mb=4096 -print_final_stats=1 "$scratch/$target" "$corpus"
  done
fi
echo "All tests passed."
