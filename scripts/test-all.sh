#!/usr/bin/env bash
# Installs what the tests need (when missing), builds everything and runs
# every test: unit and end-to-end tests of velt and velt-os2, then each
# further stage in scripts/stages/ (interop with crashmail, Windows build
# under Wine, the loop with real binkd daemons, sanitizers, velt-view's page
# in headless Chromium, fuzzing, package) in name order.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

for stage in scripts/stages/*.sh; do
  [ -e "$stage" ] || continue
  echo "== $(basename "$stage" .sh)"
  bash "$stage"
done
echo "All tests passed."
