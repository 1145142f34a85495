#!/usr/bin/env bash
# The Debian package: builds it with CPack in build/package, checks it with
# lintian (no error may remain), unpacks it into a scratch root, checks that it
# holds the programs, the compressed manual pages, the documents, the
# example node and the scheduler's files (dpkg -c; systemd-analyze verify on
# the unit and the timer where it runs), that every manual page renders, that velt(1) shows the
# README's cron line, and runs the demo from the unpacked files alone (the
# installed velt-histbuild, velt-check and velt on a copy of the installed
# example node).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/package
cmake --preset package >/dev/null
cmake --build --preset package -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
rm -f "$build"/velt_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
debs=("$build"/velt_*.deb)
[ -f "${debs[0]}" ] || { echo "package: cpack made no .deb" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"
dpkg-deb --info "$deb" | grep -E '^ (Package|Version|Architecture|Depends):'

# lintian: errors fail the stage; warnings and notes are shown.
command -v lintian >/dev/null || { echo "package: lintian is missing (run scripts/install-deps.sh)" >&2; exit 1; }
lint=$(lintian --allow-root --tag-display-limit 0 "$deb" 2>&1 || true)
[ -z "$lint" ] || echo "$lint" | sed 's/^/lintian: /'
if grep -q '^E: ' <<<"$lint"; then
  echo "package: lintian reports errors" >&2
  exit 1
fi
echo "package: lintian reports no error"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"

fail=0
man1="velt velt-os2 velt-check velt-histlist velt-pktlist velt-histbuild velt-view velt-gate"
for f in bin/velt bin/velt-os2 bin/velt-check bin/velt-histbuild bin/velt-histlist bin/velt-pktlist bin/velt-view \
         bin/velt-gate share/velt/velt-gate.pl \
         $(for p in $man1; do echo share/man/man1/$p.1.gz; done) share/man/man5/velt.cfg.5.gz \
         share/doc/velt/README.md share/doc/velt/docs/faults.md share/doc/velt/copyright \
         share/doc/velt/changelog.gz \
         share/doc/velt/examples/node/velt.cfg share/doc/velt/examples/node/netmail.tpl \
         share/doc/velt/examples/node/report.tpl share/doc/velt/examples/node/history.txt \
         share/doc/velt/examples/scheduler/velt.service share/doc/velt/examples/scheduler/velt.timer \
         share/doc/velt/examples/scheduler/velt.crontab; do
  if [ ! -e "$root/usr/$f" ]; then
    echo "package: /usr/$f is missing" >&2
    fail=1
  fi
done
for p in velt velt-os2 velt-check velt-histbuild velt-histlist velt-pktlist velt-view velt-gate; do
  [ -x "$root/usr/bin/$p" ] || { echo "package: /usr/bin/$p is not executable" >&2; fail=1; }
done
[ $fail -eq 0 ] || exit 1

# The scheduler's files are in the package's list, under the documentation
# only: nothing is installed where systemd or cron would run it.
listing=$(dpkg -c "$deb")
for f in velt.service velt.timer velt.crontab; do
  grep -qE " \./usr/share/doc/velt/examples/scheduler/$f\$" <<<"$listing" ||
    { echo "package: dpkg -c lists no /usr/share/doc/velt/examples/scheduler/$f" >&2; exit 1; }
done
if grep -qE '\./(etc|lib|usr/lib)/systemd/|\./etc/cron' <<<"$listing"; then
  echo "package: the package installs a unit or a cron job that would run by itself" >&2
  exit 1
fi
echo "package: dpkg -c lists velt.service, velt.timer and velt.crontab under /usr/share/doc/velt/examples/scheduler"

# The unit and the timer as a sysop installs them: systemd-analyze verify on
# the unpacked root, where ExecStart's /usr/bin/velt is the package's (the
# system's own units beside them, for the targets they name).
if ! command -v systemd-analyze >/dev/null || [ ! -d /usr/lib/systemd/system ]; then
  echo "package: systemd-analyze is not installed here: the unit and the timer are not verified"
else
  mkdir -p "$root/usr/lib/systemd" "$root/etc/systemd/system"
  cp -r /usr/lib/systemd/system "$root/usr/lib/systemd/"
  cp "$root/usr/share/doc/velt/examples/scheduler/velt.service" "$root/usr/share/doc/velt/examples/scheduler/velt.timer" \
     "$root/etc/systemd/system/"
  if verify=$(systemd-analyze verify --man=no --root="$root" "$root/etc/systemd/system/velt.service" \
                "$root/etc/systemd/system/velt.timer" 2>&1); then
    echo "package: systemd-analyze verify passes on velt.service and velt.timer"
  elif grep -qiE 'bus|not booted|Operation not permitted|namespace' <<<"$verify"; then
    echo "package: systemd-analyze cannot run in this container, the unit and the timer are not verified: $verify"
  else
    echo "package: systemd-analyze verify fails on velt.service and velt.timer:" >&2
    echo "$verify" >&2
    exit 1
  fi
  # A unit whose program is missing fails, so the pass above means something.
  mv "$root/usr/bin/velt" "$root/usr/bin/velt.aside"
  if systemd-analyze verify --man=no --root="$root" "$root/etc/systemd/system/velt.service" >/dev/null 2>&1; then
    echo "package: systemd-analyze verify passed a unit whose ExecStart is missing: it checks nothing" >&2
    exit 1
  fi
  mv "$root/usr/bin/velt.aside" "$root/usr/bin/velt"
  rm -rf "$root/usr/lib/systemd" "$root/etc"
fi

# Every manual page renders without a warning and says what it is.
for page in man1/velt.1.gz:"velt, velt-os2 - find FidoNet nodes" man5/velt.cfg.5.gz:"velt.cfg - configuration file" \
            man1/velt-check.1.gz:"velt-check - show a node's mistakes" man1/velt-histlist.1.gz:"velt-histlist -" \
            man1/velt-pktlist.1.gz:"velt-pktlist -" man1/velt-histbuild.1.gz:"velt-histbuild -" \
            man1/velt-view.1.gz:"velt-view - show a node's sessions and pauses" \
            man1/velt-gate.1.gz:"velt-gate - refuse a link's call inside its pause" \
            man1/velt-os2.1.gz:"velt, velt-os2 - find FidoNet nodes"; do
  file=$root/usr/share/man/${page%%:*}
  want=${page#*:}
  warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null || true)
  text=$(MANWIDTH=80 man -l "$file" 2>/dev/null | sed 's/.\x08//g')
  if [ -n "$warnings" ] || ! grep -qF -- "$want" <<<"$text"; then
    echo "package: man -l $file does not render:" >&2
    echo "$warnings" >&2
    exit 1
  fi
done
echo "package: man -l renders every manual page"

# velt(1) shows the same cron line as the README.
readme_cron=$(grep -E '^    5 0 \* \* \* ' "$root/usr/share/doc/velt/README.md" | sed 's/^ *//')
man_cron=$(LC_ALL=C MANWIDTH=200 man -l "$root/usr/share/man/man1/velt.1.gz" 2>/dev/null | sed 's/.\x08//g' |
           grep -E '^ *5 0 \* \* \* ' | sed 's/^ *//')
if [ -z "$readme_cron" ] || [ "$readme_cron" != "$man_cron" ]; then
  echo "package: the cron line of velt(1) is not the README's:" >&2
  echo "  README: $readme_cron" >&2
  echo "  velt(1): $man_cron" >&2
  exit 1
fi
echo "package: velt(1) and the README show the same cron line"

# The demo from the installed files only, under a fixed clock where there is
# one, so that no midnight falls between building the history and the run.
out=$(VELT_DEMO_CLOCK="@2026-12-22 10:00:00" bash scripts/demo.sh --prefix "$root/usr")
work=$(sed -n 's/^== Everything is left in //p' <<<"$out")
trap 'rm -rf "$root" "$work"' EXIT
check() {
  if ! grep -qF -- "$1" <<<"$out"; then
    echo "package: the installed demo did not show: $1" >&2
    echo "$out" >&2
    exit 1
  fi
}
check "velt-check: nothing to fix"
check "dry run: 4 events, 4 warnings; velt would end with exit code 1"
check "VELT w32 ver 0.82beta"
check "exit code 1: the run wrote a report or a netmail"
check "2:5020/1234.0      08:00:00-08:05:00  08:07:00-08:09:00  120"
check "Events: 4"
check "024SS16I.00"
check "Netmail     from 2:5020/1.0 to 2:5020/1234.5"
check "TOPT 5"
packets=$(find "$work" -name '*.pkt' | wc -l)
[ "$packets" -eq 4 ] || { echo "package: the installed demo wrote $packets packets, not 4" >&2; exit 1; }
echo "package: the demo ran from the installed files: 4 events, 4 warning packets, the report"

# ---- the Windows ZIP ----------------------------------------------------------
# Built by CPack from the 32-bit Windows build; unpacked into a scratch
# directory, where the example node's make-example.cmd makes its history of
# today with the unpacked velt-histbuild.exe under Wine, on a day that is
# not the one of any other test, and the example node runs from the
# unpacked files alone: velt-check.exe, velt.exe, velt-pktlist.exe on its
# packets and velt-view.exe writing its page.
clock="@2027-03-15 10:00:00"
win=build/win32
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
rm -f "$win"/velt-*-win32.zip
(cd "$win" && cpack -G ZIP >cpack-zip.log 2>&1) || { cat "$win/cpack-zip.log" >&2; exit 1; }
zip="$win/velt-0.82-win32.zip"
[ -f "$zip" ] || { echo "package: cpack made no $zip" >&2; exit 1; }
echo "package: $(basename "$zip")"

scratch=$(mktemp -d)
trap 'rm -rf "$root" "$work" "$scratch"' EXIT
unzip -q "$zip" -d "$scratch"
node="$scratch/velt-0.82-win32"
fail=0
for f in velt.exe velt-check.exe velt-histlist.exe velt-pktlist.exe velt-histbuild.exe velt-view.exe \
         README.txt velt.cfg netmail.tpl report.tpl history.txt make-example.cmd outbound/README.txt \
         doc/velt.txt doc/velt.cfg.txt doc/velt-check.txt doc/velt-histlist.txt doc/velt-pktlist.txt \
         doc/velt-histbuild.txt doc/velt-view.txt; do
  [ -f "$node/$f" ] || { echo "package: the ZIP has no velt-0.82-win32/$f" >&2; fail=1; }
done
[ $fail -eq 0 ] || exit 1
for exe in "$node"/*.exe; do
  case "$(file -b "$exe")" in
    "PE32 executable (console) Intel 80386"*) ;;
    *) echo "package: $(basename "$exe") is not a 32-bit Windows console program" >&2; exit 1 ;;
  esac
done
# The programs as shipped (stripped) load on XP.
bash scripts/check-xp-imports.sh "$node"/*.exe | sed 's/^/package: /'
# Every text file for Windows ends each line in CR LF.
for f in README.txt velt.cfg netmail.tpl report.tpl history.txt make-example.cmd outbound/README.txt doc/*.txt; do
  for file in "$node"/$f; do
    if grep -qv $'\r$' "$file"; then
      echo "package: ${file#"$node"/} has a line without CR LF" >&2
      exit 1
    fi
  done
done
grep -qF "Windows XP" "$node/README.txt" || { echo "package: README.txt does not say which Windows it runs on" >&2; exit 1; }
grep -qF "velt-pktlist - list FidoNet packet files as text" "$node/doc/velt-pktlist.txt" ||
  { echo "package: doc/velt-pktlist.txt is not the rendered manual page" >&2; exit 1; }
# README.txt tells how to make the example's history and how to read binkd's
# histories; doc\velt.txt shows the Task Scheduler, not cron or systemd.
for want in make-example "velt-histbuild history.txt history.dat" HISTORY_FORMAT: "FDINHIST UTC" "BINLOG UTC" \
            "velt-histlist --format" velt-view; do
  grep -qF -- "$want" "$node/README.txt" || { echo "package: README.txt does not say: $want" >&2; exit 1; }
done
grep -qF "schtasks /Create" "$node/doc/velt.txt" || { echo "package: doc/velt.txt shows no Task Scheduler" >&2; exit 1; }
if grep -qiE "cron|systemd|/usr/bin" "$node/doc/velt.txt"; then
  echo "package: doc/velt.txt shows Linux's scheduling:" >&2
  grep -iE "cron|systemd|/usr/bin" "$node/doc/velt.txt" >&2
  exit 1
fi
[ ! -e "$node/history.dat" ] || { echo "package: the ZIP holds a history.dat of a fixed day" >&2; exit 1; }
echo "package: the ZIP holds the six programs, README.txt, the example node and the manual pages, all text in CR LF"

# The example node under Wine, from the unpacked files, on the day of its
# history: each 32-bit process gets the fixed clock of tests/support/clock32.c.
gcc -m32 -O2 -shared -fPIC -o "$scratch/clock32.so" tests/support/clock32.c -ldl
trap 'wineserver -k || true; rm -rf "$root" "$work" "$scratch"' EXIT
. scripts/wine-prefix.sh "$PWD"
windows() {
  (cd "$node" && LD_PRELOAD="$scratch/clock32.so" FAKETIME="$clock" timeout 120 wine "$@" </dev/null 2>>"$scratch/wine.log")
}
# The example's history of today, made by the unpacked velt-histbuild.exe.
set +e
made=$(windows cmd /c make-example.cmd)
code=$?
set -e
[ "$code" -eq 0 ] && [ -s "$node/history.dat" ] ||
  { echo "package: make-example.cmd ended with exit code $code and made no history.dat: $made" >&2; exit 1; }
echo "package: make-example.cmd made the example's history of 15/03/2027 with the unpacked velt-histbuild.exe"
# The fixed clock is not the file system's: the history gets the time of
# that day, as a mailer writing it then would have left it.
touch -d "${clock#@}" "$node/history.dat"
set +e
checked=$(windows velt-check.exe)
code=$?
set -e
[ "$code" -eq 0 ] || { echo "package: velt-check.exe ended with exit code $code, not 0:" >&2; echo "$checked" >&2; exit 1; }
for want in "velt-check: nothing to fix" "dry run: 4 events, 4 warnings; velt would end with exit code 1"; do
  grep -qF -- "$want" <<<"$checked" || { echo "package: velt-check.exe did not show: $want" >&2; echo "$checked" >&2; exit 1; }
done
echo "package: the unpacked velt-check.exe finds nothing to fix in the example node, and its dry run 4 events"
set +e
out=$(windows velt.exe)
code=$?
set -e
[ "$code" -eq 1 ] || { echo "package: velt.exe ended with exit code $code, not 1: $out" >&2; exit 1; }
[ "$out" = $'VELT w32 ver 0.82beta\r' ] || { echo "package: velt.exe printed: $out" >&2; exit 1; }
grep -qF "Events: 4" "$node/report.txt" || { echo "package: the report has no 4 events:" >&2; cat "$node/report.txt" >&2; exit 1; }
grep -qF "VELT report of 15/03/2027" "$node/report.txt" || { echo "package: the report is not of the history's day" >&2; exit 1; }
[ -f "$node/024SS16I.00" ] || { echo "package: velt.exe made no flag file 024SS16I.00" >&2; exit 1; }
packets=$(cd "$node" && ls outbound/*.pkt | wc -l)
[ "$packets" -eq 4 ] || { echo "package: velt.exe wrote $packets packets, not 4" >&2; exit 1; }
listing=$(windows velt-pktlist.exe 'outbound\*.pkt')
for want in "Netmail     from 2:5020/1.0 to 2:5020/1234.5" "TOPT 5" "Netmail     from 2:5020/1.0 to 2:5030/7.0"; do
  grep -qF -- "$want" <<<"$listing" || { echo "package: velt-pktlist.exe did not show: $want" >&2; echo "$listing" >&2; exit 1; }
done
listed=$(grep -c 'Type 2+ packet' <<<"$listing")
[ "$listed" -eq 4 ] || { echo "package: velt-pktlist.exe listed $listed packets, not 4" >&2; exit 1; }
echo "package: the unpacked velt.exe ran the example node under Wine: 4 events, 4 warning packets, listed by the unpacked velt-pktlist.exe"
# velt-view.exe writes the example's page: a mark per session of the day
# (eleven taken sessions) and a red one per event.
set +e
viewed=$(windows velt-view.exe --html view.html)
code=$?
set -e
[ "$code" -eq 0 ] || { echo "package: velt-view.exe ended with exit code $code: $viewed" >&2; exit 1; }
grep -qF "events on the report day: 4" <<<"$viewed" || { echo "package: velt-view.exe did not show 4 events:" >&2; echo "$viewed" >&2; exit 1; }
sessions=$(grep -o '<rect class="session"' "$node/view.html" | wc -l)
pauses=$(grep -o '<rect class="pause"' "$node/view.html" | wc -l)
[ "$sessions" -eq 11 ] && [ "$pauses" -eq 4 ] ||
  { echo "package: velt-view.exe's page holds $sessions sessions and $pauses red pauses, not 11 and 4" >&2; exit 1; }
echo "package: the unpacked velt-view.exe wrote the example's page: 11 sessions, 4 red pauses"
