#!/usr/bin/env bash
# velt-view's page in a real browser (tests/browser/view_pages.py): the pages
# of the example node, of the example binkd node and of a generated day of
# 100 nodes, opened from a file in Debian's headless Chromium with no
# network; the DOM it renders holds a session mark per session of the day
# and a red pause mark per velt event in the table's order, the screenshot
# shows the red marks where the DOM puts them, and the page holds no script
# and no external reference and parses as HTML5 without an error; its heading
# comes first, no two text labels overlap (their boxes from Chromium's
# layout, on a day with sessions seconds apart), and the table has the all
# nodes row, each day's events and the note on a session at midnight. Uses
# the default build (scripts/test-all.sh builds it first).
set -euo pipefail
cd "$(dirname "$0")/../.."

# Debian's Python, for its html5lib and PIL (scripts/install-deps.sh).
py=/usr/bin/python3
for tool in chromium "$py"; do
  command -v "$tool" >/dev/null || { echo "browser: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done
"$py" -c 'import html5lib, PIL' 2>/dev/null ||
  { echo "browser: python3-html5lib or python3-pil is missing (run scripts/install-deps.sh)" >&2; exit 1; }

build=build/default
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)" --target velt velt-histbuild velt-histlist velt-view >/dev/null
echo "browser: $(chromium --version 2>/dev/null | head -1)"
"$py" tests/browser/view_pages.py --tools "$build/tools" --velt "$build/velt" --chromium chromium
