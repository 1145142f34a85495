# Sourced by the stages that run the Windows programs: the 32-bit Wine prefix
# of the build tree ($1 is the repository root), hermetic, with no terminal or
# display (console programs only), and one wineserver for the whole stage,
# which keeps each run fast. The caller's EXIT trap ends it: wineserver -k.
#
# The first run in a prefix initialises it and starts Wine's background
# services; done here with output to /dev/null, so that those long-lived
# processes never hold a scenario's standard output open.
export WINEPREFIX="$1/build/wine32" WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i </dev/null >/dev/null 2>&1 || true
