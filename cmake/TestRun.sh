#!/bin/sh
# Runs a test program, given with its arguments, and fails it when it ends before GoogleTest's
# summary whatever its status: a test, or the code it calls, that ends the process with 0 would
# otherwise pass with every test after it unrun. GoogleTest makes the file when it starts and
# removes it once its summary is out.
# A run whose every test skipped ends with status 77, which the entries take as a skip
# (SORVANE_TEST_SKIPPED in cmake/Sorvane.cmake): a suite that skips whole is not a pass.

# GoogleTest reads its settings from the environment too: a caller's filter, repeat count or
# shards (GTEST_*), a test runner's filter or fail-fast (TESTBRIDGE_*), an XML report or a
# temporary folder of its own would change what runs, what a listing holds or where the tests
# write. The program gets only its arguments.
for name in $(env | sed -n 's/^\(\(GTEST\|TESTBRIDGE\)_[A-Za-z0-9_]*\)=.*/\1/p') XML_OUTPUT_FILE TEST_TMPDIR; do
  unset "$name"
done

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
marker=$work/running
# SORVANE_TEST_USER=uid:gid (scripts/test, as root): the program runs as that user, with no
# supplementary groups, and GoogleTest makes its marker in a folder of that user's; this
# runner stays root, for CTest's discovery writes into the build folder.
if [ -n "${SORVANE_TEST_USER:-}" ]; then
  chown "$SORVANE_TEST_USER" "$work" || exit 1
  set -- setpriv --reuid="${SORVANE_TEST_USER%:*}" --regid="${SORVANE_TEST_USER#*:}" --clear-groups -- "$@"
fi
# The standard output, where GoogleTest's summary goes, goes out as it comes and to a copy read
# once the program ends; the errors stay apart, for a listing is read from the output alone.
mkfifo "$work/output" || exit 1
tee "$work/log" <"$work/output" &
tee=$!
TEST_PREMATURE_EXIT_FILE=$marker "$@" >"$work/output"
status=$?
wait "$tee"
if [ -e "$marker" ]; then
  echo "$* ended with status $status before GoogleTest's summary: what it had yet to run did not run" >&2
  [ "$status" -ne 0 ] || status=1
elif [ "$status" -eq 0 ] && grep -q '^\[  PASSED  \] 0 tests\.$' "$work/log" &&
  grep -q '^\[  SKIPPED \] [0-9]* tests\{0,1\}, listed below:$' "$work/log"; then
  status=77
fi
exit "$status"
