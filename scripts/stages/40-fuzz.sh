#!/usr/bin/env bash
# Fuzzing: builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (the "fuzz" preset, in build/fuzz) and runs each
# one for a bounded time on a copy of its committed seed corpus. Any crash,
# leak, sanitizer report, or input slower than one second fails the stage. At
# the end each target's executions and coverage are printed from libFuzzer's
# final stats.
# VELT_FUZZ_SECONDS sets the time per target (default 60).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build="$root/build/fuzz"
seconds=${VELT_FUZZ_SECONDS:-60}
targets=(config_fuzz numbers_fuzz address_fuzz history_fuzz templates_fuzz)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)"

# LeakSanitizer cannot work when the process is traced; say so instead of
# failing on its own fatal error.
leaks=1
if [ "$(awk '/^TracerPid:/ {print $2}' /proc/self/status)" != 0 ]; then
  echo "note: running under a tracer, leak detection is off"
  leaks=0
fi

work="$build/run"
rm -rf "$work"
mkdir -p "$work/artifacts"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/corpus/$t"
  cp "$root/fuzz/corpus/$t/"* "$work/corpus/$t/"
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 \
    -detect_leaks="$leaks" -print_final_stats=1 -artifact_prefix="$work/artifacts/$t-" \
    "$work/corpus/$t" >"$work/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if ! wait "${pids[$i]}"; then
    echo "FAIL: $t ended with a finding; its log:" >&2
    tail -n 60 "$work/$t.log" >&2
    failed=1
  elif grep -qE "ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:|SUMMARY: " "$work/$t.log"; then
    echo "FAIL: $t logged a sanitizer report:" >&2
    grep -E -A20 "ERROR:|runtime error:" "$work/$t.log" | head -n 60 >&2
    failed=1
  fi
done
if compgen -G "$work/artifacts/*" >/dev/null; then
  echo "FAIL: findings left in $work/artifacts:" >&2
  ls -l "$work/artifacts" >&2
  failed=1
fi

printf '%-16s %12s %8s %8s %10s %10s\n' target executions exec/s cov ft corpus
for t in "${targets[@]}"; do
  done_line=$(grep -E "^#[0-9]+[[:space:]]+DONE" "$work/$t.log" | tail -n 1 || true)
  runs=$(awk '/^stat::number_of_executed_units:/ {print $2}' "$work/$t.log")
  speed=$(awk '/^stat::average_exec_per_sec:/ {print $2}' "$work/$t.log")
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$done_line")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$done_line")
  corp=$(sed -nE 's/.* corp: ([0-9]+\/[0-9]+[a-zA-Z]*).*/\1/p' <<<"$done_line")
  printf '%-16s %12s %8s %8s %10s %10s\n' "$t" "${runs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}"
done

if [ "$failed" != 0 ]; then
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets, ${seconds} s each, no findings"
