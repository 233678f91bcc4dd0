#!/usr/bin/env bash
# Builds the Debian package of Kesta (the shell, its web engine and the
# reference backend's Elixir release, with the desktop entry, icons and
# AppStream metadata) and prints the path of the .deb, and nothing else, on
# standard output:
#
#   bash scripts/package.sh [BUILD_DIR [CMAKE_OPTION...]]
#
# BUILD_DIR (default build-package) holds a Release build. A new one is
# configured with Debian's build flags (dpkg-buildflags, all hardening on),
# without tests and benchmarks unless the CMake options given say otherwise;
# an existing Release build is reused with the options it has. Progress goes
# to standard error. Then: apt-get install ./<the path printed>
#
# Made with Debian's own tools: the build's install rules lay the files out
# (cmake/packaging.cmake), dpkg-shlibdeps computes the dependencies from the
# programs in it, dpkg-gencontrol writes the control file from
# packaging/debian/control and the changelog, dpkg-deb builds the package.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build-package}
shift || true

# Everything but the package's path goes to standard error.
exec 3>&1 1>&2

bash scripts/install-deps.sh

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$dir/CMakeCache.txt"
}

if [ -f "$dir/CMakeCache.txt" ]; then
  # The options are whoever made the folder's; only check that the build can
  # be packaged.
  for want in CMAKE_BUILD_TYPE=Release KESTA_BUILD_GTK=ON KESTA_BUILD_BACKEND=ON; do
    if [ "$(cache_value "${want%%=*}")" != "${want#*=}" ]; then
      echo "$0: $dir is not a build that can be packaged: it needs ${want}" >&2
      exit 1
    fi
  done
else
  # CMake takes CFLAGS, CXXFLAGS and LDFLAGS from the environment when it
  # first configures a folder, but not CPPFLAGS, which carries
  # _FORTIFY_SOURCE: it goes in front of the compilers' flags, as debhelper
  # does for CMake.
  eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
  export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTA_BUILD_TESTS=OFF -DKESTA_BUILD_BENCH=OFF "$@"
fi
cmake --build "$dir" -j"$(nproc)"
dir=$(cd "$dir" && pwd)

root="$dir/deb/root"
work="$dir/deb/work"
rm -rf "$dir/deb"
mkdir -p "$root/DEBIAN" "$work/debian"
DESTDIR="$root" cmake --install "$dir" --prefix /usr --strip >/dev/null
# As Debian's own packages are stripped: without the compiler's comment, which
# nothing at run time reads.
strip --remove-section=.comment --remove-section=.note "$root/usr/lib/kesta/kesta"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/lib/kesta/libkesta-web.so"
install -D -m 644 packaging/debian/lintian-overrides "$root/usr/share/lintian/overrides/kesta"

# dpkg-shlibdeps and dpkg-gencontrol work in a source tree's layout.
cp packaging/debian/control packaging/debian/changelog "$work/debian/"
mapfile -t programs < <(find "$root" -type f -exec sh -c 'head -c 4 "$1" | grep -q "^.ELF"' _ {} \; -print)
(cd "$work" && dpkg-shlibdeps -T"$work/debian/substvars" "${programs[@]/#/-e}")
(cd "$work" && dpkg-gencontrol -pkesta -P"$root" -T"$work/debian/substvars" -f"$work/debian/files")
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
deb="$dir/package/kesta_${version}_$(dpkg --print-architecture).deb"
mkdir -p "$dir/package"
rm -f "$dir"/package/*.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb"
echo "$deb" >&3
