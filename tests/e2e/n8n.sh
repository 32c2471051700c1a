#!/usr/bin/env bash
# A throwaway n8n 2.8.4 on 127.0.0.1 for the end-to-end tests and the demo.
#
#   n8n.sh install            install into the cache folder (reused when present)
#   n8n.sh start <env-file>   install, start on a free loopback port, bootstrap an owner,
#                             a browser session and an API key; write them to <env-file>
#   n8n.sh cli <env-file> ARGS  run the n8n command line on that server's data, same environment
#   n8n.sh stop <env-file>    stop the server started for <env-file> (by its process id)
#
# Everything outbound is switched off, and every outbound URL points at a closed loopback port.
set -euo pipefail
umask 077  # the env file holds the session and the API key

N8N_VERSION=2.8.4
CACHE=${WFLO_N8N_CACHE:-$HOME/.cache/wflo-n8n}
PKG_DIR=$CACHE/pkg-$N8N_VERSION

log() { printf 'n8n.sh: %s\n' "$*" >&2; }

# Two test runs on one machine share the cache: one installs while the other waits, so that no
# npm writes into a folder that another npm is filling.
install_n8n() {
  mkdir -p "$CACHE"
  (flock 8 && install_n8n_locked) 8>"$CACHE/.install-$N8N_VERSION.lock"
}

install_n8n_locked() {
  if [ -x "$PKG_DIR/node_modules/n8n/bin/n8n" ] && [ -f "$PKG_DIR/.installed" ]; then
    return 0
  fi
  # What a failed or interrupted install left is not built on.
  rm -rf "$PKG_DIR"
  mkdir -p "$PKG_DIR"
  # n8n-nodes-base pins xlsx to a tarball outside the npm registry; use the registry's newest.
  cat >"$PKG_DIR/package.json" <<'EOF'
{
  "name": "wflo-n8n-peer",
  "private": true,
  "overrides": { "xlsx": "0.18.5" }
}
EOF
  log "installing n8n $N8N_VERSION into $PKG_DIR (first time: several minutes)"
  # nodedir: node-gyp builds sqlite3 against the local headers instead of downloading them.
  # The download cache is dropped afterwards: it would hold every package a second time.
  local rc=0
  (cd "$PKG_DIR" && npm_config_nodedir=/usr npm_config_cache="$PKG_DIR/.npm-cache" \
      npm install --no-audit --no-fund --loglevel=error \
      "n8n@$N8N_VERSION" >"$PKG_DIR/install.log" 2>&1) || rc=$?
  rm -rf "$PKG_DIR/.npm-cache"
  if [ "$rc" != 0 ]; then
    log "npm install failed; see $PKG_DIR/install.log"; tail -n 20 "$PKG_DIR/install.log" >&2; return 1
  fi
  touch "$PKG_DIR/.installed"
}

free_port() {
  node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();});'
}

# Waits until a real route answers: readiness turns green before the API routes are mounted.
wait_ready() {
  local base=$1 pid=$2 i code
  for i in $(seq 1 240); do
    kill -0 "$pid" 2>/dev/null || { log "n8n exited during start-up"; return 1; }
    code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "$base/api/v1/workflows" || true)
    if [ "$code" = 401 ]; then
      code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "$base/rest/settings" || true)
      [ "$code" = 200 ] && return 0
    fi
    sleep 0.5
  done
  log "n8n did not become ready"; return 1
}

json_field() { # json_field <path-expr> reads JSON from stdin, prints data at path
  node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const v=eval("JSON.parse(s)"+process.argv[1]);process.stdout.write(String(v));});' "$1"
}

# The environment every n8n process of one run gets (server and CLI alike), into N8N_ENV:
#   n8n_env <dir> <port> <broker>
n8n_env() {
  local dir=$1 port=$2 broker=$3 base="http://127.0.0.1:$2" closed=http://127.0.0.1:9
  N8N_ENV=(PATH="$PATH" HOME="$dir" \
    N8N_USER_FOLDER="$dir/home" N8N_LISTEN_ADDRESS=127.0.0.1 \
    N8N_PORT="$port" N8N_HOST=127.0.0.1 N8N_PROTOCOL=http \
    WEBHOOK_URL="$base/" N8N_EDITOR_BASE_URL="$base" NODE_ENV=production DB_TYPE=sqlite \
    N8N_RUNNERS_BROKER_LISTEN_ADDRESS=127.0.0.1 N8N_RUNNERS_BROKER_PORT="$broker" \
    N8N_DIAGNOSTICS_ENABLED=false N8N_DIAGNOSTICS_POSTHOG_API_HOST=$closed \
    N8N_VERSION_NOTIFICATIONS_ENABLED=false N8N_VERSION_NOTIFICATIONS_WHATS_NEW_ENABLED=false \
    N8N_VERSION_NOTIFICATIONS_ENDPOINT=$closed/ N8N_VERSION_NOTIFICATIONS_WHATS_NEW_ENDPOINT=$closed/ \
    N8N_TEMPLATES_ENABLED=false N8N_TEMPLATES_HOST=$closed/ N8N_DYNAMIC_TEMPLATES_HOST=$closed/ \
    N8N_COMMUNITY_PACKAGES_ENABLED=false N8N_VERIFIED_PACKAGES_ENABLED=false \
    N8N_UNVERIFIED_PACKAGES_ENABLED=false N8N_COMMUNITY_PACKAGES_REGISTRY=$closed \
    N8N_PERSONALIZATION_ENABLED=false \
    N8N_LICENSE_AUTO_RENEW_ENABLED=false N8N_LICENSE_DETACH_FLOATING_ON_SHUTDOWN=false \
    N8N_LICENSE_SERVER_URL=$closed/v1 \
    N8N_DYNAMIC_BANNERS_ENABLED=false N8N_DYNAMIC_BANNERS_ENDPOINT=$closed/ N8N_HIRING_BANNER_ENABLED=false \
    N8N_AI_ENABLED=false N8N_AI_ASSISTANT_BASE_URL=$closed \
    N8N_SECURE_COOKIE=false N8N_ENFORCE_SETTINGS_FILE_PERMISSIONS=true N8N_PUBLIC_API_DISABLED=false \
    GENERIC_TIMEZONE=UTC N8N_LOG_LEVEL=info N8N_GRACEFUL_SHUTDOWN_TIMEOUT=10 \
    SCARF_ANALYTICS=false DO_NOT_TRACK=1)
}

