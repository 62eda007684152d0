#!/usr/bin/env bash
# Builds the program (optimised) and starts it. Installs missing Debian
# packages first (see scripts/deps.txt).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target vellumo -j "$(nproc)"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "Built build/release/ui/vellumo, but there is no display to show its window on." >&2
  echo "Run this from a desktop session, or on a virtual one: xvfb-run -a scripts/run.sh" >&2
  exit 1
fi
exec build/release/ui/vellumo "$@"
