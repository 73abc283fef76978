#!/usr/bin/env bash
# CTest shows a skip as a skip without its reason: prints each test of a build folder's last CTest
# run that skipped, with what it said (GoogleTest's "file:line: Skipped" and the lines up to its
# "[  SKIPPED ]"), under "== skipped, with their reasons:"; nothing when none skipped. A test is
# named as GoogleTest ran it, once, also where CTest ran its whole suite as one entry (the
# sanitizer build). Run with the build folder, or with a CTest log.
set -euo pipefail
log=$1
[ -f "$log" ] || log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '/^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); test = $0; next }
     /^\[ RUN      \] / { sub(/^\[ RUN      \] /, ""); test = $0; next }
     /^\[  SKIPPED \] / { reason = 0; next }
     reason { print "    " $0; next }
     /: Skipped$/ { if (!shown++) print "== skipped, with their reasons:"; print "  " test; reason = 1 }' "$log"
