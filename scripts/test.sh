#!/usr/bin/env bash
# Installs what the tests need, builds the test binaries once, with ASan and UBSan, and runs every
# test on that build: the unit and black-box suite, the credential-store tests inside a private
# keyring, and the end-to-end tests against a real n8n on 127.0.0.1.
#
# Local iteration may skip parts: WFLO_SKIP_SANITIZERS=1 builds and tests the plain tree (build/)
# instead, WFLO_SKIP_E2E=1 leaves out the real n8n. CI skips nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# CI also parses every test file as one unit, so that a name two of them share fails the build
# (a tree configured before keeps its cached choice otherwise).
one_unit=""
if [ "${CI:-}" = true ]; then
  unset WFLO_SKIP_SANITIZERS WFLO_SKIP_E2E
  one_unit="-DWFLO_TESTS_ONE_UNIT=ON"
fi

bash scripts/install-deps.sh

# The first n8n install is mostly download and unpacking: it runs while the build compiles. It
# gets a process group of its own so that a failed build stops npm too, not just its shell.
install_pid=""
stop_install() {
  if [ -n "$install_pid" ]; then kill -TERM -- "-$install_pid" 2>/dev/null || true; fi
}
if [ "${WFLO_SKIP_E2E:-0}" != 1 ]; then
  install_log=$(mktemp "${TMPDIR:-/tmp}/wflo-n8n-install.XXXXXX")
  setsid bash tests/e2e/n8n.sh install >"$install_log" 2>&1 &
  install_pid=$!
  trap 'stop_install; rm -f "$install_log"' EXIT
fi

if [ "${WFLO_SKIP_SANITIZERS:-0}" != 1 ]; then
  tree=build-asan
  cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Debug -DWFLO_SANITIZE=ON $one_unit >/dev/null
  # Leak checking on, for the suites and for every wflo they start; the suppression path is
  # absolute so those runs find it from their own working directories.
  export ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
else
  tree=build
  cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo $one_unit >/dev/null
fi
cmake --build "$tree" -j"$jobs"
(cd "$tree" && ctest --output-on-failure -j"$jobs")

if [ "${WFLO_SKIP_E2E:-0}" != 1 ]; then
  rc=0
  wait "$install_pid" || rc=$?
  install_pid=""
  if [ "$rc" != 0 ]; then
    cat "$install_log" >&2
    echo "test.sh: the n8n install failed" >&2
    exit 1
  fi
  bash tests/e2e/run.sh "$tree/wflo"
fi
