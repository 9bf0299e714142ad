#!/usr/bin/env bash
# Cross-builds a static libcrypto for mingw-w64 from Debian's own openssl
# source package, into PREFIX/lib/libcrypto.a and PREFIX/include/openssl/.
# Kept between runs: does nothing when PREFIX/lib/libcrypto.a exists.
#   scripts/build-openssl-mingw.sh [PREFIX]   (default build/openssl-mingw)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-$root/build/openssl-mingw}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)

# Several build folders may configure at once; one builds, the others wait.
exec 9>"$prefix/.lock"
flock 9
[ -f "$prefix/lib/libcrypto.a" ] && exit 0

# A private apt configuration with a deb-src entry for the main archive,
# leaving the system's own alone.
. /etc/os-release
apt_dir=$prefix/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
echo "deb-src http://deb.debian.org/debian $VERSION_CODENAME main" >"$apt_dir/sources.list"
apt_opts=(
  -o Dir::Etc::SourceList="$apt_dir/sources.list"
  -o Dir::Etc::SourceParts="$apt_dir/parts"
  -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::Cache="$apt_dir/cache"
)
echo "build-openssl-mingw: fetching Debian's openssl sources"
apt-get "${apt_opts[@]}" update -qq

src_dir=$prefix/src
rm -rf "$src_dir"
mkdir -p "$src_dir"
(cd "$src_dir" && apt-get "${apt_opts[@]}" source -qq openssl 2>&1 | grep -v unsandboxed || true)
tree=$(find "$src_dir" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -n1)
[ -n "$tree" ] || { echo "build-openssl-mingw: no source tree unpacked" >&2; exit 1; }

echo "build-openssl-mingw: building $(basename "$tree") for mingw64 (log: $prefix/build.log)"
(
  cd "$tree"
  # The prefix is prepended to CC, giving the -posix compilers of the toolchain file.
  CC=gcc-posix CXX=g++-posix ./Configure mingw64 no-shared no-tests \
    --cross-compile-prefix=x86_64-w64-mingw32-
  make -j"$(nproc)" build_sw
) >"$prefix/build.log" 2>&1 || { tail -n 30 "$prefix/build.log" >&2; exit 1; }

rm -rf "$prefix/include" "$prefix/lib"
mkdir -p "$prefix/include" "$prefix/lib"
cp -r "$tree/include/openssl" "$prefix/include/"
cp "$tree/libcrypto.a" "$prefix/lib/libcrypto.a.tmp"
mv "$prefix/lib/libcrypto.a.tmp" "$prefix/lib/libcrypto.a"
echo "build-openssl-mingw: $prefix/lib/libcrypto.a"
