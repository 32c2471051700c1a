#!/usr/bin/env bash
# Runs the user's guide of README.md, command by command, against a fresh n8n on 127.0.0.1,
# inside a private keyring (the guide stores its key there):
#   tests/e2e/guide.sh <wflo-binary>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wflo=$(cd "$(dirname "${1:?usage: guide.sh <wflo-binary>}")" && pwd)/$(basename "$1")

envfile=$(mktemp "${TMPDIR:-/tmp}/wflo-guide-env.XXXXXX")
trap '"$here/n8n.sh" stop "$envfile"' EXIT
"$here/n8n.sh" start "$envfile"
set -a
# shellcheck disable=SC1090
. "$envfile"
set +a
rc=0
sh "$here/../with-keyring.sh" /usr/bin/python3 "$here/guide.py" "$wflo" "$here/../../README.md" || rc=$?
# 77: no keyring to run it in (with-keyring.sh fails instead under CI).
if [ "$rc" = 77 ]; then echo "guide.sh: skipped, no keyring" >&2; exit 0; fi
exit "$rc"
