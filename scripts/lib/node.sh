# Shell pieces shared by scripts/bench.sh, bench/view.sh, bench/gate.sh and
# the stage scripts: sourced, never run. Each function writes only where it is told.

# The rule line of the report and netmail templates.
template_rule="<---------------------------------------------------------------------------->"

# How many build jobs: the processors, at most 6 (a shared machine).
build_jobs() {
  local jobs
  jobs=$(nproc 2>/dev/null || echo 2)
  [ "$jobs" -le 6 ] || jobs=6
  echo "$jobs"
}

# The options of bench/view.sh and bench/gate.sh: sets repeat (5), small
# (0) and keep (0); any other word prints the usage and exits 2.
bench_options() {  # usage line, the script's arguments...
  local usage=$1
  shift
  repeat=5
  small=0
  keep=0
  while [ $# -gt 0 ]; do
    case "$1" in
      --repeat) repeat=$2; shift 2 ;;
      --small) small=1; shift ;;
      --keep-inputs) keep=1; shift ;;
      *) echo "$usage" >&2; exit 2 ;;
    esac
  done
}

# The inputs of bench/view.sh and bench/gate.sh for today: sets day, scale
# (10 with --small, else 1) and inputs, BUILD/bench-inputs/NAME-DAY (-small
# with --small), the inputs of NAME of another day or size removed; stops
# the script when it lacks room for NEED KiB at full size.
bench_inputs() {  # build dir, name, need KiB
  day=$(date +%F)
  scale=1
  [ "$small" -eq 0 ] || scale=10
  inputs=$1/bench-inputs/$2-$day$([ "$small" -eq 0 ] || echo -small)
  mkdir -p "$1/bench-inputs"
  local d
  for d in "$1"/bench-inputs/"$2"-*; do  # the files of another day or size
    [ "$d" = "$inputs" ] || rm -rf "$d"
  done
  mkdir -p "$inputs"
  need_space "$2 bench" "$inputs" $(($3 / scale))
}

# Stops the script when DIR's file system lacks room for inputs of NEED KiB
# (what DIR already holds counts as room).
need_space() {  # label, dir, need KiB
  local free_kib have_kib
  free_kib=$(df -Pk "$2" | awk 'NR == 2 { print $4 }')
  have_kib=$(du -sk "$2" | awk '{ print $1 }')
  if [ $((free_kib + have_kib)) -lt "$3" ]; then
    echo "$1: $((free_kib / 1024)) MiB free under $2, the inputs need about $(($3 / 1024)) MiB" >&2
    exit 1
  fi
}

# The head of a node's velt.cfg, on stdout: the history file, the node's
# addresses, the netmail's names and subject, the origin line.
config_head() {  # history file, origin
  cat <<EOF
PATH: $1
FROM_ADDRESS: 2:5020/1
PWD: secret
MSG_FROM_ADDRESS: 2:5020/1.1
FROM_NAME: VELT Robot
TO_NAME: Sysop
SUBJECT: Reconnects
ORIGIN: $2
EOF
}

# A benchmark node's velt.cfg: a report of the day into report.txt, empty
# reports too.
bench_config() {  # file, history file, ASSHOLE value [, HISTORY_FORMAT value]
  {
    config_head "$2" "Benchmark node"
    cat <<EOF
ASSHOLE: $3
REPORT: report.tpl file report.txt
EMPTY_REPORT: YES
REPORT_TIME: 300
${4:+HISTORY_FORMAT: $4}
EOF
  } >"$1"
}

# A benchmark node's report template.
bench_report_template() {  # file
  printf '%s\r\n' "Reconnect report for @AAAAAAAAA, @BBB events, minimum pause @CCCC s" "$template_rule" \
    "@DDDDDDDDDDDDDDDDD @EEEEEEE-@FFFFFFF @GGGGGGG-@HHHHHHH pause @IIIII" "$template_rule" "End of report" \
    >"$1"
}
