// The TLS suites of every endpoint the program makes itself, client or
// listener: TLS 1.3 with the TLS stack's three suites, and TLS 1.2 only with
// ECDHE key exchange and AES-GCM or ChaCha20-Poly1305. No CBC suite (padding
// oracles), no SHA-1 MAC, no static RSA key exchange (no forward secrecy).
// Clients that a database kind's own library makes (libpq, libmariadb,
// libmongoc, librdkafka, ...) keep that library's choice.
#pragma once

namespace qv::tls_suites {

// OpenSSL's names, for SSL_CTX_set_cipher_list and CURLOPT_SSL_CIPHER_LIST.
inline constexpr const char* kTls12 =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
// For SSL_CTX_set_ciphersuites and CURLOPT_TLS13_CIPHERS.
inline constexpr const char* kTls13 = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
// For SSL_CTX_set1_groups_list: the curves of the ECDHE exchange.
inline constexpr const char* kGroups = "X25519:P-256:P-384";

}  // namespace qv::tls_suites
