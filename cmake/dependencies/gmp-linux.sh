# shellcheck shell=bash
# Options of the static GMP beneath the Linux build's RSA signatures (scripts/setup builds it from
# Debian's source package with build_cached_autotools_dependency, scripts/debian.sh). One binary
# serves every x86-64 server: a fat build carries the assembly of each processor family and picks
# one at the first call, where a native one would be tuned to the build machine's processor.
# Position-independent, as the sanitized builds link it into position-independent executables.
# Any change here builds it afresh, and Nettle with it.
# shellcheck disable=SC2034 # read by build_cached_autotools_dependency
configure_options=(
  --enable-fat --enable-static --disable-shared --with-pic
  # The cache's folder is mapped out of what the build records (debug information, the
  # assembler's line records), so that an executable linking it is the same wherever the cache
  # lies. Given as CPPFLAGS, which leaves GMP its own choice of CFLAGS.
  CPPFLAGS="-ffile-prefix-map=$PAYMENT_DEPENDENCY_CACHE=payment-epay-cache"
)
