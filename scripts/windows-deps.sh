#!/usr/bin/env bash
# Builds the Windows libraries the cross-build links (zstd, brotli, nghttp2, curl with Schannel,
# GoogleTest, and cpp-httplib's header for the tests' servers) and curl's own curl.exe (bin/) from
# Debian's own source packages into build-win/deps.
# A rebuild is skipped when the source versions and this script have not changed.
# Usage: windows-deps.sh [build-win folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win=${1:-$root/build-win}
mkdir -p "$win"
win=$(cd "$win" && pwd)
deps=$win/deps
src=$win/deps-src
apt_dir=$win/apt
jobs=${CORVANE_BUILD_JOBS:-4}
toolchain=$root/cmake/mingw-w64-x86_64.cmake

# --- A private apt state that knows the source packages of the machine's own Debian archive.
# Only the release suites: the security archive has no sources (404), and the fixes reach
# bookworm-updates anyway.
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/etc/sources.list.d" \
  "$apt_dir/etc/preferences.d"
derive_source() {
  # Prints "URI|Signed-By" of the first configured deb entry that carries the bookworm suite.
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ / bookworm / && uri != "" && !done) {
          print uri "|" signed; done = 1
        }
        types = ""; suites = ""; uri = ""; signed = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
      /^URIs:/ { sub(/^URIs:[ \t]*/, ""); split($0, u, /[ \t]+/); uri = u[1] }
      /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
      /^Signed-By:/ { sub(/^Signed-By:[ \t]*/, ""); signed = $0 }
      END { flush() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    awk '
      /^[ \t]*deb[ \t]/ {
        signed = ""; n = 2
        if ($2 ~ /^\[/) {
          opts = $0; sub(/^[^[]*\[/, "", opts); sub(/\].*$/, "", opts)
          if (match(opts, /signed-by=[^ ]+/)) signed = substr(opts, RSTART + 10, RLENGTH - 10)
          while ($n !~ /\]$/ && n < NF) n++
          n++
        }
        if ($(n + 1) == "bookworm") { print $n "|" signed; exit }
      }' "$f"
  done
}
entry=$(derive_source | head -n1)
if [[ -z $entry ]]; then
  echo "windows-deps: no apt source for the bookworm suite in /etc/apt" >&2
  exit 1
fi
uri=${entry%%|*}
signed=${entry#*|}
{
  echo "Types: deb-src"
  echo "URIs: $uri"
  echo "Suites: bookworm bookworm-updates"
  echo "Components: main"
  if [[ -n $signed ]]; then echo "Signed-By: $signed"; fi
} >"$apt_dir/etc/sources.list.d/deb-src.sources"
: >"$apt_dir/etc/sources.list"
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/etc/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/etc/sources.list.d"
  -o "Dir::Etc::Preferences=$apt_dir/etc/preferences"
  -o "Dir::Etc::PreferencesParts=$apt_dir/etc/preferences.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::State::status=/var/lib/dpkg/status"
  -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=root"
)
apt-get "${apt_opts[@]}" -q update >"$apt_dir/update.log" 2>&1 || {
  cat "$apt_dir/update.log" >&2
  echo "windows-deps: apt-get update of the source index failed" >&2
  exit 1
}

src_version() {  # the newest version of a source package in the private index
  apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' |
    sort -V | tail -n1
}
packages=(libzstd brotli nghttp2 curl cpp-httplib)
declare -A version
for p in "${packages[@]}"; do
  version[$p]=$(src_version "$p")
  if [[ -z ${version[$p]} ]]; then
    echo "windows-deps: no source package $p in $uri" >&2
    exit 1
  fi
done
gtest_version=$(dpkg-query -W -f='${Version}' libgtest-dev)
zlib_version=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
mingw_version=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)

stamp_text=$(
  for p in "${packages[@]}"; do echo "$p ${version[$p]}"; done
  echo "googletest $gtest_version"
  echo "zlib-mingw $zlib_version"
  echo "mingw $mingw_version"
  sha256sum "$0" "$toolchain" | awk '{ print $1 }'
)
if [[ -f $deps/.versions && "$(cat "$deps/.versions")" == "$stamp_text" ]]; then
  echo "windows-deps: up to date in $deps"
  exit 0
fi

rm -rf "$deps" "$src"
mkdir -p "$deps" "$src"
log=$win/deps-build.log
: >"$log"
step() { echo "windows-deps: $*"; }

