#!/usr/bin/env bash
# The Windows programs: cross-builds velt.exe and its companion tools as
# 32-bit programs (PE32, MinGW-w64, win32 thread model), checks that each
# loads on Windows XP SP3 (scripts/check-xp-imports.sh, itself shown to fail
# on a program that XP cannot load), that velt.exe carries none of the
# companion tools' platform calls, and runs the end-to-end scenarios of
# velt.exe and the Windows-only scenarios under a 32-bit Wine, in a Wine
# prefix of the build tree, under the fixed clock; then shows that the clock
# is fixed for velt.exe: without the 32-bit clock the clock's own scenario
# fails. Needs the default build's end-to-end test binary
# (scripts/test-all.sh builds it first); VELT_E2E_TESTS names another one.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
build="$root/build/win32"
mapfile -t programs <"$build/windows-programs.txt"
exe="$build/velt.exe"

# A 32-bit console program for Intel 80386.
kind=$(file -b "$exe")
echo "velt.exe: $kind"
case "$kind" in
  "PE32 executable (console) Intel 80386"*) ;;
  *) echo "velt.exe is not a 32-bit Windows console program" >&2; exit 1 ;;
esac

# The import check fails, naming them, on two functions that XP lacks.
probe="$build/newer-than-xp.exe"
i686-w64-mingw32-g++-win32 -D_WIN32_WINNT=0x0600 -static -o "$probe" tests/windows/newer_than_xp.cpp
if out=$(bash scripts/check-xp-imports.sh "$probe" 2>&1); then
  echo "the import check passed a program that imports GetTickCount64" >&2
  exit 1
fi
for name in GetTickCount64 _wfopen_s; do
  grep -q "imports $name from" <<<"$out" || { echo "the import check did not name $name:" >&2; echo "$out" >&2; exit 1; }
done
echo "import check: fails on a program that XP cannot load (GetTickCount64, _wfopen_s)"

# Every program of the package loads on XP.
bash scripts/check-xp-imports.sh "${programs[@]}"

# velt.exe carries none of the companion tools' platform calls
# (platform/tool_platform.h: command line, console, the file written whole, and the wide text beneath them); velt-check.exe
# carries every one, which shows that the symbol listing sees them.
toolCalls='velt::platform::(CommandLineArguments|OpenArgumentForReading|EnterArgumentDirectory|UseUtf8Console|ArgumentAbsoluteName|TemporaryNameBeside|WriteArgumentFileWhole|Utf8ToUtf16|Utf16ToUtf8)\b'
if nm -C "$exe" | grep -E "$toolCalls"; then
  echo "velt.exe carries the tools' platform calls above" >&2
  exit 1
fi
found=$(nm -C "$build/tools/velt-check.exe" | grep -oE "$toolCalls" | sort -u | wc -l)
[ "$found" -eq 9 ] || { echo "velt-check.exe shows $found of the 9 tools' platform calls: the check sees nothing" >&2; exit 1; }
echo "tools' platform calls: none in velt.exe, all 9 in velt-check.exe"

e2e=${VELT_E2E_TESTS:-$root/build/default/tests/velt_e2e_tests}
if [ ! -x "$e2e" ]; then
  echo "no end-to-end test binary at $e2e (run scripts/test-all.sh)" >&2
  exit 1
fi

trap 'wineserver -k || true' EXIT
. scripts/wine-prefix.sh "$root"
(cd "$WINEPREFIX" && wine "$exe" </dev/null >/dev/null 2>&1) || true

export VELT_WINE_EXE="$exe"
export VELT_WINE_HISTLIST="$build/tools/velt-histlist.exe"
export VELT_WINE_PKTLIST="$build/tools/velt-pktlist.exe"
export VELT_WINE_CHECK="$build/tools/velt-check.exe"
"$e2e" --gtest_filter='*velt_exe*:WindowsTools.*' --gtest_brief=1

# The clock's own scenario fails when velt.exe runs on the real clock.
clockTest='*FixedClockHolds*velt_exe*'
if VELT_WINE_REAL_CLOCK=1 "$e2e" --gtest_filter="$clockTest" --gtest_brief=1 >"$build/real-clock.log" 2>&1; then
  echo "the fixed clock's scenario passed on the real clock: it proves nothing" >&2
  exit 1
fi
grep -q "FAILED" "$build/real-clock.log" || { cat "$build/real-clock.log" >&2; exit 1; }
echo "fixed clock: its scenario passes under the 32-bit clock and fails without it"
