#!/bin/sh
# with-keyring.sh CMD [ARGS...]: runs CMD inside a private D-Bus session with an unlocked
# gnome-keyring, so credential-store tests use a real Secret Service and leave nothing behind.
set -e
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  echo "with-keyring: dbus-run-session or gnome-keyring-daemon missing" >&2
  # CI installs both: there a missing one is a broken install step, not a reason to skip.
  if [ "${CI:-}" = true ]; then exit 1; fi
  exit 77
fi
KEYRING_HOME=$(mktemp -d)
trap 'rm -rf "$KEYRING_HOME"' EXIT
export XDG_DATA_HOME="$KEYRING_HOME/data" XDG_CACHE_HOME="$KEYRING_HOME/cache" XDG_RUNTIME_DIR="$KEYRING_HOME/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c '
  printf "%s" "wflo-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 97
  exec "$@"' sh "$@"
