#!/usr/bin/env bash
# Whole-run benchmarks of velt on generated history files, each measured
# against the read() baseline on the same file in the same run.
#
#   bash scripts/bench.sh [--repeat N] [--against REV] [--small] [--fixed-clock]
#                         [--keep-inputs] [--micro]
#
# Builds the release preset (build/release), writes the inputs into
# build/release/bench-inputs, runs every scenario N times (default 5), round
# by round, and prints the medians of wall time, CPU time (user + system) and
# peak RSS, the ratio of each run's wall time to its baseline, and the
# targets:
#   H1  every history format on 1 GB files: 100-byte (10 million records),
#       the same file under velt-os2, 64-byte (16 million), binkd's fdinhist
#       (10 million, 1.16 GB) and binlog (36 million) each with LOCAL and with
#       UTC counts; once with 10,000 sessions of 1,000 nodes and 300 events in
#       the report day (records mostly old) and once with a tenth of the
#       records in the report day (1,000 nodes, 300 events): wall time
#       <= 1.2 x the read() baseline of the same file, CPU time (user +
#       system) <= 1.3 x the baseline's; for the files of a tenth in the
#       day the peak RSS per kept session (over that of the 1 MB file)
#       <= 20 bytes
# The runs are in one thread: strace -f of velt and velt-view on a 1 GB
#   file shows no thread made (no clone() with CLONE_THREAD, no clone3()).
#   H2  peak RSS of the 1 GB run minus that of a 1 MB file <= 8 MiB
#   H3  1,000,000 report-day sessions of 100,000 nodes: time per record
#       <= 2 x that of the same number over 100 nodes
#   H4  500 events with a warning netmail each, written durably (each packet
#       flushed before it is named) at the numbering's pace of 50 packets a
#       second: CPU time <= 10% of wall, user and system time shown apart,
#       with the file system that holds the outbound
# --against REV also builds velt of that commit (release preset, in a
#   temporary worktree) and runs it right after this velt in every round, on
#   the same inputs: its figures, and the median of the per-round ratios of
#   this velt's wall time to its own, so that a change can show it costs no
#   speed. A scenario that commit cannot run (an exit code other than the
#   expected one, such as a history format it does not know) shows n/a.
# --small writes the H1 files with a tenth of the records (for trying the
#   script; the targets are for the full size).
# The H1 runs read the system clock, their files made for today: a clock
#   interposer costs some 100 ns a reading, and a file with a tenth of its
#   records in the report day reads the clock once for each of them.
#   --fixed-clock runs them under the fixed clock of the other scenarios
#   instead (files of 2026-12-22). H2, H3 and H4 always run under it.
# The H1 files (about 13 GB) and velt-view's (3.2 GB) are deleted at the end
# unless --keep-inputs.
# --micro also runs the Google Benchmark micro-benchmarks.
# Last, velt-view (bench/view.sh, V1) and velt-gate (bench/gate.sh, G1 and
# G2: a session with the gate against one without, velt-gate on a 1 GB
# binlog).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. "$root/scripts/lib/node.sh"

repeat=5
micro=0
against=""
small=0
fixed_h1=0
keep=0
usage="usage: bash scripts/bench.sh [--repeat N] [--against REV] [--small] [--fixed-clock] [--keep-inputs] [--micro]"
while [ $# -gt 0 ]; do
  case "$1" in
    --repeat) repeat=$2; shift 2 ;;
    --against) against=$2; shift 2 ;;
    --small) small=1; shift ;;
    --fixed-clock) fixed_h1=1; shift ;;
    --keep-inputs) keep=1; shift ;;
    --micro) micro=1; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done

clock="@2026-12-22 10:00:00"
build=$root/build/release
inputs=$build/bench-inputs
runs=$build/bench-runs

for tool in cmake git; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/install-deps.sh)" >&2; exit 1; }
done

jobs=$(build_jobs)
echo "== build (release preset)"
cmake --preset release -DVELT_TESTS=OFF >/dev/null
cmake --build --preset release -j "$jobs" >/dev/null

