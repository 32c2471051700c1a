#!/usr/bin/env bash
# End-to-end tests: a real n8n on 127.0.0.1, then the RealN8n* tests against it.
#   tests/e2e/run.sh <wflo-binary>
# Then the README's guide, on a server of its own (tests/e2e/guide.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wflo=$(cd "$(dirname "${1:?usage: run.sh <wflo-binary>}")" && pwd)/$(basename "$1")
tests=$(dirname "$wflo")/wflo_tests
[ -x "$tests" ] || { echo "run.sh: $tests not built" >&2; exit 1; }

envfile=$(mktemp "${TMPDIR:-/tmp}/wflo-e2e-env.XXXXXX")
trap '"$here/n8n.sh" stop "$envfile"' EXIT
"$here/n8n.sh" start "$envfile"

set -a
# shellcheck disable=SC1090
. "$envfile"
set +a
export WFLO_E2E_WFLO="$wflo"
"$tests" --gtest_filter='RealN8n*'
"$here/n8n.sh" stop "$envfile"
"$here/guide.sh" "$wflo"
