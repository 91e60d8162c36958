# Options of the static libcurl that the Windows build links (scripts/setup-windows builds it from
# Debian's source package with mingw-w64): the features of curl-features.cmake, TLS by Schannel
# (certificates checked against the Windows trusted roots), Windows' own resolver. Any change here,
# there or in the toolchain file builds it afresh.
set(CMAKE_TOOLCHAIN_FILE ${CMAKE_CURRENT_LIST_DIR}/../mingw-w64-x86_64.cmake CACHE FILEPATH "")
include(${CMAKE_CURRENT_LIST_DIR}/curl-features.cmake)
set(CURL_USE_SCHANNEL ON CACHE BOOL "")
set(CURL_USE_MBEDTLS OFF CACHE BOOL "")
set(ENABLE_ARES OFF CACHE BOOL "")
set(CURL_CA_BUNDLE none CACHE STRING "")
set(USE_WIN32_IDN OFF CACHE BOOL "")
