#!/usr/bin/env bash
# The whole loop with real binkd daemons on 127.0.0.1 (tests/binkd/binkd_loop.py):
# binkd's own sessions found by velt, velt-os2 and velt.exe (under Wine) in
# binkd's fdinhist and binlog files, warnings delivered through binkd and
# tossed at the caller by crashmail. Runs under TZ=Asia/Kathmandu (UTC+05:45),
# far from UTC and not a whole hour off, so that a missing or a doubled
# time-zone conversion fails it.
# Then (tests/binkd/binkd_pwd.py) a link whose crashmail checks a packet
# password tosses its warning with LINK_PWD: and refuses it without, and a
# caller that claims a link's address with a wrong password leaves no session
# that velt counts with BINLOG (velt-check's note with FDINHIST).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

for tool in binkd crashmail python3 timeout wine; do
  command -v "$tool" >/dev/null || { echo "binkd: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done
jobs=$(nproc 2>/dev/null || echo 2)
build=build/binkd
cmake --preset binkd >/dev/null
cmake --build --preset binkd -j "$jobs" >/dev/null

# velt.exe as the Windows stage (20-windows.sh, run before this one) builds
# it: 32-bit, under the 32-bit Wine, in that stage's prefix.
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs" >/dev/null
exe="$root/build/win32/velt.exe"
echo "binkd: velt.exe under test: ${exe#"$root"/}"
# The fixed clock of 32-bit Wine, from the default build's tests (test-all.sh
# builds it first); without it velt.exe runs on the real clock, which the
# loop allows for.
clock32=${VELT_CLOCK32:-$root/build/default/tests/libvelt_clock32.so}
[ -e "$clock32" ] || clock32=""

trap 'wineserver -k || true' EXIT
. scripts/wine-prefix.sh "$root"

export TZ=Asia/Kathmandu
python3 tests/binkd/binkd_loop.py --velt "$build/velt" --velt-os2 "$build/velt-os2" --velt-exe "$exe" \
  ${clock32:+--clock32 "$clock32"}

# Warnings through binkd's own outbound to three links, a node of our zone, a
# point of ours and a node of zone 1 (tests/binkd/binkd_bso.py): queued by
# velt (BSO:, normal and crash flow files, one digest a node, a busy flag
# held for the whole run), through a filebox, and routed by crashmail at our
# node. Run as root, our binkd and crashmail run as binkd's user ftn and velt
# as fido, who shares ftn's group, set up as the README says; the users are
# made here when they are missing.
users=()
if [ "$(id -u)" -eq 0 ]; then
  for tool in setpriv groupadd useradd usermod; do
    command -v "$tool" >/dev/null || { echo "binkd: $tool is missing (util-linux, passwd)" >&2; exit 1; }
  done
  getent group ftn >/dev/null || groupadd --system ftn
  getent passwd ftn >/dev/null ||
    useradd --system --gid ftn --home-dir /var/spool/ftn --no-create-home --shell /usr/sbin/nologin ftn
  getent passwd fido >/dev/null || useradd --system --user-group --no-create-home --shell /usr/sbin/nologin fido
  id -nG fido | tr ' ' '\n' | grep -qx ftn || usermod --append --groups ftn fido
  users=(--binkd-user ftn --velt-user fido)
fi
python3 tests/binkd/binkd_bso.py --velt "$build/velt" --velt-os2 "$build/velt-os2" "${users[@]}"

# The nights daylight saving ends and begins in Europe/Berlin, with binkd's
# clock moved there (tests/binkd/binkd_dst.py): tzoff 0 and UTC give the true
# pauses, a stock binkd's local counts the wall clock of the polls.
TZ=Europe/Berlin python3 tests/binkd/binkd_dst.py --velt "$build/velt" --velt-os2 "$build/velt-os2" \
  --velt-exe "$exe" ${clock32:+--clock32 "$clock32"}

# velt-check on the histories of a stock binkd and of one with tzoff 0, one
# poll each on the real clock in Europe/Berlin (tests/binkd/binkd_check.py):
# the time-base finding, naming the base that fits, exactly where
# HISTORY_FORMAT: names the wrong one, and the zone on its first line.
python3 tests/binkd/binkd_check.py --velt-check "$build/tools/velt-check"

TZ=Europe/Berlin python3 tests/binkd/binkd_pwd.py --velt "$build/velt" --velt-os2 "$build/velt-os2" \
  --velt-check "$build/tools/velt-check"

# velt-gate at binkd's handshake (tests/binkd/binkd_gate.py), the hook script
# and velt-gate as cmake --install puts them: a link inside its pause refused
# and accepted after it, a link of pause 0 and a node without password never
# refused, a spoofer refused by binkd for its password, a sysop's own hooks
# script that loads the gate's, GATE: DRY and NO, fail
# open with velt-gate missing, failing and too slow, and velt's daily run over
# the same binlog. Its servers run side by side (about 40 s). As root, the
# gate's binkd runs as ftn and velt as fido, as the README sets them up.
prefix="$root/$build/gate-prefix"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
python3 tests/binkd/binkd_gate.py --prefix "$prefix" "${users[@]}"

# The example binkd node (examples/binkd-node) through the demo: its
# binlog file of UTC counts, written by the history builder, gives the
# two events of its description in local time, one warning holding both
# (WARN_DIGEST:) in its packets directory, queued in the flow file of the
# eager node in its outbound (BSO:).
out=$(VELT_DEMO_CLOCK="@2026-12-22 10:00:00" bash scripts/demo.sh --example binkd-node)
for expected in "2:5020/1234.0      08:00:00-08:00:40  08:01:30-08:02:10  50" \
                "2:5020/1234.0      08:01:30-08:02:10  08:02:40-08:03:20  30" \
                "Events: 2" "Packets written: velt-pktlist packets/" "outbound/139c04d2.flo:"; do
  grep -qF -- "$expected" <<<"$out" || { echo "binkd: the example binkd node's demo did not show: $expected" >&2; exit 1; }
done
[ "$(grep -c 'Type 2+ packet' <<<"$out")" -eq 1 ] || { echo "binkd: the example binkd node's demo wrote not one warning" >&2; exit 1; }
[ "$(grep -cE '^      \|   2:5020/1234\.0 ' <<<"$out")" -eq 2 ] ||
  { echo "binkd: the example binkd node's warning does not hold its two events" >&2; exit 1; }
packet=$(grep -oE '^== Packets written: velt-pktlist packets/[0-9a-f]{8}\.pkt$' <<<"$out" | sed 's|.* ||')
grep -qE "^\^/.*/$packet\$" <<<"$out" ||
  { echo "binkd: the example binkd node's flow file does not name its packet ($packet)" >&2; exit 1; }
echo "binkd: the example binkd node's demo found its two events, wrote one warning holding both and queued it in its outbound"
