#!/bin/sh
# Installs what the 32-bit Windows build needs on Debian 12 and builds the
# libraries Debian has no mingw package for:
#   - the i686 mingw-w64 toolchain (posix thread model) and Wine with i386,
#   - OpenSSL 3.0 and wxWidgets 3.2 (MSW), static, cross-compiled from
#     Debian's own source packages,
#   - SoftHSM2 from Debian's source as a PKCS#11 module named pkcs11.dll
#     (with a version record) and its softhsm2-util.exe, for the tests of
#     token access on Windows.
# The libraries go to a cache outside the checkout, one folder per source
# package version:
#   ${QUENTA_WIN32_CACHE:-/var/cache/quenta-sign/win32}/openssl-<version>/
#   ${QUENTA_WIN32_CACHE:-/var/cache/quenta-sign/win32}/wxwidgets-<version>/
#   ${QUENTA_WIN32_CACHE:-/var/cache/quenta-sign/win32}/softhsm2-<version>/
# A folder counts as built only when its ".complete" marker exists; the
# marker is written last, so an interrupted build is started again from
# scratch on the next run. A second run reuses what is complete.
# The last line printed is the cache folder; cmake/toolchain-mingw32.cmake
# finds it there (or through QUENTA_WIN32_CACHE).
# Safe to run again. Needs root (or sudo).
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
CACHE=${QUENTA_WIN32_CACHE:-/var/cache/quenta-sign/win32}
JOBS=${QUENTA_WIN32_JOBS:-2}
HOST=i686-w64-mingw32

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# --- packages ---------------------------------------------------------------
need_update=""
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  need_update=1
fi
# Source packages: the same archive and keyring as the binary entry.
SRCLIST=/etc/apt/sources.list.d/quenta-win32-src.sources
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ &&
   ! grep -qs '^deb-src ' /etc/apt/sources.list; then
  $SUDO sh -c "cat > $SRCLIST" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  need_update=1
fi
PKGS="mingw-w64 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
 wine wine32:i386 wine64 msitools wixl nsis dpkg-dev
 make perl xz-utils bzip2 patch cmake googletest locales"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ] || [ -n "$need_update" ]; then
  $SUDO apt-get update -qq
fi
if [ -n "$missing" ]; then
  $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
# The Polish locale: Wine run with LC_ALL=pl_PL.UTF-8 has code page 1250
# and LCID 0415 like a Polish Windows, as the module tests run it.
if ! locale -a 2>/dev/null | grep -qi '^pl_PL\.utf-\?8$'; then
  grep -q '^pl_PL.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null ||
    echo 'pl_PL.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi

# --- sources ----------------------------------------------------------------
$SUDO mkdir -p "$CACHE"
[ -n "$SUDO" ] && $SUDO chown "$(id -u):$(id -g)" "$CACHE"
SRC="$CACHE/src"
mkdir -p "$SRC"

# Version of the source package apt would fetch (no epoch, as in file names).
# Asked in an empty folder: apt leaves out files it finds already there.
src_version() {
  empty=$(mktemp -d)
  (cd "$empty" && apt-get source --print-uris -qq "$1" 2>/dev/null) |
    sed -n "s/^'[^']*' $1_\([^ ]*\)\.dsc .*/\1/p" | head -n 1
  rmdir "$empty"
}

# Unpacks the upstream tarball of source package $1 (version $2) into $3.
# Only the .orig tarball is used: the packaging files are not needed for a
# cross build, and the archive sometimes answers 404 for them.
unpack_orig() {
  pkg=$1 ver=$2 dest=$3
  upver=${ver%-*}
  orig=$(ls "$SRC/${pkg}_${upver}.orig.tar."* 2>/dev/null | grep -v '\.asc$' | head -n 1 || true)
  if [ -z "$orig" ]; then
    (cd "$SRC" && apt-get source --download-only -qq "$pkg" >/dev/null 2>&1) || true
    orig=$(ls "$SRC/${pkg}_${upver}.orig.tar."* 2>/dev/null | grep -v '\.asc$' | head -n 1 || true)
  fi
  if [ -z "$orig" ]; then
    echo "install-windows-deps: could not download the source of $pkg $ver" >&2
    exit 1
  fi
  rm -rf "$dest"
  mkdir -p "$dest"
  tar -xf "$orig" -C "$dest" --strip-components=1
}

