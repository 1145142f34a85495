#!/usr/bin/env bash
# Installs what the tests need (when missing), builds everything and runs
# every test: unit and end-to-end tests of velt and velt-os2, then each
# further stage in scripts/stages/ (interop with crashmail, Windows build
# under Wine, the loop with real binkd daemons, sanitizers, velt-view's page
# in headless Chromium, fuzzing, package) in name order.
#
#   bash scripts/test-all.sh [STAGE...]
#
# With arguments only the stages named run, in the order given: a stage is
# named by its file name in scripts/stages/ without .sh (20-windows,
# 25-binkd), and "default" is the default build with its unit and
# end-to-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
if [ ${#stages[@]} -eq 0 ]; then
  stages=(default)
  for stage in scripts/stages/*.sh; do
    [ -e "$stage" ] && stages+=("$(basename "$stage" .sh)")
  done
fi
for name in "${stages[@]}"; do
  if [ "$name" != default ] && [ ! -e "scripts/stages/$name.sh" ]; then
    echo "test-all: no stage $name (the stages: default$(for s in scripts/stages/*.sh; do printf ' %s' "$(basename "$s" .sh)"; done))" >&2
    exit 2
  fi
done

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
for name in "${stages[@]}"; do
  echo "== $name"
  if [ "$name" = default ]; then
    cmake --preset default >/dev/null
    cmake --build --preset default -j "$jobs"
    ctest --preset default -j "$jobs"
  else
    bash "scripts/stages/$name.sh"
  fi
done
if [ $# -eq 0 ]; then
  echo "All tests passed."
else
  echo "Tests passed: ${stages[*]}."
fi
