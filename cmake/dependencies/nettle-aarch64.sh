# shellcheck shell=bash
# Options of the static Nettle that the aarch64 build links (scripts/setup-aarch64): those of the
# x86-64 build, cross-compiled, over the GMP of gmp-aarch64.sh.
# shellcheck source=cmake/dependencies/nettle-linux.sh
source "$(dirname "${BASH_SOURCE[0]}")/nettle-linux.sh"
gmp=$(cached_build_prefix gmp-aarch64 "$(dirname "${BASH_SOURCE[0]}")/gmp-aarch64.sh" \
  "$(dirname "${BASH_SOURCE[0]}")/gmp-linux.sh")
configure_options+=(--host=aarch64-linux-gnu --with-include-path="$gmp/include"
  --with-lib-path="$gmp/lib")
