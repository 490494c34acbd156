#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Idempotent: prints nothing and touches nothing when all of them are present.
# With --bench, also what bench/run compares against.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libsecret-1-dev libgcrypt20-dev
  libbrotli-dev brotli libidn2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils openbox imagemagick
  dbus dbus-x11 gnome-keyring libsecret-tools
  desktop-file-utils openssl ca-certificates curl python3 iproute2 util-linux procps locales
  clang libclang-rt-14-dev
)

# The benchmarks also compare against Chromium's app mode (tools/deps.sh --bench).
if [ "${1:-}" = "--bench" ]; then
  packages+=(chromium libnss3-tools)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
