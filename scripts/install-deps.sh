#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need.
# Idempotent: asks dpkg first and only touches apt when something is missing,
# so a second run costs a second or two.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libsqlite3-dev libssl-dev libicu-dev
  libjpeg62-turbo-dev libpng-dev libtiff-dev libwebp-dev libgif-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  libimage-exiftool-perl
  python3-pil
  clang libclang-rt-14-dev clang-tidy
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg -s "$p" >/dev/null 2>&1; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
