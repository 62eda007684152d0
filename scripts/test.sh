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

echo "== package: build the .debs, lintian, their files, dependencies, install and purge"
debs=$(scripts/package.sh | tail -n 2)
cli_deb=$(head -n 1 <<<"$debs")
window_deb=$(tail -n 1 <<<"$debs")
# Any error or warning fails; notes (I:) are shown but allowed. Overrides live
# in debian/, each with its reason.
lintian --profile debian --fail-on error,warning --display-info "${window_deb%.deb}.changes" ||
  { echo "lintian finds errors or warnings in the packages" >&2; exit 1; }
# Exactly these files, so that nothing of the build (tests, benchmarks, static
# libraries) slips in and nothing a desktop needs is left out. The window is a
# private library that the program loads from its own folder under /usr/lib.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
check_files() {
  local deb=$1 expected=$2 files
  files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
  [[ $files == "$expected" ]] ||
    { echo "the files of $(basename "$deb") differ from the expected list:" >&2
      diff <(echo "$expected") <(echo "$files") >&2; exit 1; }
}
check_files "$cli_deb" "./usr/bin/vellumo
./usr/share/doc/vellumo-cli/changelog.gz
./usr/share/doc/vellumo-cli/copyright
./usr/share/locale/ru/LC_MESSAGES/vellumo.mo
./usr/share/man/man1/vellumo.1.gz
./usr/share/man/ru/man1/vellumo.1.gz"
check_files "$window_deb" "./usr/lib/$multiarch/vellumo/libvellumo-window.so
./usr/share/applications/org.vellumo.Vellumo.desktop
./usr/share/doc/vellumo/changelog.gz
./usr/share/doc/vellumo/copyright
./usr/share/icons/hicolor/scalable/apps/org.vellumo.Vellumo.svg
./usr/share/lintian/overrides/vellumo
./usr/share/metainfo/org.vellumo.Vellumo.metainfo.xml"
# The command line depends on the C and C++ libraries alone, nothing
# graphical; the window on it (the same version), on Qt, and on what Qt loads
# at run time besides the libraries it links.
version=$(dpkg-deb -f "$cli_deb" Version)
depends=$(dpkg-deb -f "$cli_deb" Depends)
names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//' | sort | tr '\n' ' ')
[[ $names == "libc6 libgcc-s1 libstdc++6 " ]] ||
  { echo "vellumo-cli depends on more than the C and C++ libraries: $depends" >&2; exit 1; }
depends=$(dpkg-deb -f "$window_deb" Depends)
for need in "vellumo-cli (= $version)" libqt6svg6 qt6-qpa-plugins qt6-translations-l10n fonts-dejavu-core libqt6widgets6; do
  [[ ", $depends," == *", $need"[\ ,\|]* ]] ||
    { echo "vellumo does not depend on $need: $depends" >&2; exit 1; }
done
# Installed and purged for real, where this run may (root, and neither
# package installed before): each purge removes what that package brought.
if ((EUID == 0)) && ! dpkg-query -W vellumo vellumo-cli >/dev/null 2>&1; then
  listed() { dpkg-deb --fsys-tarfile "$1" | tar -t | grep -v '/$' | sed 's/^\.//'; }
  left() { local f; for f in $(listed "$1"); do [[ ! -e $f ]] || echo "$f"; done; }
  dpkg -i "$cli_deb" "$window_deb" >/dev/null
  for f in $(listed "$cli_deb") $(listed "$window_deb"); do
    [[ -e $f ]] || { echo "installed, but missing: $f" >&2; exit 1; }
  done
  LC_ALL=ru_RU.UTF-8 MANPAGER=cat man vellumo 2>/dev/null | grep -q 'ИМЯ' ||
    { echo "the Russian manual page is not found in a Russian locale" >&2; exit 1; }
  LC_ALL=C MANPAGER=cat man vellumo 2>/dev/null | grep -q '^NAME' ||
    { echo "the English manual page is not found in the C locale" >&2; exit 1; }
  dpkg --purge vellumo >/dev/null
  [[ -z $(left "$window_deb") ]] || { echo "purging vellumo leaves: $(left "$window_deb")" >&2; exit 1; }
  # The command line alone: the window's absence is one line and status 1.
  set +e
  message=$(env -u WAYLAND_DISPLAY DISPLAY=:0 LC_ALL=C /usr/bin/vellumo 2>&1); status=$?
  set -e
  [[ $status == 1 && $message == "vellumo: the window is not installed; the package 'vellumo' brings it"* ]] ||
    { echo "without the window: status $status, $message" >&2; exit 1; }
  [[ $(printf 'a<b' | /usr/bin/vellumo --convert) == $'a&lt;b\r' ]] ||
    { echo "vellumo-cli alone does not convert" >&2; exit 1; }
  dpkg --purge vellumo-cli >/dev/null
  [[ -z $(left "$cli_deb") ]] || { echo "purging vellumo-cli leaves: $(left "$cli_deb")" >&2; exit 1; }
else
  echo "package: install and purge not tried (not root, or vellumo already installed)"
fi
echo "packages: $cli_deb $window_deb"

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
