# Options of the static libcurl that the Linux build links (scripts/setup builds it from Debian's
# source package): the features of curl-features.cmake, TLS by Mbed TLS, the c-ares resolver,
# Debian's CA bundle. Any change here or there builds it afresh (their hash keys its folder in the
# dependency cache).
include(${CMAKE_CURRENT_LIST_DIR}/curl-features.cmake)
set(CMAKE_POSITION_INDEPENDENT_CODE ON CACHE BOOL "")
set(CURL_USE_MBEDTLS ON CACHE BOOL "")
set(ENABLE_ARES ON CACHE BOOL "")
set(CURL_CA_BUNDLE /etc/ssl/certs/ca-certificates.crt CACHE STRING "")
