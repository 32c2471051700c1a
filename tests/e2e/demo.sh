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
# The repository comes from init; the token stays in the environment, so nothing is stored.
"$wflo" --repo-root "$repo" init --instance local --url "$WFLO_E2E_BASE_URL/" --output text
export WFLO_TOKEN_LOCAL=$WFLO_E2E_API_KEY
export WFLO_SESSION_COOKIE_LOCAL=$WFLO_E2E_COOKIE
export WFLO_BROWSER_ID_LOCAL=$WFLO_E2E_BROWSER_ID

# A workflow to look at, created over the public API.
created=$(curl -sf -X POST "$WFLO_E2E_BASE_URL/api/v1/workflows" \
  -H "X-N8N-API-KEY: $WFLO_TOKEN_LOCAL" -H 'Content-Type: application/json' \
  -d '{"name":"Demo hello","nodes":[{"parameters":{},"name":"Manual Trigger","type":"n8n-nodes-base.manualTrigger","typeVersion":1,"position":[0,0]},{"parameters":{},"name":"Greet","type":"n8n-nodes-base.noOp","typeVersion":1,"position":[220,0]}],"connections":{"Manual Trigger":{"main":[[{"node":"Greet","type":"main","index":0}]]}},"settings":{"executionOrder":"v1"}}')
id=$(printf '%s' "$created" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>process.stdout.write(JSON.parse(s).id))')

show() {
  printf '\n$ wflo'; printf ' %q' "$@"; printf '\n'
  (cd "$repo" && "$wflo" "$@") || printf '(exit status %s)\n' "$?"
}

echo "n8n is running at $WFLO_E2E_BASE_URL; repository in $repo"
show --version
printf '\n$ cat n8n.toml .gitignore\n'
cat "$repo/n8n.toml" "$repo/.gitignore"
show auth test local --output text
show auth list --output text
show ls --output text
show get "Demo hello" --nodes --output text
show get "$id" --connections --output text
show pull "Demo hello" --output text
printf '\n$ ls workflows\n'
ls "$repo/workflows"
show diff "$id" --output text

# A local edit: a note on one node of the tracked file, then compare with the base and the server.
file=$(ls "$repo"/workflows/*--"$id".workflow.json)
node -e 'const fs=require("fs");const f=process.argv[1];const w=JSON.parse(fs.readFileSync(f,"utf8"));
  for (const n of w.nodes) if (n.name==="Greet") n.notes="edited locally";
  fs.writeFileSync(f, JSON.stringify(w,null,2)+"\n");' "$file"
printf '\n(edited %s)\n' "${file#"$repo"/}"
show diff "$id" --output text
show diff "$id" --refresh --output text
show --json diff "$id" --refresh

for cmd in "status" "doctor"; do
  # A failing check does not end the demo.
  show $cmd
done
