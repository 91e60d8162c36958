# Options of the static Mbed TLS that the aarch64 build links, for its own RSA and digests and under
# libcurl (scripts/setup-aarch64 builds it from Debian's source package with the aarch64 cross
# compiler): those of the x86-64 Linux build. Any change here, there or in the toolchain file
# builds it afresh, and libcurl with it.
set(CMAKE_TOOLCHAIN_FILE ${CMAKE_CURRENT_LIST_DIR}/../aarch64-linux-gnu.cmake CACHE FILEPATH "")
include(${CMAKE_CURRENT_LIST_DIR}/mbedtls-linux.cmake)
