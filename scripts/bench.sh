#!/usr/bin/env bash
# Whole-run benchmarks of velt on generated history files, each measured
# against the read() baseline on the same file in the same run.
#
#   bash scripts/bench.sh [--repeat N] [--micro]
#
# Builds the release preset (build/release), writes the inputs once into
# build/release/bench-inputs (kept for later runs), runs every scenario N
# times (default 5) under a fixed clock, and prints the medians of wall
# time, CPU time (user + system) and peak RSS, the ratio of each run's wall
# time to its baseline, and the targets:
#   H1  10 million records (100-byte and 64-byte format), 10,000 sessions
#       and 300 events in the report day: wall time <= 1.5 x baseline;
#       the same for binkd's histories with UTC counts (turned into local
#       time near the report day): fdinhist, 10 million records (1.16 GB),
#       and binlog, 36 million records (1.0 GB)
#   H2  peak RSS of the 1 GB run minus that of a 1 MB file <= 8 MiB
#   H3  1,000,000 report-day sessions of 100,000 nodes: time per record
#       <= 2 x that of the same number over 100 nodes
#   H4  500 events with a warning netmail each, written durably (each packet
#       flushed before it is named) at the numbering's pace of 50 packets a
#       second: CPU time <= 10% of wall, user and system time shown apart,
#       with the file system that holds the outbound
# --micro also runs the Google Benchmark micro-benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

repeat=5
micro=0
while [ $# -gt 0 ]; do
  case "$1" in
    --repeat) repeat=$2; shift 2 ;;
    --micro) micro=1; shift ;;
    *) echo "usage: bash scripts/bench.sh [--repeat N] [--micro]" >&2; exit 2 ;;
  esac
done

clock="@2026-12-22 10:00:00"
build=$root/build/release
inputs=$build/bench-inputs
runs=$build/bench-runs

for tool in cmake; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/install-deps.sh)" >&2; exit 1; }
done

echo "== build (release preset)"
cmake --preset release -DVELT_TESTS=OFF >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
gen=$build/bench/velt-bench-gen
baseline=$build/bench/velt-bench-baseline
timer=$build/bench/velt-bench-run

# ---- inputs, written once --------------------------------------------------------

mkdir -p "$inputs"
need_kib=$((4500 * 1024))
have_kib=0
for f in h1-100.dat h1-64.dat h1-fdinhist.dat h1-binlog.dat h2-1mb.dat h3-many.dat h3-few.dat h4.dat; do
  [ -e "$inputs/$f" ] || have_kib=-1
done
if [ "$have_kib" -lt 0 ]; then
  free_kib=$(df -Pk "$inputs" | awk 'NR == 2 { print $4 }')
  if [ "$free_kib" -lt "$need_kib" ]; then
    echo "bench: $((free_kib / 1024)) MiB free under $inputs, the inputs need about $((need_kib / 1024)) MiB" >&2
    exit 1
  fi
fi

make_input() {  # name, generator options...
  local name=$1
  shift
  if [ ! -e "$inputs/$name" ]; then
    echo "   writing $name"
    "$gen" "$inputs/$name" "$@"
  fi
}
echo "== inputs ($inputs)"
make_input h1-100.dat --format 100 --records 10000000 --day-sessions 10000 --day-nodes 1000 --events 300
make_input h1-64.dat --format 64 --records 10000000 --day-sessions 10000 --day-nodes 1000 --events 300
make_input h1-fdinhist.dat --format fdinhist --records 10000000 --day-sessions 10000 --day-nodes 1000 --events 300
make_input h1-binlog.dat --format binlog --records 36000000 --day-sessions 10000 --day-nodes 1000 --events 300
make_input h2-1mb.dat --format 100 --records 10000 --day-sessions 10000 --day-nodes 1000 --events 300
make_input h3-many.dat --format 100 --records 1000000 --day-sessions 1000000 --day-nodes 100000
make_input h3-few.dat --format 100 --records 1000000 --day-sessions 1000000 --day-nodes 100
make_input h4.dat --format 100 --records 100000 --day-sessions 1000 --day-nodes 500 --events 500

# ---- working directories -----------------------------------------------------------

