# Options of the static libcurl that the Linux build links (scripts/setup builds it from Debian's
# source package): the features of curl-features.cmake, TLS by the Mbed TLS of
# cmake/dependencies/mbedtls-linux.cmake and mbedtls-config.h, the c-ares resolver. Any change here
# or there builds it afresh (their hash keys its folder in the dependency cache).
include(${CMAKE_CURRENT_LIST_DIR}/curl-features.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../dependency-cache.cmake)
payment_dependency_prefix(mbedtls_prefix mbedtls "" scripts/setup
                          ${CMAKE_CURRENT_LIST_DIR}/mbedtls-linux.cmake
                          ${CMAKE_CURRENT_LIST_DIR}/mbedtls-config.h)
set(MBEDTLS_INCLUDE_DIR ${mbedtls_prefix}/include CACHE PATH "")
set(MBEDTLS_LIBRARY ${mbedtls_prefix}/lib/libmbedtls.a CACHE FILEPATH "")
set(MBEDX509_LIBRARY ${mbedtls_prefix}/lib/libmbedx509.a CACHE FILEPATH "")
set(MBEDCRYPTO_LIBRARY ${mbedtls_prefix}/lib/libmbedcrypto.a CACHE FILEPATH "")
set(CMAKE_POSITION_INDEPENDENT_CODE ON CACHE BOOL "")
set(CURL_USE_MBEDTLS ON CACHE BOOL "")
# curl's structures hold Mbed TLS's, whose layouts follow the configuration it was built with.
set(MBEDTLS_CFLAGS "-DMBEDTLS_USER_CONFIG_FILE='\"${CMAKE_CURRENT_LIST_DIR}/mbedtls-config.h\"'"
    CACHE STRING "")
set(ENABLE_ARES ON CACHE BOOL "")
# No CA bundle of the build machine: the plug-in finds the store at run time (platform/ca_store).
set(CURL_CA_BUNDLE none CACHE STRING "")
