# Options of the static libcurl that the aarch64 build links (scripts/setup-aarch64 builds it from
# Debian's source package with the aarch64 cross compiler): those of the x86-64 Linux build, the
# features of curl-features.cmake, TLS by the Mbed TLS of mbedtls-aarch64.cmake (with
# mbedtls-linux.cmake and mbedtls-config.h), the c-ares of
# c-ares-aarch64.cmake. No CA bundle or folder is built in: the plug-in finds the machine's CA
# store when it runs. Any change here, there or in the toolchain file builds it afresh.
set(CMAKE_TOOLCHAIN_FILE ${CMAKE_CURRENT_LIST_DIR}/../aarch64-linux-gnu.cmake CACHE FILEPATH "")
include(${CMAKE_CURRENT_LIST_DIR}/curl-features.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../dependency-cache.cmake)
payment_dependency_prefix(mbedtls_prefix mbedtls-aarch64 "" scripts/setup-aarch64
                          ${CMAKE_CURRENT_LIST_DIR}/mbedtls-aarch64.cmake
                          ${CMAKE_CURRENT_LIST_DIR}/mbedtls-linux.cmake
                          ${CMAKE_CURRENT_LIST_DIR}/mbedtls-config.h
                          ${CMAKE_CURRENT_LIST_DIR}/../aarch64-linux-gnu.cmake)
payment_dependency_prefix(cares_prefix c-ares-aarch64 "" scripts/setup-aarch64
                          ${CMAKE_CURRENT_LIST_DIR}/c-ares-aarch64.cmake
                          ${CMAKE_CURRENT_LIST_DIR}/../aarch64-linux-gnu.cmake)
set(MBEDTLS_INCLUDE_DIR ${mbedtls_prefix}/include CACHE PATH "")
set(MBEDTLS_LIBRARY ${mbedtls_prefix}/lib/libmbedtls.a CACHE FILEPATH "")
set(MBEDX509_LIBRARY ${mbedtls_prefix}/lib/libmbedx509.a CACHE FILEPATH "")
set(MBEDCRYPTO_LIBRARY ${mbedtls_prefix}/lib/libmbedcrypto.a CACHE FILEPATH "")
set(CARES_INCLUDE_DIR ${cares_prefix}/include CACHE PATH "")
set(CARES_LIBRARY ${cares_prefix}/lib/libcares.a CACHE FILEPATH "")
set(CMAKE_POSITION_INDEPENDENT_CODE ON CACHE BOOL "")
set(CURL_USE_MBEDTLS ON CACHE BOOL "")
# curl's structures hold Mbed TLS's, whose layouts follow the configuration it was built with.
set(MBEDTLS_CFLAGS "-DMBEDTLS_USER_CONFIG_FILE='\"${CMAKE_CURRENT_LIST_DIR}/mbedtls-config.h\"'"
    CACHE STRING "")
set(ENABLE_ARES ON CACHE BOOL "")
set(CURL_CA_BUNDLE none CACHE STRING "")