# Builds source package PACKAGE into the cache once:
#   cached_build LABEL PACKAGE NAME FUNCTION
# The folder is $CACHE/NAME-VERSION, left in $P; a complete one (its
# ".complete" marker written last) is reused. Otherwise the upstream source
# is unpacked into $B and FUNCTION builds it and installs into $P, with the
# source package's version in $ver.
cached_build() {
  label=$1 name=$3 build=$4
  ver=$(src_version "$2")
  [ -n "$ver" ] || { echo "install-windows-deps: no $2 source package (deb-src missing?)" >&2; exit 1; }
  P="$CACHE/$name-$ver"
  if [ -f "$P/.complete" ]; then
    echo "$label $ver: reusing $P"
    return 0
  fi
  echo "$label $ver: building into $P"
  start=$(date +%s)
  rm -rf "$P"
  B="$CACHE/build/$name-$ver"
  unpack_orig "$2" "$ver" "$B"
  "$build"
  rm -rf "$B"
  echo "$ver" > "$P/.complete"
  echo "$label $ver: built in $(( $(date +%s) - start )) s"
}

# --- OpenSSL ----------------------------------------------------------------
build_openssl() {
  (cd "$B" &&
    ./Configure mingw no-shared no-tests no-module no-async \
      --cross-compile-prefix=$HOST- CC=gcc-posix CXX=g++-posix \
      --prefix="$P" --libdir=lib >/dev/null &&
    make -j"$JOBS" build_libs >/dev/null &&
    make install_dev >/dev/null)
}
cached_build OpenSSL openssl openssl build_openssl
OSSL=$P

# --- wxWidgets (MSW) ------------------------------------------------------------
build_wxwidgets() {
  mkdir -p "$B/build-msw"
  # The +dfsg source has no zlib/png/jpeg/tiff/expat copies (so no SVG
  # either: it needs libpng); the controls that need a browser engine,
  # media or Scintilla are not used here. Accessibility (wxAccessible) is
  # wx's default for MSW; asked for all the same: the dialogs name their
  # icon buttons through it.
  (cd "$B/build-msw" &&
    ../configure --host=$HOST --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE 2>/dev/null || echo x86_64-linux-gnu)" \
      CC=$HOST-gcc-posix CXX=$HOST-g++-posix AR=$HOST-ar RANLIB=$HOST-ranlib \
      WINDRES=$HOST-windres \
      --prefix="$P" --disable-shared --enable-unicode --enable-accessibility \
      --without-zlib --without-libpng --without-libjpeg --without-libtiff --without-expat \
      --without-regex --without-liblzma --without-opengl \
      --disable-webview --disable-mediactrl --disable-stc --disable-aui \
      --disable-ribbon --disable-propgrid --disable-richtext --disable-xrc --disable-html \
      --disable-webrequest --disable-sound --disable-svg --disable-debug_info >/dev/null &&
    make -j"$JOBS" >/dev/null &&
    make install >/dev/null)
}
cached_build wxWidgets wxwidgets3.2 wxwidgets build_wxwidgets

