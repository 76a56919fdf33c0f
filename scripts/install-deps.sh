#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need (--windows: also
# those of the Windows cross-build).
# Idempotent: only what is missing is installed.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev
  nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libzstd-dev libbrotli-dev
  libcpp-httplib-dev
  openjdk-17-jdk-headless
  curl ca-certificates
  unicode-data python3
  nginx-light openssl
)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(nginx-light)
fi
# The link bench (bench/link): namespaces, the wire's switch and filter, the loopback mapping,
# and jar to pad the client JAR.
if [[ "${1:-}" == "--link" ]]; then
  packages+=(iproute2 vde2 nftables openjdk-17-jdk-headless)
fi
# The Windows cross-build and its tests under wine (scripts/build-windows.sh); dpkg-dev unpacks
# the source packages of the Windows libraries; jq reads the answers in its end-to-end step.
if [[ "${1:-}" == "--windows" ]]; then
  packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
    mingw-w64-tools wine64 wine dpkg-dev jq)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
if [[ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e lock -e partial)" ]] ||
   ! apt-cache show "${missing[0]}" >/dev/null 2>&1; then
  "${sudo_cmd[@]}" apt-get update -q
fi
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
