/* Mbed TLS as the plug-in uses it, on top of the library's default configuration
 * (MBEDTLS_USER_CONFIG_FILE of the Linux builds, and the base of mbedtls-windows-config.h).
 *
 * The plug-in itself needs RSA PKCS#1 v1.5 signing and verifying with SHA-256, PEM, PKCS#1 and
 * PKCS#8 key parsing, X.509 certificate parsing, MD5, SHA-256, base64, a CTR-DRBG over the
 * platform's entropy; the local sandbox gateway also writes keys it generates. libcurl over it
 * needs a TLS 1.2 and 1.3 client that verifies the server's chain and name: ECDHE with P-256,
 * P-384, P-521 and X25519, RSA and ECDSA certificates, AES-GCM, ChaCha20-Poly1305 and, last,
 * AES-CBC with SHA-2 MACs. What none of them uses is left out below; certificate verification,
 * its time checks and the signature algorithms of real certificate chains (SHA-1 included,
 * which old roots are still signed with) all stay.
 *
 * Every build over this file (Mbed TLS, libcurl, the plug-in) must see the same configuration,
 * since structure layouts follow it: the set-up scripts and CMake key their cached builds by it. */

/* RSA private-key operations: a 4-bit window for the fixed-window exponentiation takes the
 * fewest instructions for RSA-2048's 1024-bit CRT exponents (measured: 3, the default, costs
 * 2.5% more, 5 1.6% more, 6 8% more, the lookup over the larger table eating the saving).
 * MBEDTLS_HAVE_ASM stays on: inline assembly for the multiply-accumulate on x86-64 and ARM64. */
#undef MBEDTLS_MPI_WINDOW_SIZE
#define MBEDTLS_MPI_WINDOW_SIZE 4

/* No server side, no DTLS: the plug-in is a TLS client over TCP. */
#undef MBEDTLS_SSL_SRV_C
#undef MBEDTLS_SSL_CACHE_C
#undef MBEDTLS_SSL_TICKET_C
#undef MBEDTLS_SSL_COOKIE_C
#undef MBEDTLS_SSL_PROTO_DTLS
#undef MBEDTLS_SSL_DTLS_ANTI_REPLAY
#undef MBEDTLS_SSL_DTLS_HELLO_VERIFY
#undef MBEDTLS_SSL_DTLS_CLIENT_PORT_REUSE
#undef MBEDTLS_SSL_DTLS_CONNECTION_ID
#undef MBEDTLS_SSL_DTLS_CONNECTION_ID_COMPAT
#undef MBEDTLS_TIMING_C
#undef MBEDTLS_NET_C /* curl brings its own sockets */

/* A connection per process: nothing is saved, exported or renegotiated. */
#undef MBEDTLS_SSL_RENEGOTIATION
#undef MBEDTLS_SSL_CONTEXT_SERIALIZATION
#undef MBEDTLS_SSL_KEYING_MATERIAL_EXPORT

/* TLS 1.2 key exchanges: ECDHE with RSA or ECDSA certificates only (the plug-in's suite list).
 * No pre-shared keys, no static RSA or ECDH, no finite-field Diffie-Hellman. */
#undef MBEDTLS_KEY_EXCHANGE_PSK_ENABLED
#undef MBEDTLS_KEY_EXCHANGE_DHE_PSK_ENABLED
#undef MBEDTLS_KEY_EXCHANGE_ECDHE_PSK_ENABLED
#undef MBEDTLS_KEY_EXCHANGE_RSA_PSK_ENABLED
#undef MBEDTLS_KEY_EXCHANGE_RSA_ENABLED
#undef MBEDTLS_KEY_EXCHANGE_DHE_RSA_ENABLED
#undef MBEDTLS_KEY_EXCHANGE_ECDH_ECDSA_ENABLED
#undef MBEDTLS_KEY_EXCHANGE_ECDH_RSA_ENABLED
#undef MBEDTLS_DHM_C
#undef MBEDTLS_ECJPAKE_C

/* Groups of 256 bits and up that servers offer: P-256, P-384, P-521, X25519. */
#undef MBEDTLS_ECP_DP_SECP192R1_ENABLED
#undef MBEDTLS_ECP_DP_SECP224R1_ENABLED
#undef MBEDTLS_ECP_DP_SECP192K1_ENABLED
#undef MBEDTLS_ECP_DP_SECP224K1_ENABLED
#undef MBEDTLS_ECP_DP_SECP256K1_ENABLED
#undef MBEDTLS_ECP_DP_BP256R1_ENABLED
#undef MBEDTLS_ECP_DP_BP384R1_ENABLED
#undef MBEDTLS_ECP_DP_BP512R1_ENABLED
#undef MBEDTLS_ECP_DP_CURVE448_ENABLED
/* The client verifies ECDSA signatures and never makes one. */
#undef MBEDTLS_ECDSA_DETERMINISTIC
#undef MBEDTLS_HMAC_DRBG_C

/* Ciphers: AES (GCM, CBC and the CTR-DRBG) and ChaCha20-Poly1305 only. */
#undef MBEDTLS_CAMELLIA_C
#undef MBEDTLS_ARIA_C
#undef MBEDTLS_DES_C
#undef MBEDTLS_CCM_C
#undef MBEDTLS_CMAC_C
#undef MBEDTLS_NIST_KW_C
#undef MBEDTLS_CIPHER_MODE_CFB
#undef MBEDTLS_CIPHER_MODE_OFB
#undef MBEDTLS_CIPHER_MODE_XTS
#undef MBEDTLS_CIPHER_PADDING_ONE_AND_ZEROS
#undef MBEDTLS_CIPHER_PADDING_ZEROS_AND_LEN
#undef MBEDTLS_CIPHER_PADDING_ZEROS
#undef MBEDTLS_PADLOCK_C

/* Digests: MD5, SHA-1 and SHA-2 stay; no RIPEMD-160 or SHA-3 in certificates or TLS. */
#undef MBEDTLS_RIPEMD160_C
#undef MBEDTLS_SHA3_C

/* Keys come as PEM or DER, PKCS#1 or PKCS#8; no PKCS#7, PKCS#12, CSRs or certificate writing,
 * no hash-based signatures, no persistent PSA keys, no keys held outside the library. */
#undef MBEDTLS_PKCS7_C
#undef MBEDTLS_PKCS12_C
#undef MBEDTLS_LMS_C
#undef MBEDTLS_X509_CSR_PARSE_C
#undef MBEDTLS_X509_CREATE_C
#undef MBEDTLS_X509_CRT_WRITE_C
#undef MBEDTLS_X509_CSR_WRITE_C
#undef MBEDTLS_PSA_CRYPTO_STORAGE_C
#undef MBEDTLS_PSA_ITS_FILE_C
#undef MBEDTLS_PK_RSA_ALT_SUPPORT

/* No self-tests or debug output compiled in. */
#undef MBEDTLS_SELF_TEST
#undef MBEDTLS_DEBUG_C
#undef MBEDTLS_VERSION_FEATURES

/* Trusted CAs looked up per certificate being verified (platform/trust_lookup): only the CAs
 * that can issue the gateway's chain are decoded, not the machine's whole store. */
#define MBEDTLS_X509_TRUSTED_CERTIFICATE_CALLBACK
