#!/usr/bin/env bash
# Runs a command with the local clock started at a fixed moment and running
# on from there: libfaketime preloaded with FAKETIME. Used in place of the
# faketime wrapper, which names a semaphore by its process id: one left
# behind by a killed run makes a later run that gets the same id fail
# before it starts. COMMAND must be the program itself, not a shell that
# forks: the first process under libfaketime keeps the clock's shared state,
# and a forked copy of it that ends removes that state for all the others.
#   scripts/fixed-clock.sh "@2026-12-22 10:00:00" COMMAND [ARGS...]
set -euo pipefail
clock=$1
shift
lib=${VELT_LIBFAKETIME:-}
if [ -z "$lib" ]; then
  for candidate in /usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 \
                   /usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1 \
                   /usr/lib/faketime/libfaketime.so.1 /usr/local/lib/faketime/libfaketime.so.1; do
    if [ -e "$candidate" ]; then lib=$candidate; break; fi
  done
fi
if [ -z "$lib" ]; then
  echo "fixed-clock: libfaketime not found (install libfaketime, or set VELT_LIBFAKETIME)" >&2
  exit 127
fi
unset FAKETIME_SHARED
export LD_PRELOAD="$lib${LD_PRELOAD:+:$LD_PRELOAD}" FAKETIME="$clock"
exec "$@"
