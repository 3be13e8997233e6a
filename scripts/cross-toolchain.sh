#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Debian's i686 cross compiler (gcc and g++ 12, binutils, the i386 C and
# C++ libraries), downloaded with apt-get download and unpacked into
# DIR/root, where it runs from its own place: the packages conflict with
# g++-multilib, which the i386 test build needs, so they are never
# installed.  DIR/base is what a switch's root holds before the product, to
# begin a cross build's staging root with: the C and C++ run-time libraries
# (where the linker looks for the library's libstdc++.so.6 when a program
# links it) and zlib for i386 with its headers.  Does nothing when DIR holds
# a complete unpacking already.
#
#   scripts/cross-toolchain.sh [DIR]   (default build/cross)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath -m "${1:-build/cross}")
root=$dir/root
fail() { echo "cross-toolchain: $*" >&2; exit 1; }
[[ -e $dir/.complete ]] && exit 0

# The compiler's packages and the target libraries it links with; not the
# sanitizer, OpenMP and transactional-memory runtimes, which nothing here
# uses.  gcc-12-i686-linux-gnu-base and gcc-12-cross-base hold only
# documentation.
packages=(
  gcc-i686-linux-gnu g++-i686-linux-gnu cpp-i686-linux-gnu  # the i686-linux-gnu-gcc, -g++, -cpp names
  gcc-12-i686-linux-gnu g++-12-i686-linux-gnu cpp-12-i686-linux-gnu binutils-i686-linux-gnu
  libc6-i386-cross libc6-dev-i386-cross linux-libc-dev-i386-cross
  libgcc-s1-i386-cross libgcc-12-dev-i386-cross libstdc++6-i386-cross libstdc++-12-dev-i386-cross
)
# zlib for i386: Debian builds it for the -m32 multilib as lib32z1 and
# lib32z1-dev, packages of the host's architecture whose libraries are
# i386 ELF files, with the architecture-independent headers of zlib1g-dev.
# zlib1g-dev:i386 itself cannot be downloaded unless dpkg is given the
# foreign architecture i386 (dpkg --add-architecture), which would change
# the machine's package configuration.
zlib_packages=(lib32z1 lib32z1-dev zlib1g-dev)

rm -rf "$dir" && mkdir -p "$dir/debs" "$dir/zlib-debs"
fetch() {
  (cd "$dir/debs" && apt-get download -q "${packages[@]}") >"$dir/download.log" 2>&1 &&
    (cd "$dir/zlib-debs" && apt-get download -q "${zlib_packages[@]}") >>"$dir/download.log" 2>&1
}
# A fresh machine may not have the package lists yet.
fetch || { apt-get update -qq && fetch; } || {
  cat "$dir/download.log" >&2
  fail "could not download the cross compiler's packages (apt-get download ${packages[*]} ${zlib_packages[*]})"
}
for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$root"; done
for deb in "$dir"/zlib-debs/*.deb; do dpkg-deb -x "$deb" "$dir/zlib-debs/root"; done

# gcc finds cc1, as and ld relative to itself, but binutils' programs load
# their own libbfd, libopcodes and libctf (usr/lib/x86_64-linux-gnu) from
# the system's directories: they are told to look beside themselves.
hostlib=$root/usr/lib/x86_64-linux-gnu
for f in "$root"/usr/bin/i686-linux-gnu-* "$hostlib"/*.so*; do
  [[ -L $f ]] || ! readelf -h "$f" >/dev/null 2>&1 && continue
  for lib in $(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    if [[ -e $hostlib/$lib ]]; then
      # shellcheck disable=SC2016  # $ORIGIN is the loader's, not the shell's
      if [[ $f == "$hostlib"/* ]]; then patchelf --set-rpath '$ORIGIN' "$f"
      else patchelf --set-rpath '$ORIGIN/../lib/x86_64-linux-gnu' "$f"; fi
      break
    fi
  done
done
# The C library's linker script names its parts by their installed paths
# (/usr/i686-linux-gnu/lib/libc.so.6), which are the host's outside a
# sysroot that holds them: by their names, the linker finds them on its
# search path, in the unpacked tree.
grep -lIs /usr/i686-linux-gnu/lib/ "$root"/usr/i686-linux-gnu/lib/*.so |
  while read -r script; do sed -i 's|/usr/i686-linux-gnu/lib/||g' "$script"; done

base=$dir/base
mkdir -p "$base/usr/include" "$base/usr/lib"
cp -a "$root"/usr/i686-linux-gnu/lib/{ld-linux.so.2,lib*.so.[0-9]*} "$base/usr/lib/"
cp -a "$dir"/zlib-debs/root/usr/include/{zlib,zconf}.h "$base/usr/include/"
cp -a "$dir"/zlib-debs/root/usr/lib32/libz.so* "$base/usr/lib/"
rm -rf "$dir/debs" "$dir/zlib-debs"

# The compiler runs from here and takes nothing of the host's: a C++
# program built against an empty sysroot reads and links only files of the
# unpacked tree, and is an i386 executable.
check=$dir/check
mkdir -p "$check/sysroot"
printf '#include <iostream>\nint main() { std::cout << "ok\\n"; }\n' >"$check/hello.cc"
TMPDIR=$check "$root/usr/bin/i686-linux-gnu-g++" --sysroot="$check/sysroot" -H -Wl,--trace -o "$check/hello" "$check/hello.cc" \
  >"$check/trace" 2>&1 || { cat "$check/trace" >&2; fail "the unpacked compiler does not build a C++ program"; }
outside=$(sed -n 's|^\.* /|/|; \|^/|p' "$check/trace" | xargs -r realpath -m | grep -v -e "^$root/" -e "^$check/" || true)
[[ -z $outside ]] || fail "the unpacked compiler used the host's files:"$'\n'"$outside"
readelf -h "$check/hello" | grep -q 'Machine: *Intel 80386' || fail "the unpacked compiler did not make an i386 program"
rm -rf "$check"
touch "$dir/.complete"
echo "cross-toolchain: $("$root/usr/bin/i686-linux-gnu-g++" --version | head -n 1) in $root"
