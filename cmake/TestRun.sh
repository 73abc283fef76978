#!/bin/sh
# Runs a test program, given with its arguments, and fails it when it ends before GoogleTest's
# summary whatever its status: a test, or the code it calls, that ends the process with 0 would
# otherwise pass with every test after it unrun. GoogleTest makes the file when it starts and
# removes it once its summary is out.
marker=$(mktemp) || exit 1
TEST_PREMATURE_EXIT_FILE=$marker "$@"
status=$?
if [ -e "$marker" ]; then
  rm -f "$marker"
  echo "$* ended with status $status before GoogleTest's summary: what it had yet to run did not run" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
