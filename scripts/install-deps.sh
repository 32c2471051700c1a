#!/usr/bin/env bash
# Installs the Debian packages wflo builds and tests with. Safe to run again.
set -euo pipefail
pkgs=(cmake g++ make lld pkg-config ca-certificates git
      nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libtomlplusplus-dev
      libsecret-1-dev libjemalloc-dev libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
      gnome-keyring dbus-daemon dbus libsecret-tools
      zsh fish curl nodejs npm python3)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm may come from another source than Debian's packages; accept those.
if command -v node >/dev/null && command -v npm >/dev/null; then
  tmp=(); for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || tmp+=("$p"); done
  missing=("${tmp[@]+"${tmp[@]}"}")
fi
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
