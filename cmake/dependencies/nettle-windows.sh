# shellcheck shell=bash
# Options of the static Nettle that the Windows build links (scripts/setup-windows): those of the
# Linux build, cross-compiled with the mingw-w64 compiler, over the GMP of gmp-windows.sh.
# shellcheck source=cmake/dependencies/nettle-linux.sh
source "$(dirname "${BASH_SOURCE[0]}")/nettle-linux.sh"
gmp=$(cached_build_prefix gmp-windows "$(dirname "${BASH_SOURCE[0]}")/gmp-windows.sh" \
  "$(dirname "${BASH_SOURCE[0]}")/gmp-linux.sh")
configure_options+=(--host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix
  --with-include-path="$gmp/include" --with-lib-path="$gmp/lib")
