#!/bin/sh
# Runs the given program and its arguments on a virtual X server of its own (xvfb-run). xvfb-run
# hands the server its authority file unquoted, so its own files go to /tmp, where the server
# keeps its lock files anyway; the program gets the temporary folder it was given.
if [ -n "${TMPDIR+set}" ]; then
  set -- env "TMPDIR=$TMPDIR" "$@"
fi
TMPDIR=/tmp exec xvfb-run -a -s "-screen 0 1600x1200x24" "$@"
