#!/usr/bin/env bash
# Sanitizers: builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, no recovery (the "sanitize" preset, in
# build/sanitize) and runs the whole unit and end-to-end suite on it.
#
# The end-to-end tests start the programs under libfaketime (LD_PRELOAD), so
# AddressSanitizer is not first in the library order: its check is switched
# off. A report must never pass for a normal outcome: AddressSanitizer exits
# with 86 and UndefinedBehaviorSanitizer with 87, codes the program never
# uses, and every AddressSanitizer report is also kept as a file and fails
# the stage. LeakSanitizer cannot stop a process that runs under libfaketime,
# so leaks are looked for in the unit tests and in a direct run of velt
# instead of in every end-to-end run.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
. "$root/scripts/lib/node.sh"
build="$root/build/sanitize"
jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"

reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
leaks=1
if [ "$(awk '/^TracerPid:/ {print $2}' /proc/self/status)" != 0 ]; then
  echo "note: running under a tracer, leak detection is off"
  leaks=0
fi
common="halt_on_error=1:abort_on_error=0:print_stacktrace=1"
asan="$common:verify_asan_link_order=0:exitcode=86:log_path=$reports/asan"
export UBSAN_OPTIONS="$common:exitcode=87"

failed=0
ASAN_OPTIONS="$asan:detect_leaks=0" ctest --test-dir "$build" -j "$jobs" --output-on-failure || failed=1

# Leaks: the unit tests once more, and one whole run of the program that
# writes warnings and a report, outside libfaketime.
ASAN_OPTIONS="$asan:detect_leaks=$leaks" "$build/tests/velt_unit_tests" --gtest_brief=1 || failed=1
node=$(mktemp -d)
trap 'rm -rf "$node"' EXIT
printf 'Count @BB min @CCC\r\n%s\r\n@DDDDDDDDDDDD @EEEEEEE @FFFFFFF @GGGGGGG @HHHHHHH @III\r\n%s\r\nBye\r\n' "$template_rule" "$template_rule" \
  >"$node/netmail.tpl"
cp "$node/netmail.tpl" "$node/report.tpl"
mkdir "$node/out"
{
  config_head hist.dat "My node"
  cat <<CFG
CREATE_FLAGS: YES
ASSHOLE: 2:*/*.* 300 YES out
REPORT: report.tpl pkt out netmail
CFG
} >"$node/velt.cfg"
"$build/tools/velt-histbuild" - "$node/hist.dat" <<HIST
2:5020/7 T+08:00:00 60
2:5020/7 T+08:02:00 60
2:5020/7 T+08:03:10 30
HIST
set +e
(cd "$node" && ASAN_OPTIONS="$asan:detect_leaks=$leaks" "$build/velt" >/dev/null)
code=$?
set -e
pkts=$(find "$node/out" -name '*.pkt' | wc -l)
echo "direct run of velt: exit code $code, $pkts packets"
if [ "$code" != 1 ] || [ "$pkts" != 3 ]; then
  echo "FAIL: the direct run should end with exit code 1 and three packets" >&2
  failed=1
fi

if compgen -G "$reports/*" >/dev/null; then
  echo "FAIL: sanitizer reports:" >&2
  head -n 40 "$reports"/* >&2
  failed=1
fi
if [ "$failed" != 0 ]; then
  exit 1
fi
echo "sanitizers: unit and end-to-end suite clean"