# The velt of --against REV, built in a temporary worktree of this
# repository, removed at the end.
other=""
scratch=""
cleanup() {
  if [ -n "$scratch" ]; then
    git -C "$root" worktree remove --force "$scratch/src" >/dev/null 2>&1 || true
    rm -rf "$scratch"
  fi
}
trap cleanup EXIT
if [ -n "$against" ]; then
  rev=$(git -C "$root" rev-parse --verify --quiet "$against^{commit}") ||
    { echo "bench: $against is no commit of this repository" >&2; exit 2; }
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/velt-against.XXXXXX")
  echo "== build of $against ($rev, release preset, in $scratch)"
  git -C "$root" worktree add --quiet --detach "$scratch/src" "$rev"
  (cd "$scratch/src" && cmake --preset release -DVELT_TESTS=OFF -DVELT_BENCH=OFF -DVELT_TOOLS=OFF >/dev/null &&
    cmake --build --preset release -j "$jobs" --target velt velt-os2 >/dev/null)
  other=$scratch/src/build/release
fi
gen=$build/bench/velt-bench-gen
baseline=$build/bench/velt-bench-baseline
timer=$build/bench/velt-bench-run

# ---- inputs ----------------------------------------------------------------------

# The H1 files are made for the day their runs' clock shows; the small
# files of H2, H3 and H4 for the fixed clock, and kept for later runs.
if [ "$fixed_h1" -eq 1 ]; then
  h1_day=2026-12-22
else
  h1_day=$(date +%F)
fi
scale=1
[ "$small" -eq 0 ] || scale=10
h1dir=$inputs/h1-$h1_day$([ "$small" -eq 0 ] || echo -small)
mkdir -p "$inputs"
for d in "$inputs"/h1-*; do  # the H1 files of another day or size
  [ "$d" = "$h1dir" ] || rm -rf "$d"
done
mkdir -p "$h1dir"
need_space bench "$inputs" $((14500 * 1024 / scale))

make_input() {  # path, generator options...
  local path=$1
  shift
  if [ ! -e "$path" ]; then
    echo "   writing ${path#"$inputs"/}"
    "$gen" "$path" "$@"
  fi
}
echo "== inputs ($inputs)"
# H1: name, format, records at full size, counts.
h1_files="100:100:10000000:utc 64:64:16000000:utc fd-local:fdinhist:10000000:local fd-utc:fdinhist:10000000:utc
  bl-local:binlog:36000000:local bl-utc:binlog:36000000:utc"
declare -A size_of header_of
size_of=([100]=100 [64]=64 [fd-local]=116 [fd-utc]=116 [bl-local]=28 [bl-utc]=28)
header_of=([100]=2 [64]=8 [fd-local]=0 [fd-utc]=0 [bl-local]=0 [bl-utc]=0)
for entry in $h1_files; do
  IFS=: read -r name format records counts <<<"$entry"
  records=$((records / scale))
  day10=$((records / 10))
  make_input "$h1dir/old-$name.dat" --format "$format" --records "$records" --day-sessions 10000 \
    --day-nodes 1000 --events 300 --today "$h1_day" --counts "$counts"
  make_input "$h1dir/d10-$name.dat" --format "$format" --records "$records" --day-sessions "$day10" \
    --day-nodes 1000 --events 300 --event-pause 1 --today "$h1_day" --counts "$counts"
done
rm -f "$inputs"/h1-*.dat  # of an earlier version of this script
# H2's small file beside the H1 files, on their clock: the same sessions of the day
make_input "$h1dir/h2-1mb.dat" --format 100 --records 10000 --day-sessions 10000 --day-nodes 1000 --events 300 \
  --today "$h1_day"
rm -f "$inputs/h2-1mb.dat"
make_input "$inputs/h3-many.dat" --format 100 --records 1000000 --day-sessions 1000000 --day-nodes 100000
make_input "$inputs/h3-few.dat" --format 100 --records 1000000 --day-sessions 1000000 --day-nodes 100
make_input "$inputs/h4.dat" --format 100 --records 100000 --day-sessions 1000 --day-nodes 500 --events 500

