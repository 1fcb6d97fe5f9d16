#!/usr/bin/env bash
# Installs everything needed to build, run and test moravel on Debian 12 (as root).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config git ca-certificates clang-tidy clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libcurl4-openssl-dev
  nlohmann-json3-dev libbrotli-dev libgtest-dev libx11-dev libxext-dev libxdamage-dev
  rclone fuse3 bubblewrap
  xvfb xauth webkit2gtk-driver
  binutils-mingw-w64-x86-64
  gnome-keyring dbus
  xdotool
  openssl
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
need_node=0
if ! command -v node >/dev/null || ! node -e 'const [a,b]=process.versions.node.split(".").map(Number);process.exit(a>20||(a===20&&b>=19)?0:1)'; then
  need_node=1
fi
if ((${#missing[@]} > 0 || need_node)); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  ((${#missing[@]} > 0)) && apt-get install -y -q --no-install-recommends "${missing[@]}"
  if ((need_node)); then
    apt-get install -y -q nodejs
    node -e 'const [a,b]=process.versions.node.split(".").map(Number);process.exit(a>20||(a===20&&b>=19)?0:1)' || {
      echo "moravel needs Node.js 20.19 or newer; the machine's apt sources offer $(node --version)" >&2
      exit 1
    }
    command -v npm >/dev/null || apt-get install -y -q npm
  fi
fi

npm ci --no-audit --no-fund --loglevel=error
