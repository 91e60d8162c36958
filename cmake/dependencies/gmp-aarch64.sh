# shellcheck shell=bash
# Options of the static GMP that the aarch64 build links (scripts/setup-aarch64): those of the
# x86-64 build, cross-compiled. GMP builds fat binaries for x86 only: the generic aarch64 host
# takes GMP's assembly for every ARMv8-A processor (mpn/arm64), tuned to none.
# shellcheck source=cmake/dependencies/gmp-linux.sh
source "$(dirname "${BASH_SOURCE[0]}")/gmp-linux.sh"
configure_options+=(--host=aarch64-linux-gnu --disable-fat)
