# Dependencies of the Linux ARM64 (aarch64) build: the static c-ares, Mbed TLS, libcurl, Nettle and
# GMP that scripts/setup-aarch64 builds, and Boost.JSON and Boost.URL compiled in from Debian's
# headers. Sets curl_prefix, mbedtls_prefix, nettle_prefix, gmp_prefix and CARES_LIB, as the x86-64
# branch of CMakeLists.txt does.
set(PAYMENT_ARM64_CURL_PREFIX "" CACHE PATH
    "aarch64 libcurl to link (empty: the one scripts/setup-aarch64 built)")
set(PAYMENT_ARM64_MBEDTLS_PREFIX "" CACHE PATH
    "aarch64 Mbed TLS to link (empty: the one scripts/setup-aarch64 built)")
set(PAYMENT_ARM64_CARES_PREFIX "" CACHE PATH
    "aarch64 c-ares to link (empty: the one scripts/setup-aarch64 built)")
set(PAYMENT_ARM64_GMP_PREFIX "" CACHE PATH
    "aarch64 GMP to sign over (empty: the one scripts/setup-aarch64 built)")
set(PAYMENT_ARM64_NETTLE_PREFIX "" CACHE PATH
    "aarch64 Nettle to sign with (empty: the one scripts/setup-aarch64 built)")
set(dependencies "${CMAKE_CURRENT_LIST_DIR}/dependencies")
set(toolchain "${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake")
payment_dependency_prefix(cares_prefix c-ares-aarch64 "${PAYMENT_ARM64_CARES_PREFIX}"
                          scripts/setup-aarch64 "${dependencies}/c-ares-aarch64.cmake" "${toolchain}")
payment_dependency_prefix(mbedtls_prefix mbedtls-aarch64 "${PAYMENT_ARM64_MBEDTLS_PREFIX}"
                          scripts/setup-aarch64 "${dependencies}/mbedtls-aarch64.cmake"
                          "${dependencies}/mbedtls-linux.cmake" "${dependencies}/mbedtls-config.h"
                          "${toolchain}")
payment_dependency_prefix(curl_prefix curl-aarch64 "${PAYMENT_ARM64_CURL_PREFIX}" scripts/setup-aarch64
                          "${dependencies}/curl-aarch64.cmake" "${dependencies}/curl-features.cmake"
                          "${dependencies}/mbedtls-aarch64.cmake" "${dependencies}/mbedtls-linux.cmake"
                          "${dependencies}/mbedtls-config.h" "${dependencies}/c-ares-aarch64.cmake"
                          "${toolchain}")
set(gmp_options "${dependencies}/gmp-aarch64.sh" "${dependencies}/gmp-linux.sh")
payment_dependency_prefix(gmp_prefix gmp-aarch64 "${PAYMENT_ARM64_GMP_PREFIX}" scripts/setup-aarch64
                          ${gmp_options})
payment_dependency_prefix(nettle_prefix nettle-aarch64 "${PAYMENT_ARM64_NETTLE_PREFIX}"
                          scripts/setup-aarch64 "${dependencies}/nettle-aarch64.sh"
                          "${dependencies}/nettle-linux.sh" ${gmp_options})

# Our own prefixes lie outside the cross toolchain's root, so they are searched as given.
unset(CURL_DIR CACHE)
find_package(CURL REQUIRED CONFIG PATHS "${curl_prefix}" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
set(CARES_LIB "${cares_prefix}/lib/libcares.a")

include(${CMAKE_CURRENT_LIST_DIR}/boost-from-headers.cmake)
# Boost.URL from the x86-64 build's source file, which keeps <iostream>'s start-up out.
payment_boost_from_headers(backend/platform/boost_json_sources.cpp backend/platform/boost_url_sources.cpp)
