#!/usr/bin/env bash
# Interoperability: packets written by velt and velt-os2 under a fixed clock
# are tossed by crashmail, a real FidoNet tosser, and the messages it stores
# are checked (tests/interop/crashmail_interop.py).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/interop
for tool in crashmail python3; do
  command -v "$tool" >/dev/null || { echo "interop: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done
cmake --preset interop >/dev/null
cmake --build --preset interop -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

status=0
for flavour in "velt w32" "velt-os2 OS/2"; do
  set -- $flavour
  python3 tests/interop/crashmail_interop.py --velt "$build/$1" --platform "$2" \
    --histbuild "$build/tools/velt-histbuild" || status=1
done
[ "$status" -eq 0 ] && echo "interop: crashmail took every packet and stored every message as expected"
exit "$status"