# A node directory: velt.cfg for the history file and the rule, templates.
make_node() {  # dir, history file, ASSHOLE value [, HISTORY_FORMAT value]
  local dir=$1
  mkdir -p "$dir/out"
  cat >"$dir/velt.cfg" <<EOF
PATH: $2
FROM_ADDRESS: 2:5020/1
PWD: secret
MSG_FROM_ADDRESS: 2:5020/1.1
FROM_NAME: VELT Robot
TO_NAME: Sysop
SUBJECT: Reconnects
ORIGIN: Benchmark node
ASSHOLE: $3
REPORT: report.tpl file report.txt
EMPTY_REPORT: YES
REPORT_TIME: 300
${4:+HISTORY_FORMAT: $4}
EOF
  local sep="<---------------------------------------------------------------------------->"
  printf '%s\r\n' "Reconnect report for @AAAAAAAAA, @BBB events, minimum pause @CCCC s" "$sep" \
    "@DDDDDDDDDDDDDDDDD @EEEEEEE-@FFFFFFF @GGGGGGG-@HHHHHHH pause @IIIII" "$sep" "End of report" \
    >"$dir/report.tpl"
  printf '%s\r\n' "Your node called again too soon (minimum pause @CCCC s):" "$sep" \
    "@DDDDDDDDDDDDDDDDD @EEEEEEE-@FFFFFFF @GGGGGGG-@HHHHHHH pause @IIIII" "$sep" "Please wait longer." \
    >"$dir/netmail.tpl"
}
rm -rf "$runs"
make_node "$runs/h1-100" "$inputs/h1-100.dat" "2:*/*.* 300"
make_node "$runs/h1-100-os2" "$inputs/h1-100.dat" "2:*/*.* 300"
make_node "$runs/h1-64" "$inputs/h1-64.dat" "2:*/*.* 300"
make_node "$runs/h1-fdinhist" "$inputs/h1-fdinhist.dat" "2:*/*.* 300" "FDINHIST UTC"
make_node "$runs/h1-binlog" "$inputs/h1-binlog.dat" "2:*/*.* 300" "BINLOG UTC"
make_node "$runs/h2-1mb" "$inputs/h2-1mb.dat" "2:*/*.* 300"
make_node "$runs/h3-many" "$inputs/h3-many.dat" "3:*/*.* 300"
make_node "$runs/h3-few" "$inputs/h3-few.dat" "3:*/*.* 300"
make_node "$runs/h4" "$inputs/h4.dat" "2:*/*.* 300 YES out"

# ---- runs --------------------------------------------------------------------------

# Round by round, every scenario once a round, so that a baseline and the
# runs compared with it share the state of the machine.
results=$runs/results.txt
: >"$results"
scenarios=()
declare -A dir_of code_of command_of
scenario() {  # label, working dir, exit code, command...
  local label=$1
  scenarios+=("$label")
  dir_of[$label]=$2
  code_of[$label]=$3
  shift 3
  command_of[$label]="$*"
}
scenario base-100 "$runs/h1-100" 0 "$baseline" "$inputs/h1-100.dat" 100 2
scenario H1-100 "$runs/h1-100" 1 "$build/velt"
scenario H1-100-os2 "$runs/h1-100-os2" 1 "$build/velt-os2"
scenario base-64 "$runs/h1-64" 0 "$baseline" "$inputs/h1-64.dat" 64 8
scenario H1-64 "$runs/h1-64" 1 "$build/velt"
scenario base-fd "$runs/h1-fdinhist" 0 "$baseline" "$inputs/h1-fdinhist.dat" 116 0
scenario H1-fdinhist "$runs/h1-fdinhist" 1 "$build/velt"
scenario base-bl "$runs/h1-binlog" 0 "$baseline" "$inputs/h1-binlog.dat" 28 0
scenario H1-binlog "$runs/h1-binlog" 1 "$build/velt"
scenario H2-1mb "$runs/h2-1mb" 1 "$build/velt"
scenario base-h3 "$runs/h3-many" 0 "$baseline" "$inputs/h3-many.dat" 100 2
scenario H3-many "$runs/h3-many" 1 "$build/velt"
scenario H3-few "$runs/h3-few" 1 "$build/velt"
scenario base-h4 "$runs/h4" 0 "$baseline" "$inputs/h4.dat" 100 2
scenario H4 "$runs/h4" 1 "$build/velt"

