#!/usr/bin/env bash
# Sets up the Windows cross build: MinGW-w64 and Wine from Debian, and the
# libraries MinGW lacks in Debian (zstd, bzip2, the Brotli decoder, libsodium,
# GoogleTest), built as static libraries from Debian's own sources into a
# cache folder outside the clone. Each library lands in <cache>/<name>-<version>
# and is rebuilt only when Debian's version changes, so a second run takes
# seconds. fmt and nlohmann-json are used header-only, from Debian's headers,
# copied beside them so that no Linux header folder reaches the cross compiler.
#
# The cache is ${TOVRANE_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/tovrane/windows-deps};
# its prefixes.cmake names the current folders for cmake/mingw-w64.cmake.
set -euo pipefail
shopt -s inherit_errexit

root="$(cd "$(dirname "$0")/.." && pwd)"
cache="${TOVRANE_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/tovrane/windows-deps}"
jobs="${TOVRANE_WINDOWS_JOBS:-3}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

packages=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev wine64
  dpkg-dev googletest libfmt-dev nlohmann-json3-dev cmake ninja-build g++ unicode-data)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
updated=0
if ((${#missing[@]})); then
  echo "setup-windows: installing ${missing[*]}" >&2
  $sudo apt-get update -qq
  updated=1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Source packages of this Debian release.
codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
src_list=/etc/apt/sources.list.d/tovrane-deb-src.sources
if [ ! -f "$src_list" ]; then
  echo "setup-windows: adding the deb-src entries of $codename" >&2
  $sudo tee "$src_list" >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  updated=0
fi

# The versions Debian offers of a source package, newest first.
src_versions() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -rV | uniq
}
src_version() { src_versions "$1" | head -1; }
if [ -z "$(src_version bzip2)" ] && [ "$updated" -eq 0 ]; then
  $sudo apt-get update -qq
fi

# Raised when a library's build recipe changes, so that cached builds of the
# same version are made again.
recipe=2

# True when the folder holds a finished build of the current recipe.
complete() { [ "$(cat "$1/.complete" 2>/dev/null)" = "$recipe" ]; }
finish() { echo "$recipe" >"$1/.complete"; }

mkdir -p "$cache"
cc=x86_64-w64-mingw32-gcc-posix
ar=x86_64-w64-mingw32-ar
cflags=(-O2 -DNDEBUG)

# Fetches and unpacks a source package into a fresh work folder; prints it.
fetch_source() {
  local package="$1" version="$2" work
  work="$(mktemp -d "$cache/.work-$package.XXXXXX")"
  (cd "$work" && apt-get source --only-source -qq "$package=$version" >/dev/null 2>&1) || {
    echo "setup-windows: apt-get source $package=$version failed" >&2
    rm -rf "$work"
    return 1
  }
  find "$work" -mindepth 1 -maxdepth 1 -type d | head -1
}

# Compiles the C files into one static library: <prefix>/lib/lib<name>.a.
compile_library() {
  local prefix="$1" name="$2" src="$3"
  shift 3
  local objects=() extra=() i=0 file
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do extra+=("$1"); shift; done
  shift
  mkdir -p "$prefix/lib" "$prefix/obj"
  for file in "$@"; do
    i=$((i + 1))
    objects+=("$prefix/obj/$i.o")
    $cc "${cflags[@]}" "${extra[@]}" -c "$src/$file" -o "$prefix/obj/$i.o" &
    if (($(jobs -r | wc -l) >= jobs)); then wait -n; fi
  done
  wait
  $ar rcs "$prefix/lib/lib$name.a" "${objects[@]}"
  rm -rf "$prefix/obj"
}

# Builds one library unless a folder of it is complete: the newest version
# Debian offers whose source can be fetched (a mirror may list a security
# update before it serves it). Prints the folder.
build_dep() {
  local name="$1" package="$2" version prefix src versions
  versions="$(src_versions "$package")"
  if [ -z "$versions" ]; then
    echo "setup-windows: no source package $package" >&2
    exit 1
  fi
  for version in $versions; do
    prefix="$cache/$name-$version"
    if complete "$prefix"; then
      echo "$prefix"
      return
    fi
    echo "setup-windows: building $name $version for Windows" >&2
    rm -rf "$prefix"
    mkdir -p "$prefix/include"
    if ! src="$(fetch_source "$package" "$version")"; then
      rm -rf "$prefix"
      continue
    fi
    "build_$name" "$prefix" "$src"
    rm -rf "$(dirname "$src")"
    finish "$prefix"
    echo "$prefix"
    return
  done
  echo "setup-windows: no source of $package could be fetched" >&2
  exit 1
}

build_bzip2() {
  local prefix="$1" src="$2"
  compile_library "$prefix" bz2 "$src" -- blocksort.c huffman.c crctable.c randtable.c compress.c decompress.c bzlib.c
  cp "$src/bzlib.h" "$prefix/include/"
}

build_zstd() {
  local prefix="$1" src="$2" files
  # The decoder and what it shares with the encoder; the tests also write Zstandard entries.
  files=$(cd "$src/lib" && ls common/*.c decompress/*.c compress/*.c)
  # shellcheck disable=SC2086
  compile_library "$prefix" zstd "$src/lib" -DZSTD_MULTITHREAD=0 -DZSTD_DISABLE_ASM -- $files
  cp "$src/lib/zstd.h" "$src/lib/zstd_errors.h" "$src/lib/zdict.h" "$prefix/include/"
}

build_brotli() {
  local prefix="$1" src="$2" files
  files=$(cd "$src/c" && ls common/*.c dec/*.c)
  # shellcheck disable=SC2086
  compile_library "$prefix" brotlidec "$src/c" -I"$src/c/include" -- $files
  cp -r "$src/c/include/brotli" "$prefix/include/"
}

build_libsodium() {
  local prefix="$1" src="$2" version_h files
  local lib="$src/src/libsodium"
  # The version header is made by configure; its numbers come from configure.ac.
  local v major minor
  v="$(sed -n 's/^AC_INIT(\[libsodium\],\[\([0-9.]*\)\].*/\1/p' "$src/configure.ac")"
  major="$(sed -n 's/^SODIUM_LIBRARY_VERSION_MAJOR=\([0-9]*\)/\1/p' "$src/configure.ac")"
  minor="$(sed -n 's/^SODIUM_LIBRARY_VERSION_MINOR=\([0-9]*\)/\1/p' "$src/configure.ac")"
  version_h="$lib/include/sodium/version.h"
  sed -e "s/@VERSION@/$v/" -e "s/@SODIUM_LIBRARY_VERSION_MAJOR@/$major/" \
    -e "s/@SODIUM_LIBRARY_VERSION_MINOR@/$minor/" -e "s/@SODIUM_LIBRARY_MINIMAL_DEF@//" \
    "$version_h.in" >"$version_h"
  # SHA-256/512, Ed25519 (with the curve arithmetic it needs), base64 and the
  # random bytes, plus what sodium_init picks an implementation for: the
  # portable reference code, no assembly.
  files=$(cd "$lib" && ls \
    crypto_hash/sha256/*.c crypto_hash/sha256/cp/*.c crypto_hash/sha512/*.c crypto_hash/sha512/cp/*.c \
    crypto_hash/crypto_hash.c \
    crypto_sign/crypto_sign.c crypto_sign/ed25519/*.c crypto_sign/ed25519/ref10/*.c \
    crypto_core/ed25519/ref10/ed25519_ref10.c crypto_core/ed25519/*.c \
    crypto_scalarmult/crypto_scalarmult.c crypto_scalarmult/curve25519/*.c crypto_scalarmult/curve25519/ref10/*.c \
    crypto_scalarmult/ed25519/ref10/*.c \
    crypto_verify/sodium/verify.c \
    randombytes/randombytes.c randombytes/sysrandom/randombytes_sysrandom.c randombytes/internal/randombytes_internal_random.c \
    crypto_stream/chacha20/*.c crypto_stream/chacha20/ref/*.c crypto_stream/salsa20/*.c crypto_stream/salsa20/ref/*.c \
    crypto_core/salsa/ref/*.c crypto_core/hsalsa20/*.c crypto_core/hsalsa20/ref2/*.c crypto_core/hchacha20/*.c \
    crypto_generichash/crypto_generichash.c crypto_generichash/blake2b/generichash_blake2.c \
    crypto_generichash/blake2b/ref/*.c \
    crypto_onetimeauth/poly1305/onetimeauth_poly1305.c crypto_onetimeauth/poly1305/donna/*.c \
    crypto_pwhash/argon2/argon2.c crypto_pwhash/argon2/argon2-core.c crypto_pwhash/argon2/argon2-encoding.c \
    crypto_pwhash/argon2/argon2-fill-block-ref.c crypto_pwhash/argon2/blake2b-long.c \
    crypto_pwhash/argon2/pwhash_argon2i.c crypto_pwhash/argon2/pwhash_argon2id.c \
    sodium/*.c 2>/dev/null)
  # shellcheck disable=SC2086
  compile_library "$prefix" sodium "$lib" -DSODIUM_STATIC -DCONFIGURED=1 -DHAVE_WEAK_SYMBOLS=0 -DTLS=_Thread_local \
    -I"$lib/include" -I"$lib/include/sodium" -- $files
  cp -r "$lib/include/sodium" "$lib/include/sodium.h" "$prefix/include/"
  find "$prefix/include/sodium" -name '*.in' -delete
}

build_googletest() {
  local prefix="$1" src
  src=/usr/src/googletest
  cmake -S "$src" -B "$prefix/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$prefix/build" -j "$jobs" >/dev/null
  cmake --install "$prefix/build" >/dev/null
  rm -rf "$prefix/build"
}

# Debian's fmt and nlohmann-json headers, as they are.
copy_headers() {
  local name="$1" package="$2" dir="$3" version prefix
  version="$(dpkg-query -W -f='${Version}' "$package")"
  prefix="$cache/$name-$version"
  if ! complete "$prefix"; then
    rm -rf "$prefix"
    mkdir -p "$prefix/include"
    cp -r "/usr/include/$dir" "$prefix/include/"
    finish "$prefix"
  fi
  echo "$prefix"
}

prefixes=()
prefixes+=("$(build_dep bzip2 bzip2)")
prefixes+=("$(build_dep zstd libzstd)")
prefixes+=("$(build_dep brotli brotli)")
prefixes+=("$(build_dep libsodium libsodium)")
prefixes+=("$(copy_headers fmt libfmt-dev fmt)")
prefixes+=("$(copy_headers nlohmann-json nlohmann-json3-dev nlohmann)")

gtest_version="$(dpkg-query -W -f='${Version}' googletest)"
gtest_prefix="$cache/googletest-$gtest_version"
if ! complete "$gtest_prefix"; then
  echo "setup-windows: building GoogleTest $gtest_version for Windows" >&2
  rm -rf "$gtest_prefix"
  mkdir -p "$gtest_prefix"
  build_googletest "$gtest_prefix"
  finish "$gtest_prefix"
fi
prefixes+=("$gtest_prefix")

{
  echo "# Written by scripts/setup-windows.sh: the current Windows dependency folders."
  echo "set(TOVRANE_WINDOWS_PREFIXES"
  for p in "${prefixes[@]}"; do echo "  \"$p\""; done
  echo ")"
} >"$cache/prefixes.cmake.tmp"
mv "$cache/prefixes.cmake.tmp" "$cache/prefixes.cmake"