# ---- working directories -----------------------------------------------------------

# A node directory: velt.cfg for the history file and the rule, templates;
# with --against, a twin for the other velt beside it (DIR-against).
make_node() {  # dir, history file, ASSHOLE value [, HISTORY_FORMAT value]
  local dir
  for dir in "$1" ${other:+"$1-against"}; do
    mkdir -p "$dir/out"
    bench_config "$dir/velt.cfg" "$2" "$3" "${4:-}"
    bench_report_template "$dir/report.tpl"
    printf '%s\r\n' "Your node called again too soon (minimum pause @CCCC s):" "$template_rule" \
      "@DDDDDDDDDDDDDDDDD @EEEEEEE-@FFFFFFF @GGGGGGG-@HHHHHHH pause @IIIII" "$template_rule" "Please wait longer." \
      >"$dir/netmail.tpl"
  done
}
# The working directories of H1, H2 and H3, where velt writes its report
# (flushed to the disk before it is renamed), are in memory where /dev/shm
# is: the flush costs a run a fixed time of some milliseconds, far more on
# a shared disk busy with other writes, which would drown the reading that
# these scenarios measure. H4 measures the durable writes on the disk.
rm -rf "$runs"
mkdir -p "$runs"
memory_runs=$runs
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  memory_runs=$(mktemp -d /dev/shm/velt-bench-runs.XXXXXX)
fi
trap 'cleanup; [ "$memory_runs" = "$runs" ] || rm -rf "$memory_runs"' EXIT
declare -A setting_of
setting_of=([100]="" [64]="" [fd-local]="FDINHIST LOCAL" [fd-utc]="FDINHIST UTC" [bl-local]="BINLOG LOCAL"
  [bl-utc]="BINLOG UTC")
# The sessions of a node in a file of a tenth in the day follow each other
# 10 to 36 seconds apart: its rule's minimum pause is 3 seconds, and the 300
# events are pauses of 1 or 2.
declare -A rule_of
rule_of=([old]="2:*/*.* 300" [d10]="2:*/*.* 3")
for kind in old d10; do
  for name in 100 64 fd-local fd-utc bl-local bl-utc; do
    make_node "$memory_runs/$kind-$name" "$h1dir/$kind-$name.dat" "${rule_of[$kind]}" "${setting_of[$name]}"
  done
  make_node "$memory_runs/$kind-100-os2" "$h1dir/$kind-100.dat" "${rule_of[$kind]}"
done
make_node "$memory_runs/h2-1mb" "$h1dir/h2-1mb.dat" "2:*/*.* 300"
make_node "$memory_runs/h3-many" "$inputs/h3-many.dat" "3:*/*.* 300"
make_node "$memory_runs/h3-few" "$inputs/h3-few.dat" "3:*/*.* 300"
make_node "$runs/h4" "$inputs/h4.dat" "2:*/*.* 300 YES out"

# ---- runs --------------------------------------------------------------------------

# Round by round, every scenario once a round, so that a baseline and the
# runs compared with it share the state of the machine; the other velt runs
# right after this one, on the same file.
results=$runs/results.txt
: >"$results"
scenarios=()
declare -A dir_of code_of command_of clock_of warm_of
scenario() {  # label, working dir, exit code, clock (fixed or system), command...
  local label=$1
  scenarios+=("$label")
  dir_of[$label]=$2
  code_of[$label]=$3
  clock_of[$label]=$4
  shift 4
  command_of[$label]="$*"
}
# A run of velt (PROGRAM: velt or velt-os2), and its twin of --against.
velt_scenario() {  # label, working dir, exit code, clock, program
  scenario "$1" "$2" "$3" "$4" "$build/$5"
  [ -z "$other" ] || scenario "$1/against" "$2-against" "$3" "$4" "$other/$5"
}
h1_clock=system
[ "$fixed_h1" -eq 0 ] || h1_clock=fixed
for kind in old d10; do
  for name in 100 64 fd-local fd-utc bl-local bl-utc; do
    scenario "base-$kind-$name" "$memory_runs/$kind-$name" 0 "$h1_clock" \
      "$baseline" "$h1dir/$kind-$name.dat" "${size_of[$name]}" "${header_of[$name]}"
    warm_of[base-$kind-$name]=$h1dir/$kind-$name.dat  # read once before, into the page cache
    velt_scenario "H1-$kind-$name" "$memory_runs/$kind-$name" 1 "$h1_clock" velt
    [ "$name" != 100 ] || velt_scenario "H1-$kind-100-os2" "$memory_runs/$kind-100-os2" 1 "$h1_clock" velt-os2
  done