echo "== runs ($repeat rounds, clock $clock; wall s, cpu s, peak RSS KiB, exit code, user s, system s)"
cat "$inputs/h1-100.dat" "$inputs/h1-64.dat" "$inputs/h1-fdinhist.dat" "$inputs/h1-binlog.dat" \
  "$inputs/h3-many.dat" "$inputs/h3-few.dat" >/dev/null
for round in $(seq "$repeat"); do
  echo "   round $round"
  for label in "${scenarios[@]}"; do
    dir=${dir_of[$label]}
    if [ "$label" = H4 ] && [ -n "$(ls -A "$dir/out")" ]; then
      # The last round's packets are set aside, not deleted: on ext4 without
      # a journal the kernel skips the inodes freed within the last minute or
      # so when it makes a file, looking each one up in the inode table, so
      # packets deleted just before a run would charge every packet of it the
      # search (500 of them: a third of the run's CPU by the fourth round;
      # 1500: half of it), a cost of the benchmark and not of the warnings.
      mv "$dir/out" "$dir/out-$round"
      mkdir "$dir/out"
    fi
    # shellcheck disable=SC2086  # the command is a list of words without blanks
    line=$("$timer" --repeat 1 --cwd "$dir" --clear "$dir/out" --stdout "$dir/stdout-$label.txt" \
      --expect-exit "${code_of[$label]}" -- "$root/scripts/fixed-clock.sh" "$clock" ${command_of[$label]})
    echo "$label $line" >>"$results"
    printf '     %-12s %s\n' "$label" "$line"
  done
done

# ---- the same results, whatever the file around the report day ---------------------

status=0
check() {  # description, condition
  if eval "$2"; then echo "   ok: $1"; else echo "   FAILED: $1"; status=1; fi
}
echo "== outputs"
same_reports() {
  local f
  for f in h1-100 h1-64 h1-fdinhist h1-binlog; do
    cmp -s "$runs/$f/report.txt" "$runs/h2-1mb/report.txt" || return 1
  done
}
check "H1 100-byte, H1 64-byte, H1 fdinhist, H1 binlog and the 1 MB file give the same report" same_reports
check "the H1 report shows 300 events" \
  '[ "$(grep -c "^2:" "$runs/h1-100/report.txt")" -eq 300 ]'
banners() {
  local label
  for label in H1-100 H1-64 H1-fdinhist H1-binlog H2-1mb H3-many H3-few H4; do
    grep -q "^VELT w32 ver" "${dir_of[$label]}/stdout-$label.txt" || return 1
  done
  grep -q "^VELT OS/2 ver" "${dir_of[H1-100-os2]}/stdout-H1-100-os2.txt"
}
check "every run of velt wrote its banner" banners
check "H4 wrote 500 warning packets" '[ "$(ls "$runs/h4/out" | grep -c "\.pkt$")" -eq 500 ]'
# The packets go now and not at the start of the next run of this script,
# whose H4 runs would then pay for their freed inodes as above.
rm -rf "$runs/h4"/out-*
find "$runs/h4/out" -name '*.pkt' -delete

# The file system of the H4 outbound, as the H4 line names it.
outbound_disk() {
  local fstype source
  fstype=$(findmnt -n -o FSTYPE -T "$1" 2>/dev/null || stat -f -c %T "$1")
  source=$(findmnt -n -o SOURCE -T "$1" 2>/dev/null || true)
  case $fstype in
    ext3 | ext4)
      if [ -n "$source" ] && ! ls -d /proc/fs/jbd2/"${source##*/}"-* >/dev/null 2>&1; then
        fstype="$fstype without a journal"
      fi ;;
  esac
  echo "${fstype:-unknown}"
}
h4_disk=$(outbound_disk "$runs/h4/out")

# ---- the table -----------------------------------------------------------------------

