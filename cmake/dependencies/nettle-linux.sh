# shellcheck shell=bash
# Options of the static Nettle (libnettle, libhogweed) that signs for the Linux build, over the
# GMP of gmp-linux.sh (scripts/setup builds both from Debian's source packages with
# build_cached_autotools_dependency, scripts/debian.sh). No OpenSSL (only its benchmark would use
# it), no mini-gmp (the signature needs the side-channel silent mpn_sec functions of GMP), no manual.
# Not fat: a fat Nettle picks its code in a constructor that every run of the plug-in would pay
# for, and the signature's arithmetic is GMP's anyway. Any change here or in gmp-linux.sh builds
# it afresh.
gmp=$(cached_build_prefix gmp "$(dirname "${BASH_SOURCE[0]}")/gmp-linux.sh")
# shellcheck disable=SC2034 # read by build_cached_autotools_dependency
configure_options=(
  --enable-static --disable-shared --enable-pic --disable-fat --disable-documentation
  --disable-openssl --disable-mini-gmp --with-include-path="$gmp/include" --with-lib-path="$gmp/lib"
  # As in gmp-linux.sh: the cache's folder stays out of what the build records.
  CPPFLAGS="-ffile-prefix-map=$PAYMENT_DEPENDENCY_CACHE=payment-epay-cache"
)