done
velt_scenario H2-1mb "$memory_runs/h2-1mb" 1 "$h1_clock" velt
scenario base-h3 "$memory_runs/h3-many" 0 fixed "$baseline" "$inputs/h3-many.dat" 100 2
warm_of[base-h3]="$inputs/h3-many.dat $inputs/h3-few.dat"
velt_scenario H3-many "$memory_runs/h3-many" 1 fixed velt
velt_scenario H3-few "$memory_runs/h3-few" 1 fixed velt
scenario base-h4 "$runs/h4" 0 fixed "$baseline" "$inputs/h4.dat" 100 2
velt_scenario H4 "$runs/h4" 1 fixed velt

sync  # the inputs just written, on the disk before the runs
echo "== runs ($repeat rounds; H1 on the $h1_clock clock, the others on $clock;" \
  "wall s, cpu s, peak RSS KiB, exit code, user s, system s)"
for round in $(seq "$repeat"); do
  echo "   round $round"
  for label in "${scenarios[@]}"; do
    dir=${dir_of[$label]}
    # shellcheck disable=SC2086  # file names without blanks
    [ -z "${warm_of[$label]:-}" ] || cat ${warm_of[$label]} >/dev/null
    if [ "${label%/against}" = H4 ] && [ -n "$(ls -A "$dir/out")" ]; then
      # The last round's packets are set aside, not deleted: on ext4 without
      # a journal the kernel skips the inodes freed within the last minute or
      # so when it makes a file, looking each one up in the inode table, so
      # packets deleted just before a run would charge every packet of it the
      # search (500 of them: a third of the run's CPU by the fourth round;
      # 1500: half of it), a cost of the benchmark and not of the warnings.
      mv "$dir/out" "$dir/out-$round"
      mkdir "$dir/out"
    fi
    wrapper=()
    [ "${clock_of[$label]}" = system ] || wrapper=("$root/scripts/fixed-clock.sh" "$clock")
    expect=(--expect-exit "${code_of[$label]}")
    [ "${label%/against}" = "$label" ] || expect=()  # n/a where that velt cannot run it
    # shellcheck disable=SC2086  # the command is a list of words without blanks
    line=$("$timer" --repeat 1 --cwd "$dir" --clear "$dir/out" --stdout "$dir/stdout-${label%/against}.txt" \
      "${expect[@]}" -- "${wrapper[@]}" ${command_of[$label]})
    if [ "${label%/against}" != "$label" ] && [ "$(echo "$line" | awk '{ print $4 }')" != "${code_of[$label]}" ]; then
      line="n/a $line"
    fi
    echo "$label $line" >>"$results"
    printf '     %-22s %s\n' "$label" "$line"
  done
done

# ---- the same results, whatever the file around the report day ---------------------

status=0
check() {  # description, condition
  if eval "$2"; then echo "   ok: $1"; else echo "   FAILED: $1"; status=1; fi
}
echo "== outputs"
same_reports() {  # a report, the runs that must give it
  local f first=$1
  shift
  for f in "$@"; do
    cmp -s "$memory_runs/$f/report.txt" "$memory_runs/$first/report.txt" || return 1
  done
}
check "H1, records mostly old: 100-byte, 64-byte, fdinhist and binlog with LOCAL and UTC counts and the 1 MB file give the same report" \
  "same_reports h2-1mb old-100 old-64 old-fd-local old-fd-utc old-bl-local old-bl-utc"