for p in "${packages[@]}"; do
  step "fetching the source of $p ${version[$p]}"
  (cd "$src" && apt-get "${apt_opts[@]}" -q source "$p=${version[$p]}" >>"$log" 2>&1) || {
    tail -n 30 "$log" >&2
    echo "windows-deps: apt-get source $p failed" >&2
    exit 1
  }
done
src_dir() {  # src_dir package: the unpacked source folder of a source package
  local upstream=${version[$1]#*:}
  upstream=${upstream%-*}
  if [[ ! -d $src/$1-$upstream ]]; then
    echo "windows-deps: no unpacked source for $1 under $src" >&2
    exit 1
  fi
  echo "$src/$1-$upstream"
}
zstd_src=$(src_dir libzstd)
brotli_src=$(src_dir brotli)
nghttp2_src=$(src_dir nghttp2)
curl_src=$(src_dir curl)
httplib_src=$(src_dir cpp-httplib)

cmake_build() {  # cmake_build name source-dir [cmake args...]
  local name=$1 dir=$2
  shift 2
  step "building $name"
  cmake -S "$dir" -B "$src/build-$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCORVANE_WIN_DEPS="$deps" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DCMAKE_PREFIX_PATH="$deps" \
    "$@" >>"$log" 2>&1 &&
    cmake --build "$src/build-$name" --parallel "$jobs" >>"$log" 2>&1 &&
    cmake --install "$src/build-$name" >>"$log" 2>&1 || {
      tail -n 40 "$log" >&2
      echo "windows-deps: building $name failed (whole log: $log)" >&2
      exit 1
    }
}

cmake_build zstd "$zstd_src/build/cmake" \
  -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON

# The launcher offers "br" as the Linux build does, so curl must decode it here too.
cmake_build brotli "$brotli_src" -DBROTLI_DISABLE_TESTS=ON

# Debian's nghttp2 1.52 otherwise calls an undefined time_now_sec under mingw.
cmake_build nghttp2 "$nghttp2_src" \
  -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DHAVE_CLOCK_GETTIME=0

# curl's Schannel code offers ALPN (and so HTTP/2 over TLS) only for MSVC, although mingw's
# headers have what it needs.
schannel=$curl_src/lib/vtls/schannel.c
sed -i 's/^\(#if defined(_MSC_VER)\)\( && (_MSC_VER >= 1800) && !defined(_USING_V110_SDK71_)\)$/#if (defined(__MINGW32__) || (defined(_MSC_VER)\2))/' "$schannel"
grep -q '^#if (defined(__MINGW32__) || (defined(_MSC_VER)' "$schannel" || {
  echo "windows-deps: the ALPN line in $schannel was not found; look at HAS_ALPN there" >&2
  exit 1
}
# curl.exe too: Windows 10 ships one, which the download fallback runs, and wine has none, so the
# tests put this one on the Windows PATH. No CA file or folder of this machine is compiled in: on
# Windows the certificate store decides, as with the system's curl.exe. curl names brotlicommon
# before brotlidec, which needs it: the static link of curl.exe wants it after as well.
cmake_build curl "$curl_src" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=ON -DBUILD_TESTING=OFF \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DUSE_NGHTTP2=ON -DCURL_ZSTD=ON \
  -DCURL_BROTLI=ON -DCURL_USE_LIBSSH2=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF \
  -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF \
  -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
  -DZstd_INCLUDE_DIR="$deps/include" -DZstd_LIBRARY="$deps/lib/libzstd.a" \
  -DNGHTTP2_INCLUDE_DIR="$deps/include" -DNGHTTP2_LIBRARY="$deps/lib/libnghttp2.a" \
  -DBROTLI_INCLUDE_DIR="$deps/include" \
  -DBROTLIDEC_LIBRARY="$deps/lib/libbrotlidec-static.a;$deps/lib/libbrotlicommon-static.a" \
  -DBROTLICOMMON_LIBRARY="$deps/lib/libbrotlicommon-static.a" \
  -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB

# Debian's binary package splits cpp-httplib into a Linux library; its source has the whole header,
# which the Windows tests' servers build from.
step "installing cpp-httplib's header"
cp "$httplib_src/httplib.h" "$deps/include/httplib.h"

cmake_build googletest /usr/src/googletest -DCMAKE_CXX_STANDARD=23 -Dgtest_disable_pthreads=OFF

echo "$stamp_text" >"$deps/.versions"
step "done: $deps"
