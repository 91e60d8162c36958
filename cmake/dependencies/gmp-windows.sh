# shellcheck shell=bash
# Options of the static GMP that the Windows build links (scripts/setup-windows): those of the
# Linux build, cross-compiled with the mingw-w64 compiler that cmake/mingw-w64-x86_64.cmake names.
# shellcheck source=cmake/dependencies/gmp-linux.sh
source "$(dirname "${BASH_SOURCE[0]}")/gmp-linux.sh"
configure_options+=(--host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix)
