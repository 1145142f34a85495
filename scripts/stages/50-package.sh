#!/usr/bin/env bash
# The Debian package: builds it with CPack in build/package, unpacks it into a
# scratch root, checks that it holds the programs, the manual pages and the
# example node, that both manual pages render, and runs the demo from the
# unpacked files alone (the installed velt-histbuild and velt on a copy of the
# installed example node).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELT_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
rm -f "$build"/velt_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
debs=("$build"/velt_*.deb)
[ -f "${debs[0]}" ] || { echo "package: cpack made no .deb" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"
dpkg-deb --info "$deb" | grep -E '^ (Package|Version|Architecture|Depends):'

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"

fail=0
for f in bin/velt bin/velt-os2 bin/velt-histbuild bin/velt-histlist bin/velt-pktlist \
         share/man/man1/velt.1 share/man/man1/velt-os2.1 share/man/man5/velt.cfg.5 \
         share/man/man1/velt-histlist.1 share/man/man1/velt-pktlist.1 share/man/man1/velt-histbuild.1 \
         share/doc/velt/README.md \
         share/doc/velt/examples/node/velt.cfg share/doc/velt/examples/node/netmail.tpl \
         share/doc/velt/examples/node/report.tpl share/doc/velt/examples/node/history.txt; do
  if [ ! -e "$root/usr/$f" ]; then
    echo "package: /usr/$f is missing" >&2
    fail=1
  fi
done
for p in velt velt-os2 velt-histbuild velt-histlist velt-pktlist; do
  [ -x "$root/usr/bin/$p" ] || { echo "package: /usr/bin/$p is not executable" >&2; fail=1; }
done
[ $fail -eq 0 ] || exit 1

# Both manual pages render without a warning and say what they are.
for page in man1/velt.1:"velt, velt-os2 - find FidoNet nodes" man5/velt.cfg.5:"velt.cfg - configuration file"; do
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
echo "package: man -l renders velt(1) and velt.cfg(5)"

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
