# The libcurl features that both builds of the plug-in link (included by curl-linux.cmake and
# curl-windows.cmake): a static library for HTTP and HTTPS only, no curl program, no cookies,
# netrc, alt-svc, HSTS, DoH, MIME, compression, HTTP/2, IDN, SSH, GSSAPI, NTLM, LDAP or public
# suffix list; proxies stay available.
set(BUILD_SHARED_LIBS OFF CACHE BOOL "")
set(BUILD_CURL_EXE OFF CACHE BOOL "")
set(BUILD_TESTING OFF CACHE BOOL "")
set(HTTP_ONLY ON CACHE BOOL "")
set(CURL_USE_OPENSSL OFF CACHE BOOL "")
set(CURL_CA_PATH none CACHE STRING "")
set(CURL_DISABLE_NETRC ON CACHE BOOL "")
set(CURL_DISABLE_COOKIES ON CACHE BOOL "")
set(CURL_DISABLE_ALTSVC ON CACHE BOOL "")
set(CURL_DISABLE_HSTS ON CACHE BOOL "")
set(CURL_DISABLE_PROXY OFF CACHE BOOL "")
set(CURL_ZLIB OFF CACHE BOOL "")
set(CURL_BROTLI OFF CACHE BOOL "")
set(CURL_ZSTD OFF CACHE BOOL "")
set(USE_NGHTTP2 OFF CACHE BOOL "")
set(USE_LIBIDN2 OFF CACHE BOOL "")
set(CURL_USE_LIBSSH2 OFF CACHE BOOL "")
set(CURL_USE_LIBSSH OFF CACHE BOOL "")
set(CURL_USE_GSSAPI OFF CACHE BOOL "")
set(ENABLE_UNIX_SOCKETS OFF CACHE BOOL "")
set(CURL_USE_LIBPSL OFF CACHE BOOL "")
set(CURL_DISABLE_LDAP ON CACHE BOOL "")
set(CURL_DISABLE_LDAPS ON CACHE BOOL "")
set(CURL_DISABLE_NTLM ON CACHE BOOL "")
set(CURL_DISABLE_DOH ON CACHE BOOL "")
set(CURL_DISABLE_MIME ON CACHE BOOL "")
# The cache's folder is mapped out of what the build records (__FILE__ in messages, debug
# information), so that an executable linking it is the same wherever the cache lies.
set(CMAKE_C_FLAGS "-ffile-prefix-map=$ENV{PAYMENT_DEPENDENCY_CACHE}=payment-epay-cache" CACHE STRING "")
