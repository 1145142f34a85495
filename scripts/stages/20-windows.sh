#!/usr/bin/env bash
# velt.exe: cross-builds the Windows program with MinGW-w64, checks that it
# needs no DLL beyond KERNEL32 and the C runtime, and runs the end-to-end
# scenarios against it under Wine, in a Wine prefix of the build tree.
# Needs the default build's end-to-end test binary (scripts/test-all.sh
# builds it first); VELT_E2E_TESTS names another one.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
exe="$root/build/mingw/velt.exe"

# Only system DLLs among the imports.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print $3}' | sort -u)
echo "velt.exe imports: $(echo $imports)"
for dll in $imports; do
  case "$dll" in
    KERNEL32.dll | msvcrt.dll) ;;
    *) echo "velt.exe imports $dll; only KERNEL32.dll and msvcrt.dll are allowed" >&2; exit 1 ;;
  esac
done

e2e=${VELT_E2E_TESTS:-$root/build/default/tests/velt_e2e_tests}
if [ ! -x "$e2e" ]; then
  echo "no end-to-end test binary at $e2e (run scripts/test-all.sh)" >&2
  exit 1
fi

# A hermetic prefix, no terminal or display needed: a console program only.
export WINEPREFIX="$root/build/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"

# One wineserver for the whole suite keeps each run of velt.exe fast.
wineserver -p
trap 'wineserver -k || true' EXIT

# The first run in a session initialises the prefix and starts Wine's
# background services. Done here with output to /dev/null, so that those
# long-lived processes never hold a scenario's standard output open.
wineboot -i </dev/null >/dev/null 2>&1 || true
(cd "$WINEPREFIX" && wine "$exe" </dev/null >/dev/null 2>&1) || true

VELT_WINE_EXE="$exe" "$e2e" --gtest_filter='*velt_exe*' --gtest_brief=1