# The files of a tenth in the day hold as many sessions of the day as records
# over ten: the same sessions where the record counts agree.
check "H1, a tenth in the report day: fdinhist with LOCAL and UTC counts as the 100-byte file, binlog LOCAL as UTC" \
  "same_reports d10-100 d10-fd-local d10-fd-utc && same_reports d10-bl-utc d10-bl-local"
for kind in old d10; do
  for f in 100 64 bl-utc; do
    check "the H1 $kind-$f report shows 300 events" \
      "[ \"\$(grep -c '^2:' \"$memory_runs/$kind-$f/report.txt\")\" -eq 300 ]"
  done
done
banners() {
  local label
  for label in "${scenarios[@]}"; do
    case $label in
      base-* | */against) ;;
      *-os2) grep -q "^VELT OS/2 ver" "${dir_of[$label]}/stdout-$label.txt" || return 1 ;;
      *) grep -q "^VELT w32 ver" "${dir_of[$label]}/stdout-$label.txt" || return 1 ;;
    esac
  done
}
check "every run of velt wrote its banner" banners
# With --against, every report of this velt byte for byte that of the other
# on the same file. On the system clock velt-os2's report day depends on the
# second a run starts in (its midnight is a second late on odd seconds, and
# the files have sessions at midnight), so its reports are compared only
# under --fixed-clock.
same_as_against() {
  local kind name names="100 64 fd-local fd-utc bl-local bl-utc"
  [ "$h1_clock" = system ] || names="$names 100-os2"
  for kind in old d10; do
    for name in $names; do
      [ -e "$memory_runs/$kind-$name-against/report.txt" ] || continue
      cmp -s "$memory_runs/$kind-$name/report.txt" "$memory_runs/$kind-$name-against/report.txt" || return 1
    done
  done
}
[ -z "$other" ] || check "every H1 report byte for byte that of the velt of $against$([ "$h1_clock" = fixed ] ||
  echo ' (velt-os2 only under --fixed-clock)')" same_as_against
# One thread: strace -f sees velt and velt-view make none on a 1 GB file.
no_thread() {  # working dir, command...
  local dir=$1 log
  shift
  log=$(mktemp)
  (cd "$dir" && strace -f -qq -o "$log" -e trace=clone,clone3 "$@" >/dev/null) || true
  ! grep -q 'CLONE_THREAD\|clone3(' "$log"
  local found=$?
  rm -f "$log"
  return $found
}
if command -v strace >/dev/null; then
  check "velt starts no thread on the 1 GB file of a tenth in the day (strace -f)" \
    "no_thread \"$memory_runs/d10-100\" \"$build/velt\""
  check "velt-view starts no thread on it (strace -f)" \
    "no_thread \"$memory_runs/d10-100\" \"$build/tools/velt-view\" --days 30"
else
  echo "   (strace is not installed: the check for threads is left out)"
