# Options of the static Mbed TLS that the Windows build links for its cryptography (scripts/setup-windows
# builds it from Debian's source package with mingw-w64). Any change here or in the toolchain file
# builds it afresh, and so does one in mbedtls-windows-config.h or mbedtls-config.h.
set(CMAKE_TOOLCHAIN_FILE ${CMAKE_CURRENT_LIST_DIR}/../mingw-w64-x86_64.cmake CACHE FILEPATH "")
set(USE_STATIC_MBEDTLS_LIBRARY ON CACHE BOOL "")
set(USE_SHARED_MBEDTLS_LIBRARY OFF CACHE BOOL "")
set(ENABLE_PROGRAMS OFF CACHE BOOL "")
set(ENABLE_TESTING OFF CACHE BOOL "")
set(MBEDTLS_FATAL_WARNINGS OFF CACHE BOOL "")
# The Linux builds' configuration without TLS, which Schannel does there.
set(MBEDTLS_USER_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/mbedtls-windows-config.h CACHE FILEPATH "")
# The cache's folder is mapped out of what the build records (__FILE__ in messages, debug
# information), so that an executable linking it is the same wherever the cache lies.
set(CMAKE_C_FLAGS "-ffile-prefix-map=$ENV{PAYMENT_DEPENDENCY_CACHE}=payment-epay-cache" CACHE STRING "")
