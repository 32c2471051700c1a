#!/usr/bin/env bash
# Shows wflo working against a throwaway n8n on 127.0.0.1:
#   tests/e2e/demo.sh <wflo-binary>
# Starts the server (installing it on first use), makes a repository for it, runs a few
# commands, and stops the server again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wflo=$(cd "$(dirname "${1:?usage: demo.sh <wflo-binary>}")" && pwd)/$(basename "$1")

work=$(mktemp -d "${TMPDIR:-/tmp}/wflo-demo.XXXXXX")
envfile=$work/n8n.env
cleanup() { "$here/n8n.sh" stop "$envfile"; rm -rf "$work"; }
trap cleanup EXIT
"$here/n8n.sh" start "$envfile"
set -a
# shellcheck disable=SC1090
. "$envfile"
set +a

repo=$work/repo
mkdir -p "$repo/workflows"
cat >"$repo/n8n.toml" <<TOML
schema_version = 1
default_instance = "local"
workflow_dir = "workflows"

[instances.local]
base_url = "$WFLO_E2E_BASE_URL"
api_version = "v1"
TOML
export WFLO_TOKEN_LOCAL=$WFLO_E2E_API_KEY
export WFLO_SESSION_COOKIE_LOCAL=$WFLO_E2E_COOKIE
export WFLO_BROWSER_ID_LOCAL=$WFLO_E2E_BROWSER_ID

# A workflow to look at, created over the public API.
curl -sf -o /dev/null -X POST "$WFLO_E2E_BASE_URL/api/v1/workflows" \
  -H "X-N8N-API-KEY: $WFLO_TOKEN_LOCAL" -H 'Content-Type: application/json' \
  -d '{"name":"Demo hello","nodes":[{"parameters":{},"name":"Manual Trigger","type":"n8n-nodes-base.manualTrigger","typeVersion":1,"position":[0,0]}],"connections":{},"settings":{"executionOrder":"v1"}}'

show() {
  printf '\n$ wflo %s\n' "$*"
  (cd "$repo" && "$wflo" "$@") || printf '(exit status %s)\n' "$?"
}

echo "n8n is running at $WFLO_E2E_BASE_URL; repository in $repo"
show --version
for cmd in "ls" "status" "doctor"; do
  # Commands that are not built yet say so; the demo goes on.
  show $cmd
done