fi
check "H4 wrote 500 warning packets" '[ "$(ls "$runs/h4/out" | grep -c "\.pkt$")" -eq 500 ]'
# The packets go now and not at the start of the next run of this script,
# whose H4 runs would then pay for their freed inodes as above.
rm -rf "$runs/h4"/out-* "$runs/h4-against"/out-*
find "$runs/h4/out" ${other:+"$runs/h4-against/out"} -name '*.pkt' -delete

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
awk -v h4_disk="$h4_disk" -v against="$against" -v h1_clock="$h1_clock" -v scale="$scale" '
  # The median of the values v[1..n].
  function mid(v, n,   i, j, x) {
    for (i = 2; i <= n; i++) {  # insertion sort, n is small
      x = v[i]
      for (j = i - 1; j >= 1 && v[j] + 0 > x + 0; j--) v[j + 1] = v[j]
      v[j + 1] = x
    }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  # The median of one column of a scenario.
  function median(col, label,   v, n, i) {
    n = 0
    for (i = 1; i <= rows[label]; i++) v[++n] = cell[label, i, col]
    return n ? mid(v, n) : 0
  }
  # The median of the per-round ratios of two scenarios wall times.
  function paired(a, b,   v, n, i) {
    n = 0
    for (i = 1; i <= rows[a] && i <= rows[b]; i++) v[++n] = cell[a, i, 2] / cell[b, i, 2]
    return n ? mid(v, n) : 0
  }
  {
    label = $1
    if ($2 == "n/a") { na[label] = 1; next }
    r = ++rows[label]
    for (c = 2; c <= NF; c++) cell[label, r, c] = $c
    if (!(label in seen)) { seen[label] = 1; order[++count] = label }
  }
  END {
    for (k = 1; k <= count; k++) {
      s = order[k]
      wall[s] = median(2, s); cpu[s] = median(3, s); rss[s] = median(4, s)
      user[s] = median(6, s); sys[s] = median(7, s)
    }
    # The baseline of each scenario: the read() of its file.
    for (k = 1; k <= count; k++) {
      s = order[k]; t = s; sub("/against$", "", t)
      if (t ~ /^base-/) base[s] = t
      else if (t ~ /^H1-/) { b = t; sub("^H1-", "base-", b); sub("-os2$", "", b); base[s] = b }
      else if (t ~ /^H2/) base[s] = "base-old-100"
      else if (t ~ /^H3/) base[s] = "base-h3"
      else if (t ~ /^H4/) base[s] = "base-h4"
    }
    printf "%-22s %10s %10s %12s %10s%s\n", "scenario", "wall s", "cpu s", "peak RSS KiB", "x baseline", \
      against != "" ? sprintf(" %14s", "x " against) : ""
    for (k = 1; k <= count; k++) {
      s = order[k]
      if (s ~ /\/against$/) continue
      line = sprintf("%-22s %10.4f %10.4f %12d %10.2f", s, wall[s], cpu[s], rss[s], wall[s] / wall[base[s]])
      if (against != "" && s !~ /^base-/) {
        a = s "/against"
        line = line sprintf(" %14s", (a in seen) && !(a in na) ? sprintf("%.2f", paired(s, a)) : "n/a")
      }
      print line
      a = s "/against"
      if (against != "" && s !~ /^base-/) {
        if ((a in seen) && !(a in na))
          printf "%-22s %10.4f %10.4f %12d %10.2f\n", "  " against, wall[a], cpu[a], rss[a], wall[a] / wall[base[s]]
        else
          printf "%-22s %10s\n", "  " against, "n/a"
      }
    }
    print ""
    split("100 100-os2 64 fd-local fd-utc bl-local bl-utc", names, " ")
    split("100-byte,os2 flavour,64-byte,fdinhist LOCAL,fdinhist UTC,binlog LOCAL,binlog UTC", titles, ",")
    for (pass = 0; pass <= (against != ""); pass++) {
      suffix = pass ? "/against" : ""
      who = pass ? "velt of " against : "this velt"
      for (kk = 1; kk <= 2; kk++) {
        kind = kk == 1 ? "old" : "d10"
        text = ""; ok = 1; any = 0
        for (i = 1; i <= 7; i++) {
          s = "H1-" kind "-" names[i] suffix
          if (!(s in seen) || (s in na)) { text = text sprintf("%s%s n/a", i > 1 ? ", " : "", titles[i]); continue }
          r = wall[s] / wall[base[s]]; any = 1
          if (r > 1.2) ok = 0
          text = text sprintf("%s%s %.2f", i > 1 ? ", " : "", titles[i], r)
        }
        printf "H1  %s, %s (x read() of the same file, %s clock; target <= 1.2): %s: %s\n", who, \
          kind == "old" ? "records mostly old" : "a tenth of the records in the report day", h1_clock, text, \
          !any ? "n/a" : ok ? "met" : "MISSED"
        text = ""; ok = 1; any = 0
        for (i = 1; i <= 7; i++) {
          s = "H1-" kind "-" names[i] suffix
          if (!(s in seen) || (s in na) || cpu[base[s]] <= 0) { text = text sprintf("%s%s n/a", i > 1 ? ", " : "", titles[i]); continue }
          r = cpu[s] / cpu[base[s]]; any = 1
          if (r > 1.3) ok = 0
          text = text sprintf("%s%s %.2f", i > 1 ? ", " : "", titles[i], r)
        }
        printf "H1  %s, %s, CPU time (user + system, x read()s; target <= 1.3): %s: %s\n", who, \
          kind == "old" ? "records mostly old" : "a tenth in the report day", text, !any ? "n/a" : ok ? "met" : "MISSED"
      }
      # The peak RSS of a file of a tenth in the day over that of the 1 MB
      # file, per session kept: a tenth of the records.
      split("10000000 10000000 16000000 10000000 10000000 36000000 36000000", records, " ")
      text = ""; ok = 1; any = 0
      h2m = "H2-1mb" suffix
      for (i = 1; i <= 7; i++) {
        s = "H1-d10-" names[i] suffix
        if (!(s in seen) || (s in na) || !(h2m in seen)) continue
        b = (rss[s] - rss[h2m]) * 1024 / (records[i] / scale / 10); any = 1
        if (b > 20) ok = 0
        text = text sprintf("%s%s %.1f", text != "" ? ", " : "", titles[i], b)
      }
      if (any)
        printf "H1  %s, a tenth in the report day: peak RSS per kept session, bytes (over the 1 MB file; target <= 20): %s: %s\n", \
          who, text, ok ? "met" : "MISSED"
      if (pass) {
        text = ""
        for (kk = 1; kk <= 2; kk++) for (i = 1; i <= 7; i++) {
          s = "H1-" (kk == 1 ? "old" : "d10") "-" names[i]
          if ((s "/against" in seen) && !(s "/against" in na))
            text = text sprintf("%s%s %s %.2f", text != "" ? ", " : "", kk == 1 ? "old" : "d10", titles[i], paired(s, s "/against"))
        }
        printf "H1  this velt / velt of %s, paired by round: %s\n", against, text != "" ? text : "n/a"
      }
      h2s = "H1-old-100" suffix; h2m = "H2-1mb" suffix
      if ((h2s in seen) && (h2m in seen) && !(h2s in na) && !(h2m in na)) {
        d = (rss[h2s] - rss[h2m]) / 1024
        printf "H2  %s: peak RSS 1 GB - 1 MB: %.2f MiB (target <= 8): %s\n", who, d, d <= 8 ? "met" : "MISSED"
      }
      hm = "H3-many" suffix; hf = "H3-few" suffix
      if ((hm in seen) && (hf in seen) && !(hm in na) && !(hf in na)) {
        h3 = wall[hm] / wall[hf]
        printf "H3  %s: time per record, 100,000 nodes / 100 nodes: %.2f (target <= 2): %s\n", who, h3, h3 <= 2 ? "met" : "MISSED"
      }
      h = "H4" suffix
      if ((h in seen) && !(h in na)) {
        h4 = cpu[h] / wall[h] * 100
        printf "H4  %s: CPU / wall with 500 warnings: %.2f%%, user %.2f%%, system %.2f%%, %.1f packets a second, outbound on %s (target <= 10%%): %s\n", \
          who, h4, user[h] / wall[h] * 100, sys[h] / wall[h] * 100, 500 / wall[h], h4_disk, h4 <= 10 ? "met" : "MISSED"
      }
    }
  }' "$results"

[ "$keep" -eq 1 ] || rm -rf "$h1dir"

if [ "$micro" -eq 1 ]; then
  echo "== micro-benchmarks (real clock)"
  "$build/bench/velt-bench-micro" --benchmark_min_time=0.2
  echo "== micro-benchmarks (under faketime)"
  "$root/scripts/fixed-clock.sh" "$clock" "$build/bench/velt-bench-micro" --benchmark_min_time=0.2
fi
bash "$root/bench/view.sh" --repeat "$repeat" $([ "$small" -eq 0 ] || echo --small) $([ "$keep" -eq 0 ] || echo --keep-inputs) || status=1  # V1: velt-view
bash "$root/bench/gate.sh" --repeat "$repeat" $([ "$small" -eq 0 ] || echo --small) $([ "$keep" -eq 0 ] || echo --keep-inputs) || status=1  # G1, G2: velt-gate
exit $status
