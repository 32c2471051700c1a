#!/bin/sh
# A compiler launcher that only parses: it runs the compile command with -fsyntax-only (the
# dependency file is still written) and leaves an empty object behind for the build to find.
set -e
out=""
prev=""
for arg in "$@"; do
  if [ "$prev" = "-o" ]; then out=$arg; fi
  prev=$arg
done
"$@" -fsyntax-only
if [ -n "$out" ]; then : >"$out"; fi
