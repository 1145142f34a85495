#!/usr/bin/env bash
# velt-view over 30 days of a 1 GB history file against velt's run on the
# same file, round by round.
#
#   bash bench/view.sh [--repeat N] [--small] [--keep-inputs]
#
# Builds the release preset (build/release; scripts/bench.sh, which calls
# this at its end, has built it already), writes its inputs into
# build/release/bench-inputs/view-DAY and prints the medians of wall time,
# CPU time and peak RSS of each run and the median of the per-round ratios
# of velt-view's wall time to velt's on the same file, with the target:
#   V1  velt-view --days 30 over a 1 GB history: wall time <= 2 x velt's run
#       on the same file, for the 100-byte format (10 million records) with
#       10,000 sessions of 1,000 nodes and 300 events in the report day
#       (records mostly old: some 270,000 sessions in the 30 days), the same
#       with a tenth of the records in the report day (1,000,000 sessions of
#       20,000 nodes), and binkd's fdinhist with UTC counts (10 million
#       records, 1.16 GB), records mostly old.
# Both programs run on the system clock, the files made for today; velt
# writes its report into a directory in memory (/dev/shm where there is
# one), velt-view its table to a file there.
# --small writes files of a tenth of the records (for trying the script).
# The inputs (about 3.2 GB) are deleted at the end unless --keep-inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. "$root/scripts/lib/node.sh"

bench_options "usage: bash bench/view.sh [--repeat N] [--small] [--keep-inputs]" "$@"

build=$root/build/release
gen=$build/bench/velt-bench-gen
timer=$build/bench/velt-bench-run
jobs=$(build_jobs)
echo "== build (release preset)"  # nothing to do when scripts/bench.sh has just built it
cmake --preset release -DVELT_TESTS=OFF >/dev/null
cmake --build --preset release -j "$jobs" >/dev/null

bench_inputs "$build" view $((3400 * 1024))

# name:format:records:report-day sessions:their nodes:counts:HISTORY_FORMAT
records=$((10000000 / scale))
files="old-100:100:$records:10000:1000:utc:
  d10-100:100:$records:$((records / 10)):$((records / 500)):utc:
  old-fd-utc:fdinhist:$records:10000:1000:utc:FDINHIST UTC"

runs=$build/bench-runs-view
[ ! -d /dev/shm ] || [ ! -w /dev/shm ] || runs=$(mktemp -d /dev/shm/velt-bench-view.XXXXXX)
mkdir -p "$runs"
cleanup() {
  case $runs in /dev/shm/*) rm -rf "$runs" ;; esac
  [ "$keep" -eq 1 ] || rm -rf "$inputs"
}
trap cleanup EXIT

echo "== inputs ($inputs)"
names=()
while IFS=: read -r name format count sessions nodes counts setting; do
  [ -n "$name" ] || continue
  name=${name// /}
  names+=("$name")
  if [ ! -e "$inputs/$name.dat" ]; then
    echo "   writing $name.dat"
    "$gen" "$inputs/$name.dat" --format "$format" --records "$count" --day-sessions "$sessions" \
      --day-nodes "$nodes" --events 300 --today "$day" --counts "$counts"
  fi
  dir=$runs/$name
  mkdir -p "$dir/out"
  bench_config "$dir/velt.cfg" "$inputs/$name.dat" "2:*/*.* 300" "$setting"
  bench_report_template "$dir/report.tpl"
done <<<"$files"
sync

results=$runs/results.txt
: >"$results"
echo "== runs ($repeat rounds, system clock; wall s, cpu s, peak RSS KiB, exit code, user s, system s)"
for round in $(seq "$repeat"); do
  echo "   round $round"
  for name in "${names[@]}"; do
    dir=$runs/$name
    cat "$inputs/$name.dat" >/dev/null  # in the page cache for both
    for program in velt view; do
      if [ "$program" = velt ]; then
        command=("$build/velt") code=1
      else
        command=("$build/tools/velt-view" --days 30) code=0
      fi
      line=$("$timer" --repeat 1 --cwd "$dir" --clear "$dir/out" --stdout "$dir/stdout-$program.txt" \
        --expect-exit "$code" -- "${command[@]}")
      echo "$program-$name $line" >>"$results"
      printf '     %-18s %s\n' "$program-$name" "$line"
    done
  done
done

status=0
echo "== outputs"
for name in "${names[@]}"; do
  dir=$runs/$name
  # velt-view's day column for the report day holds velt's events: 300 of them.
  events=$(grep -c '^2:' "$dir/report.txt" || true)
  if [ "$events" -eq 300 ]; then echo "   ok: velt's $name report shows 300 events"; else
    echo "   FAILED: velt's $name report shows $events events, not 300"; status=1; fi
  if grep -q . "$dir/stdout-view.txt"; then echo "   ok: velt-view printed its $name table"; else
    echo "   FAILED: velt-view printed no $name table"; status=1; fi
done

echo "== results (medians of $repeat runs)"
awk '
  function mid(v, n,   i, j, x) {
    for (i = 2; i <= n; i++) {
      x = v[i]
      for (j = i - 1; j >= 1 && v[j] + 0 > x + 0; j--) v[j + 1] = v[j]
      v[j + 1] = x
    }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  {
    label = $1; r = ++rows[label]
    for (c = 2; c <= NF; c++) cell[label, r, c] = $c
    if (!(label in seen)) { seen[label] = 1; order[++count] = label }
  }
  END {
    for (k = 1; k <= count; k++) {
      s = order[k]
      for (c = 2; c <= 4; c++) { n = 0; for (i = 1; i <= rows[s]; i++) v[++n] = cell[s, i, c]; m[s, c] = mid(v, n) }
      printf "   %-18s wall %8.3f s  cpu %8.3f s  peak RSS %8d KiB\n", s, m[s, 2], m[s, 3], m[s, 4]
    }
    missed = 0
    for (k = 1; k <= count; k++) {
      s = order[k]
      if (s !~ /^view-/) continue
      t = s; sub("^view-", "velt-", t)
      n = 0
      for (i = 1; i <= rows[s] && i <= rows[t]; i++) v[++n] = cell[s, i, 2] / cell[t, i, 2]
      ratio = mid(v, n)
      if (ratio > 2) missed = 1
      printf "V1  %s: velt-view --days 30 / velt, paired by round: %.2f (target <= 2): %s\n", \
        substr(s, 6), ratio, ratio <= 2 ? "met" : "MISSED"
    }
    exit missed
  }' "$results" || status=1
exit $status
