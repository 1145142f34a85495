#!/usr/bin/env bash
# velt-gate's cost: what it adds to a session at binkd's handshake, and its
# own time on a 1 GB binlog.
#
#   bash bench/gate.sh [--repeat N] [--small] [--keep-inputs]
#
# Builds the release preset (build/release; scripts/bench.sh, which calls
# this at its end, has built it already) and prints, with the targets:
#   G1  a session on 127.0.0.1 with the gate against one without it, real
#       binkd servers of one node alike but for the perl hooks, polled in
#       turn (bench/gate_handshake.py, 10 x N pairs): at most 5 ms more at
#       the median of the per-pair differences
#   G2  velt-gate on a 1 GB binkd binlog (36 million records of three years,
#       UTC counts, 10,000 sessions of 1,000 nodes on the last day): the
#       median wall time of 10 x N runs for the node of the last record and
#       for a node with no session (the binlog read back over the largest
#       minimum pause and a day): at most 10 ms each
# --small writes the binlog with a tenth of the records. The binlog is
# deleted at the end unless --keep-inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. "$root/scripts/lib/node.sh"

bench_options "usage: bash bench/gate.sh [--repeat N] [--small] [--keep-inputs]" "$@"
for tool in binkd python3; do
  command -v "$tool" >/dev/null || { echo "gate bench: $tool is missing (bash scripts/install-deps.sh)" >&2; exit 1; }
done

build=$root/build/release
gen=$build/bench/velt-bench-gen
timer=$build/bench/velt-bench-run
gate=$build/tools/velt-gate
echo "== build (release preset)"  # nothing to do when scripts/bench.sh has just built it
cmake --preset release -DVELT_TESTS=OFF >/dev/null
cmake --build --preset release -j "$(build_jobs)" >/dev/null

status=0
echo "== G1: a session with and without the gate"
python3 "$root/bench/gate_handshake.py" --velt-gate "$gate" --hooks "$root/tools/gate/velt-gate.pl" \
  --pairs $((10 * repeat)) || status=1

bench_inputs "$build" gate $((1100 * 1024))
cleanup() { [ "$keep" -eq 1 ] || rm -rf "$inputs"; }
trap cleanup EXIT

binlog=$inputs/binlog.sts
records=$((38347922 / scale))  # 1 GB of 28-byte records
if [ ! -e "$binlog" ]; then
  echo "   writing binlog.sts ($records records)"
  "$gen" "$binlog" --format binlog --records "$records" --day-sessions 10000 --day-nodes 1000 --today "$day" \
    --counts utc
fi
node=$inputs/node
mkdir -p "$node"
bench_config "$node/velt.cfg" "$binlog" "2:*/*.* 300" "BINLOG UTC"
# The last record's node, and the start of a call past its pause after the file's last end.
read -r last start < <(python3 - "$binlog" <<'EOF'
import struct, sys
with open(sys.argv[1], "rb") as f:
    f.seek(-28, 2)
    z, n, f_, p, start, dur = struct.unpack_from("<4hIi", f.read(28))
print(f"{z}:{n}/{f_}.{p}@fidonet", start + dur + 400)
EOF
)
cat "$binlog" >/dev/null  # in the page cache
echo "== G2: velt-gate on $(du -h "$binlog" | cut -f1) of binlog ($((10 * repeat)) runs each; wall s, cpu s, peak RSS KiB, exit code, user s, system s)"
for case in "last:$last" "none:1:1/1.1@fidonet"; do
  name=${case%%:*} address=${case#*:}
  line=$("$timer" --repeat $((10 * repeat)) --cwd "$node" --stdout "$node/out-$name.txt" --expect-exit 0 -- \
    "$gate" "$node" "$start" 127.0.0.1 "$address")
  ms=$(awk '{ printf "%.2f", $1 * 1000 }' <<<"$line")
  met=$(awk '{ print ($1 * 1000 <= 10) ? "met" : "MISSED" }' <<<"$line")
  [ "$met" = met ] || status=1
  answer=$(cat "$node/out-$name.txt")
  printf '   %-5s %s\n' "$name" "$line"
  echo "G2  velt-gate, $([ "$name" = last ] && echo "the node of the last record ($address)" || echo "a node with no session"): median $ms ms (target <= 10 ms): $met${answer:+ (answered: $answer)}"
done
exit $status
