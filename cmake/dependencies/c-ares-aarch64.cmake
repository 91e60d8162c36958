# Options of the static c-ares that the aarch64 build's libcurl resolves with (scripts/setup-aarch64
# builds it from Debian's source package of the version that the x86-64 build links as
# libc-ares-dev). Any change here or in the toolchain file builds it afresh, and libcurl with it.
set(CMAKE_TOOLCHAIN_FILE ${CMAKE_CURRENT_LIST_DIR}/../aarch64-linux-gnu.cmake CACHE FILEPATH "")
set(CARES_STATIC ON CACHE BOOL "")
set(CARES_SHARED OFF CACHE BOOL "")
set(CARES_STATIC_PIC ON CACHE BOOL "")
set(CARES_BUILD_TOOLS OFF CACHE BOOL "")
set(CARES_BUILD_TESTS OFF CACHE BOOL "")
# The cache's folder is mapped out of what the build records (__FILE__ in messages, debug
# information), so that an executable linking it is the same wherever the cache lies.
set(CMAKE_C_FLAGS "-ffile-prefix-map=$ENV{PAYMENT_DEPENDENCY_CACHE}=payment-epay-cache" CACHE STRING "")
