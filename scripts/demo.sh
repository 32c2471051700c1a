#!/usr/bin/env bash
# Installs the packages, builds wflo and shows it working.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target wflo
if [ -x tests/e2e/demo.sh ]; then
  exec tests/e2e/demo.sh build/wflo
fi
build/wflo --version
build/wflo --help
