#!/bin/sh
# wine-run.sh WINE PROGRAM ARGS...: runs a Windows program under Wine with its output in a file,
# then prints that file and exits with the program's status. Processes that Wine starts on the
# program's behalf (a console host, the desktop) inherit its Unix output descriptors and can
# outlive it; left on CTest's pipe, they keep CTest waiting long after the test has ended.
wine="$1"
shift
out="$(mktemp)" || exit 1
"$wine" "$@" >"$out" 2>&1
status=$?
if [ "$status" -ne 0 ] && [ ! -s "$out" ]; then
  # A failure without a single line of output is Wine failing to start the program (seen once
  # in ten stages on a loaded machine), not the program's answer: start it once more.
  "$wine" "$@" >"$out" 2>&1
  status=$?
fi
if [ "$status" -ne 0 ] && grep -q '^Inconsistency detected by ld.so: dl-fini.c' "$out"; then
  # glibc's loader asserting in Wine's own process while it ends (seen once in a few hundred
  # runs, after the program had printed its result): Wine's teardown, not the program's answer.
  "$wine" "$@" >"$out" 2>&1
  status=$?
fi
if [ "$status" -eq 139 ]; then
  # Wine's own process killed by SIGSEGV (seen once in a few hundred runs on a loaded machine,
  # after the program had printed its result). A fault in the Windows program itself reaches it
  # as an exception and ends it with the exception's code, never with this signal.
  "$wine" "$@" >"$out" 2>&1
  status=$?
fi
cat "$out"
rm -f "$out"
exit "$status"
