# Options of the static Mbed TLS that the Linux build links, for its own RSA and digests and under
# libcurl (scripts/setup builds it from Debian's source package). Position-independent, since the
# sanitized and fuzzing builds link it into position-independent executables. Any change here
# builds it afresh, and libcurl with it (its key includes this file).
set(CMAKE_POSITION_INDEPENDENT_CODE ON CACHE BOOL "")
set(USE_STATIC_MBEDTLS_LIBRARY ON CACHE BOOL "")
set(USE_SHARED_MBEDTLS_LIBRARY OFF CACHE BOOL "")
set(ENABLE_PROGRAMS OFF CACHE BOOL "")
set(ENABLE_TESTING OFF CACHE BOOL "")
set(MBEDTLS_FATAL_WARNINGS OFF CACHE BOOL "")
# The cache's folder is mapped out of what the build records (__FILE__ in messages, debug
# information), so that an executable linking it is the same wherever the cache lies.
set(CMAKE_C_FLAGS "-ffile-prefix-map=$ENV{PAYMENT_DEPENDENCY_CACHE}=payment-epay-cache" CACHE STRING "")