start_n8n() {
  local envfile=$1
  install_n8n
  local port broker dir base
  port=$(free_port); broker=$(free_port)
  while [ "$broker" = "$port" ]; do broker=$(free_port); done
  dir=$(mktemp -d "${TMPDIR:-/tmp}/wflo-n8n-run.XXXXXX")
  base="http://127.0.0.1:$port"
  log "starting n8n on $base (data in $dir)"
  n8n_env "$dir" "$port" "$broker"
  env -i "${N8N_ENV[@]}" \
    node "$PKG_DIR/node_modules/n8n/bin/n8n" start >"$dir/n8n.log" 2>&1 &
  local pid=$!
  {
    echo "WFLO_E2E_PID=$pid"
    echo "WFLO_E2E_DIR=$dir"
    echo "WFLO_E2E_BASE_URL=$base"
    echo "WFLO_E2E_PORT=$port"
    echo "WFLO_E2E_BROKER_PORT=$broker"
  } >"$envfile"
  wait_ready "$base" "$pid" || { tail -n 30 "$dir/n8n.log" >&2; return 1; }
  bootstrap "$base" "$envfile"
  log "n8n ready at $base"
}

bootstrap() {
  local base=$1 envfile=$2 jar browser body key cookie
  jar=$(dirname "$envfile")/$(basename "$envfile").jar
  browser="wflo-e2e-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
  curl -sf -o /dev/null -X POST "$base/rest/owner/setup" -H 'Content-Type: application/json' \
    -d '{"email":"owner@example.com","firstName":"Peer","lastName":"Owner","password":"PeerPass123"}'
  curl -sf -o /dev/null -c "$jar" -X POST "$base/rest/login" -H 'Content-Type: application/json' \
    -H "browser-id: $browser" -d '{"emailOrLdapLoginId":"owner@example.com","password":"PeerPass123"}'
  cookie=$(awk '$6=="n8n-auth"{print $7}' "$jar")
  rm -f "$jar"
  [ -n "$cookie" ] || { log "login gave no n8n-auth cookie"; return 1; }
  body=$(curl -sf -X POST "$base/rest/api-keys" -H 'Content-Type: application/json' \
    -H "Cookie: n8n-auth=$cookie" -H "browser-id: $browser" \
    -d '{"label":"wflo-e2e","scopes":["workflow:read"],"expiresAt":null}')
  key=$(printf '%s' "$body" | json_field '.data.rawApiKey')
  [ -n "$key" ] || { log "no API key in the answer"; return 1; }

  {
    echo "WFLO_E2E_API_KEY=$key"
    echo "WFLO_E2E_COOKIE=n8n-auth=$cookie"
    echo "WFLO_E2E_BROWSER_ID=$browser"
  } >>"$envfile"
}

# The n8n command line against the data folder of a running server, in its environment.
cli_n8n() {
  local envfile=$1 dir port broker
  shift
  dir=$(sed -n 's/^WFLO_E2E_DIR=//p' "$envfile")
  port=$(sed -n 's/^WFLO_E2E_PORT=//p' "$envfile")
  broker=$(sed -n 's/^WFLO_E2E_BROKER_PORT=//p' "$envfile")
  [ -n "$dir" ] && [ -n "$port" ] || { log "no running n8n in $envfile"; return 1; }
  n8n_env "$dir" "$port" "$broker"
  env -i "${N8N_ENV[@]}" node "$PKG_DIR/node_modules/n8n/bin/n8n" "$@"
}

stop_n8n() {
  local envfile=$1 pid dir
  [ -f "$envfile" ] || return 0
  pid=$(sed -n 's/^WFLO_E2E_PID=//p' "$envfile")
  dir=$(sed -n 's/^WFLO_E2E_DIR=//p' "$envfile")
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
  fi
  case "$dir" in */wflo-n8n-run.*) rm -rf "$dir" ;; esac
  rm -f "$envfile"
}

case "${1:-}" in
  install) install_n8n ;;
  start) [ $# -eq 2 ] || { log "usage: n8n.sh start <env-file>"; exit 2; }; start_n8n "$2" ;;
  cli) [ $# -ge 3 ] || { log "usage: n8n.sh cli <env-file> <n8n arguments>"; exit 2; }; shift; cli_n8n "$@" ;;
  stop) [ $# -eq 2 ] || { log "usage: n8n.sh stop <env-file>"; exit 2; }; stop_n8n "$2" ;;
  *) log "usage: n8n.sh install | start <env-file> | cli <env-file> ARGS | stop <env-file>"; exit 2 ;;
esac
