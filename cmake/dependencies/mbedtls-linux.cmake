# Options of the static Mbed TLS that the Linux build links, for its own RSA and digests and under
# libcurl (scripts/setup builds it from Debian's source package). Position-independent, since the
# sanitized and fuzzing builds link it into position-independent executables. Any change here or
# in mbedtls-config.h builds it afresh, and libcurl with it (their keys include both files).
set(CMAKE_POSITION_INDEPENDENT_CODE ON CACHE BOOL "")
set(USE_STATIC_MBEDTLS_LIBRARY ON CACHE BOOL "")
set(USE_SHARED_MBEDTLS_LIBRARY OFF CACHE BOOL "")
set(ENABLE_PROGRAMS OFF CACHE BOOL "")
set(ENABLE_TESTING OFF CACHE BOOL "")
set(MBEDTLS_FATAL_WARNINGS OFF CACHE BOOL "")
# Our configuration on top of the library's default: RSA tuned, what nothing here uses left out.
set(MBEDTLS_USER_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/mbedtls-config.h CACHE FILEPATH "")
# The cache's folder is mapped out of what the build records (__FILE__ in messages, debug
# information), so that an executable linking it is the same wherever the cache lies.
set(CMAKE_C_FLAGS "-ffile-prefix-map=$ENV{PAYMENT_DEPENDENCY_CACHE}=payment-epay-cache" CACHE STRING "")
