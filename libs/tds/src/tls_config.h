// The TLS client configuration of a connection, built from its Config with
// OpenSSL: trust, client certificate, ALPN and the server name.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "qv/core/result.h"
#include "qv/tds/config.h"

namespace qv::tds::detail {

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

struct TlsClientSetup {
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx;
  std::unique_ptr<SSL, SslFree> ssl;  // with memory BIOs attached
  BIO* net_in = nullptr;              // bytes from the server go in here
  BIO* net_out = nullptr;             // bytes for the server come out here
};

Result<TlsClientSetup, TdsError> make_tls_client(const Config& config);

// The rejection text for a refused server certificate, with the advice.
std::string certificate_rejection(const std::string& reason, bool outdated_version);
std::string openssl_error_text();

}  // namespace qv::tds::detail
