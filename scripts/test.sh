#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the unit and black-box suite, the
# credential-store tests inside a private keyring, the same suite under ASan/UBSan, and the
# end-to-end tests against a real n8n on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# CI runs everything: the skips are for local iteration only.
if [ "${CI:-}" = true ]; then
  unset WFLO_SKIP_SANITIZERS WFLO_SKIP_E2E
fi

bash scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

if [ "${WFLO_SKIP_SANITIZERS:-0}" != 1 ]; then
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DWFLO_SANITIZE=ON >/dev/null
  cmake --build build-asan -j"$jobs"
  # Leak checking on; the suppression path is absolute so the wflo runs started by the tests
  # find it from their own working directories.
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
    ctest --output-on-failure -j"$jobs")
  # A CI checkout is used once; the n8n install that follows needs the disk more.
  if [ "${CI:-}" = true ]; then rm -rf build-asan; fi
fi

if [ "${WFLO_SKIP_E2E:-0}" != 1 ]; then
  bash tests/e2e/run.sh build/wflo
fi
