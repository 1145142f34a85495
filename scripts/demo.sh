#!/usr/bin/env bash
# Builds VELT and runs it on a copy of the example node (examples/node): the
# history description becomes a history file with today's sessions, velt
# runs there, and the demo shows what velt-check and velt-histlist see first,
# then the report, the flag files and a listing of every packet written.
#
#   bash scripts/demo.sh                 build in build/demo and run
#   bash scripts/demo.sh --prefix DIR    run the programs installed in DIR/bin
#                                        on DIR/share/doc/velt/examples/node
#   bash scripts/demo.sh --example binkd-node [--prefix DIR]
#                                        the example node whose mailer is
#                                        binkd (examples/binkd-node)
# With VELT_DEMO_CLOCK="@2026-12-22 10:00:00" every program runs under that
# fixed clock (scripts/fixed-clock.sh), so that no midnight falls between
# building the history and the run.
set -euo pipefail
cd "$(dirname "$0")/.."

clock=()
if [ -n "${VELT_DEMO_CLOCK:-}" ]; then clock=("$PWD/scripts/fixed-clock.sh" "$VELT_DEMO_CLOCK"); fi

prefix=""
node=node
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix=$(cd "${2:?--prefix needs a directory}" && pwd); shift 2 ;;
    --example)
      node=${2:?--example needs a name}
      case "$node" in node | binkd-node) ;; *) echo "demo: no example node $node" >&2; exit 2 ;; esac
      shift 2 ;;
    *) echo "usage: bash scripts/demo.sh [--example node|binkd-node] [--prefix DIR]" >&2; exit 2 ;;
  esac
done

if [ -z "$prefix" ]; then
  build=build/demo
  echo "== Building velt and its companion tools in $build"
  log=$(mktemp)
  generator=()
  if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
  if ! { cmake --preset demo "${generator[@]}" &&
         cmake --build --preset demo -j "$(nproc 2>/dev/null || echo 2)"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "demo: the build failed (cmake 3.25 and a C++20 compiler are needed)" >&2
    exit 1
  fi
  rm -f "$log"
  bin="$PWD/$build"
  tools="$PWD/$build/tools"
  example="$PWD/examples/$node"
else
  bin="$prefix/bin"
  tools="$prefix/bin"
  example="$prefix/share/doc/velt/examples/$node"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velt-demo.XXXXXX")
cp -r "$example/." "$work/"
cd "$work"
# velt writes the warnings into the first rule's directory but does not create it.
outbound=$(awk 'toupper($1) == "ASSHOLE:" { print $5; exit }' velt.cfg | tr '\\' /)
if [ -n "$outbound" ]; then mkdir -p "$outbound"; fi
history=$(awk 'toupper($1) == "PATH:" { print $2; exit }' velt.cfg)
echo "== The example node, copied to $work"
"${clock[@]}" "$tools/velt-histbuild" history.txt "$history"

echo
echo "== velt-histlist --cfg velt.cfg: the history as velt sees it"
"${clock[@]}" "$tools/velt-histlist" --cfg velt.cfg

echo
echo "== velt-check: every mistake in the node's directory, and a dry run"
set +e
"${clock[@]}" "$tools/velt-check"
checked=$?
set -e
if [ $checked -ne 0 ]; then
  echo "demo: velt-check found something to fix in the example node (exit code $checked)" >&2
  exit 1
fi

echo
echo "== velt"
set +e
"${clock[@]}" "$bin/velt"
code=$?
set -e
case $code in
  0) meaning="the run wrote no report and no netmail" ;;
  1) meaning="the run wrote a report or a netmail" ;;
  2) meaning="the run stopped with the failure report (a number that does not convert, or no memory)" ;;
  4) meaning="the history file was not recognised" ;;
  11) meaning="velt.cfg lacks a required keyword" ;;
  20) meaning="velt.cfg cannot be opened" ;;
  *) meaning="unexpected" ;;
esac
echo "exit code $code: $meaning"

if [ -f report.txt ]; then
  echo
  echo "== report.txt"
  tr -d '\r' <report.txt
fi

flags=$(ls -1 | grep -E '^[0-9A-V]{8}\.[0-9A-V]{2}$' || true)
if [ -n "$flags" ]; then
  echo
  echo "== Flag files (empty, named after each offending node)"
  echo "$flags"
fi

packets=$(find . -name '*.pkt' | sed 's|^./||' | sort)
if [ -n "$packets" ]; then
  echo
  echo "== Packets written: velt-pktlist" $packets
  # shellcheck disable=SC2086
  "${clock[@]}" "$tools/velt-pktlist" $packets
fi

bso=$(awk 'toupper($1) == "BSO:" { print $2; exit }' velt.cfg | tr '\\' /)
if [ -n "$bso" ]; then
  flows=$(find "$bso" "$bso".[0-9a-f][0-9a-f][0-9a-f] -name '*.[fchd]lo' 2>/dev/null | sort || true)
  if [ -n "$flows" ]; then
    echo
    echo "== Flow files in binkd's outbound (BSO:): the packets binkd sends each node"
    for flow in $flows; do
      echo "$flow:"
      tr -d '\r' <"$flow"
    done
  fi
fi

echo
echo "== Everything is left in $work"
case $code in 0 | 1) exit 0 ;; *) exit "$code" ;; esac
