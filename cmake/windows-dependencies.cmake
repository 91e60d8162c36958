# Dependencies of the Windows build: the static Mbed TLS, libcurl (Schannel), Nettle and GMP that
# scripts/setup-windows builds, and Boost.JSON and Boost.URL compiled in from Debian's headers.
set(PAYMENT_WIN_CURL_PREFIX "" CACHE PATH
    "Windows libcurl to link (empty: the one scripts/setup-windows built)")
set(PAYMENT_WIN_MBEDTLS_PREFIX "" CACHE PATH
    "Windows Mbed TLS to link (empty: the one scripts/setup-windows built)")
set(PAYMENT_WIN_GMP_PREFIX "" CACHE PATH
    "Windows GMP to sign over (empty: the one scripts/setup-windows built)")
set(PAYMENT_WIN_NETTLE_PREFIX "" CACHE PATH
    "Windows Nettle to sign with (empty: the one scripts/setup-windows built)")
set(toolchain "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake")
payment_dependency_prefix(curl_prefix curl-windows "${PAYMENT_WIN_CURL_PREFIX}" scripts/setup-windows
                          "${CMAKE_CURRENT_LIST_DIR}/dependencies/curl-windows.cmake"
                          "${CMAKE_CURRENT_LIST_DIR}/dependencies/curl-features.cmake" "${toolchain}")
payment_dependency_prefix(mbedtls_prefix mbedtls-windows "${PAYMENT_WIN_MBEDTLS_PREFIX}"
                          scripts/setup-windows
                          "${CMAKE_CURRENT_LIST_DIR}/dependencies/mbedtls-windows.cmake"
                          "${CMAKE_CURRENT_LIST_DIR}/dependencies/mbedtls-windows-config.h"
                          "${CMAKE_CURRENT_LIST_DIR}/dependencies/mbedtls-config.h" "${toolchain}")

set(gmp_options "${CMAKE_CURRENT_LIST_DIR}/dependencies/gmp-windows.sh"
                "${CMAKE_CURRENT_LIST_DIR}/dependencies/gmp-linux.sh")
payment_dependency_prefix(gmp_prefix gmp-windows "${PAYMENT_WIN_GMP_PREFIX}" scripts/setup-windows
                          ${gmp_options})
payment_dependency_prefix(nettle_prefix nettle-windows "${PAYMENT_WIN_NETTLE_PREFIX}"
                          scripts/setup-windows
                          "${CMAKE_CURRENT_LIST_DIR}/dependencies/nettle-windows.sh"
                          "${CMAKE_CURRENT_LIST_DIR}/dependencies/nettle-linux.sh" ${gmp_options})

# Windows headers define min and max as macros and pull in much that nothing here uses.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN)

# Our own prefixes lie outside the cross toolchain's root, so they are searched as given.
unset(CURL_DIR CACHE)
find_package(CURL REQUIRED CONFIG PATHS "${curl_prefix}" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
unset(MBEDX509_LIB CACHE)
unset(MBEDCRYPTO_LIB CACHE)
find_library(MBEDX509_LIB libmbedx509.a PATHS "${mbedtls_prefix}/lib" REQUIRED
             NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_library(MBEDCRYPTO_LIB libmbedcrypto.a PATHS "${mbedtls_prefix}/lib" REQUIRED
             NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
add_library(mbedtls_static INTERFACE)
# What Mbed TLS links on Windows: bcrypt for its entropy (BCryptGenRandom), ws2_32 for the
# inet_pton of its certificate name check.
target_link_libraries(mbedtls_static INTERFACE ${MBEDX509_LIB} ${MBEDCRYPTO_LIB} bcrypt ws2_32)
target_include_directories(mbedtls_static INTERFACE "${mbedtls_prefix}/include")
# The configuration it was built with, which its structures' layouts follow (unless it is the
# user's own).
if(NOT PAYMENT_WIN_MBEDTLS_PREFIX)
  target_compile_definitions(mbedtls_static INTERFACE
    MBEDTLS_USER_CONFIG_FILE="${CMAKE_CURRENT_LIST_DIR}/dependencies/mbedtls-windows-config.h")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/boost-from-headers.cmake)
payment_boost_from_headers(backend/platform/boost_sources.cpp)
