#!/usr/bin/env bash
# Builds the Debian binary packages from this tree: vellumo-cli (the command
# line, nothing graphical) and vellumo (the window, which depends on it), and
# prints their paths, vellumo's as the last line; the source package comes along. Needs no network: the build
# dependencies must be installed already (`apt-get build-dep ./` or
# scripts/install-deps.sh); dpkg-buildpackage names any that are missing.
#
# The build runs on a copy of the tree in a temporary folder, because
# dpkg-buildpackage writes the package beside the source folder and leaves
# its build folders in it. The results go to build/package/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/build/package

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
src=$scratch/vellumo-$version

# Everything but build output and version control.
mkdir "$src"
tar -C "$root" --exclude=./build --exclude='./build-*' --exclude=./.git \
  --exclude='./obj-*' -cf - . | tar -C "$src" -xf -

# The source package too (it costs a second), so that lintian checks debian/
# as well; -us -uc: nothing to sign; -j2: the machine is shared.
(cd "$src" && dpkg-buildpackage -us -uc -j"${PACKAGE_JOBS:-2}") >"$scratch/build.log" 2>&1 || {
  tail -n 60 "$scratch/build.log" >&2
  echo "package.sh: dpkg-buildpackage failed (the whole log was in $scratch/build.log)" >&2
  exit 1
}

mkdir -p "$out"
debs=("$scratch"/vellumo-cli_"$version"_*.deb "$scratch"/vellumo_"$version"_*.deb)
for deb in "${debs[@]}"; do
  [[ -f $deb ]] || { echo "package.sh: $(basename "$deb") was not built" >&2; exit 1; }
done
# The package, its debug symbols, the source package, and the .changes and
# .buildinfo that list them.
rm -f "$out"/vellumo*_*.deb "$out"/vellumo_*.buildinfo "$out"/vellumo_*.changes \
  "$out"/vellumo_*.dsc "$out"/vellumo_*.tar.*
cp "$scratch"/vellumo*_"$version"_*.deb "$scratch"/vellumo_"$version"_*.buildinfo \
  "$scratch"/vellumo_"$version"_*.changes "$scratch"/vellumo_"$version".dsc \
  "$scratch"/vellumo_"$version".tar.* "$out"/
for deb in "${debs[@]}"; do echo "$out/$(basename "$deb")"; done