echo "== results (medians of $repeat runs)"
awk -v h4_disk="$h4_disk" '
  # The median of each column: the lines of a scenario sorted by one column.
  function median(col, label,   v, n, i, j, line, f) {
    n = 0
    for (i = 1; i <= total; i++) {
      split(lines[i], f, " ")
      if (f[1] == label) v[++n] = f[col]
    }
    for (i = 2; i <= n; i++) {  # insertion sort, n is small
      line = v[i]
      for (j = i - 1; j >= 1 && v[j] + 0 > line + 0; j--) v[j + 1] = v[j]
      v[j + 1] = line
    }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  { lines[++total] = $0; seen[$1] = 1 }
  END {
    for (s in seen) {
      wall[s] = median(2, s); cpu[s] = median(3, s); rss[s] = median(4, s)
      user[s] = median(6, s); sys[s] = median(7, s)
    }
    base["H1-100"] = "base-100"; base["H1-100-os2"] = "base-100"; base["base-100"] = "base-100"
    base["H1-64"] = "base-64"; base["base-64"] = "base-64"; base["H2-1mb"] = "base-100"
    base["H1-fdinhist"] = "base-fd"; base["base-fd"] = "base-fd"
    base["H1-binlog"] = "base-bl"; base["base-bl"] = "base-bl"
    base["H3-many"] = "base-h3"; base["H3-few"] = "base-h3"; base["base-h3"] = "base-h3"
    base["H4"] = "base-h4"; base["base-h4"] = "base-h4"
    n = split("base-100 H1-100 H1-100-os2 base-64 H1-64 base-fd H1-fdinhist base-bl H1-binlog H2-1mb base-h3 H3-many H3-few base-h4 H4", order, " ")
    printf "%-12s %10s %10s %12s %10s\n", "scenario", "wall s", "cpu s", "peak RSS KiB", "x baseline"
    for (i = 1; i <= n; i++) {
      s = order[i]
      printf "%-12s %10.4f %10.4f %12d %10.2f\n", s, wall[s], cpu[s], rss[s], wall[s] / wall[base[s]]
    }
    print ""
    verdict = "met"
    h1 = wall["H1-100"] / wall["base-100"]; h1b = wall["H1-64"] / wall["base-64"]
    h1o = wall["H1-100-os2"] / wall["base-100"]
    h1f = wall["H1-fdinhist"] / wall["base-fd"]; h1l = wall["H1-binlog"] / wall["base-bl"]
    printf "H1  100-byte: %.2f x baseline, 64-byte: %.2f x, os2 flavour: %.2f x, binkd fdinhist: %.2f x, binkd binlog: %.2f x (target <= 1.5): %s\n", \
      h1, h1b, h1o, h1f, h1l, (h1 <= 1.5 && h1b <= 1.5 && h1o <= 1.5 && h1f <= 1.5 && h1l <= 1.5) ? "met" : "MISSED"
    d = (rss["H1-100"] - rss["H2-1mb"]) / 1024
    printf "H2  peak RSS 1 GB - 1 MB: %.2f MiB (target <= 8): %s\n", d, d <= 8 ? "met" : "MISSED"
    h3 = wall["H3-many"] / wall["H3-few"]
    printf "H3  time per record, 100,000 nodes / 100 nodes: %.2f (target <= 2): %s\n", h3, h3 <= 2 ? "met" : "MISSED"
    h4 = cpu["H4"] / wall["H4"] * 100
    printf "H4  CPU / wall with 500 warnings: %.2f%%, user %.2f%%, system %.2f%%, %.1f packets a second, outbound on %s (target <= 10%%): %s\n", \
      h4, user["H4"] / wall["H4"] * 100, sys["H4"] / wall["H4"] * 100, 500 / wall["H4"], h4_disk, h4 <= 10 ? "met" : "MISSED"
  }' "$results"

if [ "$micro" -eq 1 ]; then
  echo "== micro-benchmarks (real clock)"
  "$build/bench/velt-bench-micro" --benchmark_min_time=0.2
  echo "== micro-benchmarks (under faketime)"
  "$root/scripts/fixed-clock.sh" "$clock" "$build/bench/velt-bench-micro" --benchmark_min_time=0.2
fi
exit $status