# --- SoftHSM2 (PKCS#11 module for the token tests) ---------------------------
# SoftHSM's autotools build targets Unix; on Windows upstream builds with
# Visual Studio projects. What makes the mingw cross build work:
#   - scripts/win32/softhsm2-mingw.patch: <windows.h> where the Windows code
#     paths use Win32 calls without it (config loader, file locks, library
#     loading in the tools, the event log stand-in for syslog);
#   - ac_cv_func_LoadLibrary=yes: the configure probe links against the
#     undecorated name and misses the stdcall LoadLibraryA;
#   - the source's win32/syslog.cpp (in no Makefile) compiled into a small
#     archive and linked through LIBS; its syslog.h found first on the
#     include path;
#   - pkcs11.dll linked by hand from libtool's static libsofthsm2.a, with a
#     VERSIONINFO resource from windres (libtool makes no usable DLL of it);
#   - the tool's default module is "pkcs11.dll" (found next to the .exe).
# Everything is linked statically (libgcc, libstdc++, winpthread, OpenSSL):
# only system DLLs are imported. SoftHSM's own Cryptoki headers pack the
# structures to one byte on _WIN32, as Windows modules do.
# Tokens need SOFTHSM2_CONF naming a file whose directories.tokendir is a
# Windows path (e.g. Z:\tmp\x\tokens under Wine).
build_softhsm2() {
  patch -s -p1 -d "$B" < "$HERE/win32/softhsm2-mingw.patch"
  # Four-part file version from the upstream version (2.6.1 -> 2,6,1,0).
  fv=$(echo "${ver%-*}" | sed 's/[^0-9.].*//' |
    awk -F. '{ printf "%d,%d,%d,%d", $1, $2, $3, $4 }')
  fvs=$(echo "$fv" | tr , .)
  W32LIBS="-lws2_32 -lcrypt32 -ladvapi32 -luser32 -lgdi32"
  mkdir -p "$B/build-w32" "$P"
  (cd "$B/build-w32" &&
    ../configure --host=$HOST --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE 2>/dev/null || echo x86_64-linux-gnu)" \
      CC=$HOST-gcc-posix CXX=$HOST-g++-posix AR=$HOST-ar RANLIB=$HOST-ranlib \
      CFLAGS="-O2 -w" CXXFLAGS="-O2 -w" CPPFLAGS="-I$B/src/lib/win32" LIBS="$W32LIBS" \
      ac_cv_func_LoadLibrary=yes AR_FLAGS=cr \
      --prefix="$P" --disable-shared --enable-static \
      --with-crypto-backend=openssl --with-openssl="$OSSL" \
      --disable-gost --disable-eddsa --disable-p11-kit --disable-non-paged-memory \
      --without-objectstore-backend-db --without-migrate >/dev/null &&
    sed -i 's|^#define DEFAULT_PKCS11_LIB .*|#define DEFAULT_PKCS11_LIB "pkcs11.dll"|' config.h &&
    $HOST-g++-posix -O2 -I. -I../src/lib/win32 -c ../src/lib/win32/syslog.cpp -o syslog.o &&
    $HOST-ar rcs libsofthsm_win32.a syslog.o &&
    make -j"$JOBS" -C src/lib ARFLAGS=cr >/dev/null &&
    make -j"$JOBS" -C src/bin/util LDFLAGS="-all-static -s" \
      LIBS="$PWD/libsofthsm_win32.a $W32LIBS" >/dev/null &&
    cat > version.rc <<EOF &&
#include <winver.h>
VS_VERSION_INFO VERSIONINFO
 FILEVERSION $fv
 PRODUCTVERSION $fv
 FILEFLAGSMASK 0x3fL
 FILEFLAGS 0x0L
 FILEOS VOS_NT_WINDOWS32
 FILETYPE VFT_DLL
 FILESUBTYPE VFT2_UNKNOWN
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904b0"
    BEGIN
      VALUE "CompanyName", "SoftHSM project"
      VALUE "FileDescription", "SoftHSM PKCS#11 module"
      VALUE "FileVersion", "$fvs"
      VALUE "InternalName", "pkcs11"
      VALUE "OriginalFilename", "pkcs11.dll"
      VALUE "ProductName", "SoftHSM"
      VALUE "ProductVersion", "$fvs"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
EOF
    $HOST-windres -O coff -i version.rc -o version.o &&
    $HOST-g++-posix -shared -static -s -o "$P/pkcs11.dll" \
      -Wl,--whole-archive src/lib/.libs/libsofthsm2.a -Wl,--no-whole-archive \
      version.o libsofthsm_win32.a -L"$OSSL/lib" -lcrypto $W32LIBS &&
    cp src/bin/util/softhsm2-util.exe "$P/")
  # Only system DLLs may be imported.
  if $HOST-objdump -p "$P/pkcs11.dll" "$P/softhsm2-util.exe" |
     grep 'DLL Name:' | grep -qiv -e kernel32 -e advapi32 -e crypt32 -e user32 \
       -e ws2_32 -e gdi32 -e msvcrt; then
    echo "install-windows-deps: SoftHSM2 imports a non-system DLL" >&2
    exit 1
  fi
}
cached_build SoftHSM2 softhsm2 softhsm2 build_softhsm2

echo "Windows dependency cache: $CACHE"
