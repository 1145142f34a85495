#!/usr/bin/env bash
# Builds VELT and runs it on a copy of the example node in examples/node.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target velt velt-histbuild >/dev/null
work=$(mktemp -d)
cp -r examples/node/. "$work/"
./build/default/tools/velt-histbuild "$work/history.txt" "$work/history.dat"
cd "$work"
set +e
"$OLDPWD/build/default/velt"
code=$?
set -e
echo "exit code: $code"
echo "files in $work:"
ls -l "$work"
