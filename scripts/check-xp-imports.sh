#!/usr/bin/env bash
# Checks that each Windows program loads on Windows XP SP3: it imports from
# KERNEL32.dll and msvcrt.dll only, and of those only functions that XP's
# DLLs export. Fails naming every program, DLL and function that breaks it.
#   scripts/check-xp-imports.sh PROGRAM.exe...
# The sources of what XP has:
# - KERNEL32.dll: the MinGW-w64 headers declare a function only for the
#   Windows versions that have it, so a name whose address does not compile
#   with _WIN32_WINNT=0x0501 (XP) is not XP's (GetTickCount64 is Vista's).
# - msvcrt.dll: XP's system C runtime is the one of Visual C++ 7.0; MinGW-w64
#   ships the export list of that runtime as its import library libmsvcr70.a.
#   A name it lacks (the _s functions, for one) came after XP.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 PROGRAM.exe..." >&2; exit 2; }

triplet=i686-w64-mingw32
objdump=$triplet-objdump
cxx=$triplet-g++-win32
msvcr70=/usr/$triplet/lib/libmsvcr70.a
for tool in "$objdump" "$cxx" nm; do
  command -v "$tool" >/dev/null || { echo "check-xp-imports: $tool not found (g++-mingw-w64-i686)" >&2; exit 2; }
done
[ -f "$msvcr70" ] || { echo "check-xp-imports: $msvcr70 not found" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The exports of XP's msvcrt.dll, one name a line (i386 names carry a "_").
nm "$msvcr70" | sed -n 's/^.* I __imp__//p' | sort -u >"$scratch/msvcrt-xp"

# True when every name compiles as a KERNEL32 function of XP.
xp_kernel32() {
  {
    echo '#define _WIN32_WINNT 0x0501'
    echo '#define WINVER 0x0501'
    echo '#include <windows.h>'
    local i=0 name
    for name in "$@"; do
      echo "void* const kProbe$i = reinterpret_cast<void*>(&::$name);"
      i=$((i + 1))
    done
  } >"$scratch/probe.cpp"
  "$cxx" -fsyntax-only -x c++ "$scratch/probe.cpp" >/dev/null 2>&1
}

fail=0
for exe in "$@"; do
  [ -f "$exe" ] || { echo "check-xp-imports: no file $exe" >&2; exit 2; }
  program=$(basename "$exe")
  # "DLL: name" for every imported function (an import by ordinal has no name).
  "$objdump" -p "$exe" | awk '
    /^\tDLL Name:/ { dll = $3; next }
    /^$/ { dll = "" }
    dll != "" && $1 ~ /^[0-9a-f]+$/ && NF >= 3 { print dll ": " $3 }
    dll != "" && $1 ~ /^[0-9a-f]+$/ && NF == 2 { print dll ": <ordinal " $2 ">" }' | sort -u >"$scratch/imports"
  [ -s "$scratch/imports" ] || { echo "check-xp-imports: $program: no imports found" >&2; fail=1; continue; }
  kernel32=()
  count=0
  while IFS= read -r line; do
    dll=${line%%: *}
    name=${line#*: }
    count=$((count + 1))
    case "$name" in
      "<ordinal "*) echo "$program imports $dll by ordinal only; XP cannot be checked for it" >&2; fail=1; continue ;;
    esac
    case "${dll,,}" in
      kernel32.dll) kernel32+=("$name") ;;
      msvcrt.dll)
        if ! grep -qxF -- "$name" "$scratch/msvcrt-xp"; then
          echo "$program imports $name from $dll, which Windows XP's msvcrt.dll lacks" >&2
          fail=1
        fi ;;
      *) echo "$program imports $name from $dll; only KERNEL32.dll and msvcrt.dll are allowed" >&2; fail=1 ;;
    esac
  done <"$scratch/imports"
  if [ ${#kernel32[@]} -gt 0 ] && ! xp_kernel32 "${kernel32[@]}"; then
    # One at a time, to name each function that XP lacks.
    for name in "${kernel32[@]}"; do
      if ! xp_kernel32 "$name"; then
        echo "$program imports $name from KERNEL32.dll, which Windows XP's KERNEL32.dll lacks" >&2
        fail=1
      fi
    done
  fi
  echo "$program: $count imports from $(cut -d: -f1 "$scratch/imports" | sort -u | tr '\n' ' ')"
done
exit $fail
