#!/usr/bin/env bash
# Random kills during runs that queue: velt is started in a node directory
# with a BSO: outbound again and again, each run killed at a random moment
# (SIGKILL or SIGTERM, by its process id) while it writes and queues its
# warnings; then one run to the end. Afterwards every complete packet must
# stand in exactly one line of one flow file, with no busy flag and no
# temporary file left: a packet that no flow file names is lost without a
# name (the mailer never sends it, and no run said so).
#
#   bash bench/kill_loop.sh [--kills N] [--velt PATH] [--histbuild PATH] [--keep]
#
# The default is 200 kills, as the fault was first measured; CI runs it once
# with a small count. Prints the counts and ends with 0 only when no packet
# was lost without a name.
set -euo pipefail
cd "$(dirname "$0")/.."

kills=200
velt=build/default/velt
histbuild=build/default/tools/velt-histbuild
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --kills) kills=$2; shift 2 ;;
    --velt) velt=$2; shift 2 ;;
    --histbuild) histbuild=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "kill_loop: unknown argument $1" >&2; exit 2 ;;
  esac
done
velt=$(realpath "$velt")
histbuild=$(realpath "$histbuild")

node=$(mktemp -d /tmp/velt-kill-loop.XXXXXX)
[ "$keep" = 1 ] || trap 'rm -rf "$node"' EXIT
mkdir -p "$node/out" "$node/outb"
printf 'PATH: hist.dat\r\nFROM_ADDRESS: 2:5020/1\r\nPWD: secret\r\nMSG_FROM_ADDRESS: 2:5020/1.1\r\nFROM_NAME: VELT Robot\r\nTO_NAME: Sysop\r\nSUBJECT: Reconnects\r\nORIGIN: Kill loop\r\nASSHOLE: 2:*/*.* 300 YES out\r\nBSO: outb\r\n' >"$node/velt.cfg"
printf 'Warning @BB\r\n<%s>\r\n@DDDDDDDDDDDD @IIII\r\n<%s>\r\nBye\r\n' "$(printf -- '-%.0s' $(seq 76))" "$(printf -- '-%.0s' $(seq 76))" >"$node/netmail.tpl"
# Four nodes, each back 25 times too soon from 00:00:10 on: 100 warnings a run.
{
  for n in 11 22 33 44; do
    for i in $(seq 0 25); do
      t=$((10 + i * 20))
      printf '2:5020/%s T+%02d:%02d:%02d 5\n' "$n" $((t / 3600)) $((t / 60 % 60)) $((t % 60))
    done
  done
} | "$histbuild" - "$node/hist.dat"

run_whole() { (cd "$node" && timeout 120 "$velt" >/dev/null) || [ $? -eq 1 ]; }

# One whole run first, to learn how long the warnings take here.
began=$(date +%s%N)
run_whole
span=$((($(date +%s%N) - began) / 1000))  # microseconds
[ "$span" -gt 0 ] || span=1

flags_left=0
for i in $(seq 1 "$kills"); do
  signal=KILL
  [ $((RANDOM % 2)) -eq 0 ] && signal=TERM
  at=$(((RANDOM * 32768 + RANDOM) % span))
  # velt itself in the background (exec), so that the signal goes to its id.
  (cd "$node" && exec "$velt" >/dev/null) &
  pid=$!
  sleep "$(printf '%d.%06d' $((at / 1000000)) $((at % 1000000)))"
  kill -s "$signal" "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # A flag of this run's own id: one that a SIGKILL left before (its
  # velt's id inside) waits for the next run that queues to that node.
  if [ "$signal" = TERM ] && find "$node/outb" -name '*.bsy' -exec cat {} + 2>/dev/null | grep -q "^$pid velt"; then
    flags_left=$((flags_left + 1))
  fi
done
run_whole

# Every packet once in the flow files; nothing left besides.
out=$(realpath "$node/out")
cat "$node"/outb/*.flo 2>/dev/null | tr -d '\r' | sort >"$node/lines.txt"
packets=0 once=0 lost=0 twice=0
for p in "$node"/out/*.pkt; do
  [ -e "$p" ] || continue
  packets=$((packets + 1))
  count=$(grep -Fxc "^$out/$(basename "$p")" "$node/lines.txt" || true)
  if [ "$count" -eq 1 ]; then once=$((once + 1)); elif [ "$count" -eq 0 ]; then lost=$((lost + 1)); else twice=$((twice + 1)); fi
done
strays=0
while IFS= read -r line; do
  [ -f "${line#^}" ] && [ "${line:0:1}" = "^" ] || strays=$((strays + 1))
done <"$node/lines.txt"
leftovers=$(find "$node" \( -name '*.bsy' -o -name '*.tmp' -o -name '*.bsy.*' \) | wc -l)
echo "kills: $kills (each run up to ${span} us); packets: $packets; queued once: $once; lost without a name: $lost;" \
  "queued more than once: $twice; flow lines naming no packet: $strays; flags or temporary files left: $leftovers;" \
  "busy flags left right after a SIGTERM: $flags_left"
[ "$lost" -eq 0 ] && [ "$twice" -eq 0 ] && [ "$strays" -eq 0 ] && [ "$leftovers" -eq 0 ] && [ "$flags_left" -eq 0 ]
