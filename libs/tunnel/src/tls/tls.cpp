// TLS trust on OpenSSL 3.
#include <qv/tunnel/tls.h>
#include <qv/core/tls_suites.h>

#include "../messages.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cstdio>

namespace qv::tls {

namespace {

ConnectionError fail(std::string m) { return ConnectionError{std::move(m), false}; }

std::string stack_words() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return std::string(tunnel::msg::kNoTlsReason);
  const char* r = ERR_reason_error_string(e);
  return r ? r : std::string(tunnel::msg::kNoTlsReason);
}

bool is_dns_name(std::string_view h) {
  if (!h.empty() && h.back() == '.') h.remove_suffix(1);
  if (h.empty() || h.size() > 253) return false;
  std::size_t start = 0;
  std::string_view last;
  while (start <= h.size()) {
    auto dot = h.find('.', start);
    auto label = h.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
    last = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // An all-digit last label reads as an address, not a name.
  bool digits = true;
  for (char c : last) digits &= (c >= '0' && c <= '9');
  return !digits;
}

SSL_CTX* base_context() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return nullptr;
  bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 &&
            SSL_CTX_set_ciphersuites(ctx, tls_suites::kTls13) == 1 &&
            SSL_CTX_set_cipher_list(ctx, tls_suites::kTls12) == 1 &&
            SSL_CTX_set1_groups_list(ctx, tls_suites::kGroups) == 1;
  if (!ok) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  return ctx;
}

// Reads PEM certificate sections; answers false when the file cannot be read,
// is malformed, or holds no certificate.
bool read_pem_certificates(BIO* bio, CertificateList& out) {
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) {
      unsigned long e = ERR_peek_last_error();
      ERR_clear_error();
      if (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE) break;  // the end
      return false;
    }
    if (std::string_view(name) == "CERTIFICATE") out.emplace_back(data, data + len);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  return !out.empty();
}

}  // namespace

TlsClientConfig::~TlsClientConfig() { SSL_CTX_free(static_cast<SSL_CTX*>(ctx_)); }

TlsResult<CertificateList> read_ca_file(const std::string& path) {
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (!bio) {
    ERR_clear_error();
    return qv::err(fail(std::string(tunnel::msg::kCaUnreadable)));
  }
  CertificateList certs;
  bool ok = read_pem_certificates(bio, certs);
  BIO_free(bio);
  if (!ok) return qv::err(fail(std::string(tunnel::msg::kCaUnreadable)));
  return certs;
}

TlsResult<CertificateList> load_machine_roots() {
  CertificateList certs;
  // The system bundle by its fixed place: no environment variable moves it.
  if (BIO* bio = BIO_new_file(X509_get_default_cert_file(), "r")) {
    (void)read_pem_certificates(bio, certs);
    BIO_free(bio);
  }
  ERR_clear_error();
  // Unreadable certificates are passed over.
  CertificateList good;
  for (auto& der : certs) {
    const unsigned char* p = der.data();
    if (X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()))) {
      X509_free(x);
      good.push_back(std::move(der));
    }
  }
  ERR_clear_error();
  if (good.empty()) return qv::err(fail(std::string(tunnel::msg::kSetUp) + std::string(tunnel::msg::kTrustStoreEmpty)));
  return good;
}

TlsResult<std::shared_ptr<const TlsClientConfig>> build_tls_client_config(const TlsMode& mode) {
  if (std::holds_alternative<TlsOff>(mode)) return std::shared_ptr<const TlsClientConfig>{};
  SSL_CTX* ctx = base_context();
  if (!ctx) return qv::err(fail(std::string(tunnel::msg::kSetUp) + stack_words()));
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> hold(ctx, SSL_CTX_free);
  bool verifies = false;
  if (std::holds_alternative<TlsEncrypt>(mode)) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  } else {
    verifies = true;
    const auto& v = std::get<TlsVerify>(mode);
    X509_STORE* store = X509_STORE_new();
    if (!store) return qv::err(fail(std::string(tunnel::msg::kSetUp) + stack_words()));
    if (v.ca_file) {
      auto certs = read_ca_file(*v.ca_file);
      if (!certs) {
        X509_STORE_free(store);
        return qv::err(std::move(certs).error());
      }
      for (const auto& der : *certs) {
        const unsigned char* p = der.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (!x || X509_STORE_add_cert(store, x) != 1) {
          if (x) X509_free(x);
          X509_STORE_free(store);
          ERR_clear_error();
          return qv::err(fail(std::string(tunnel::msg::kCaUnreadable)));
        }
        X509_free(x);
      }
      // Every certificate of the file is an anchor, root or not.
      X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    } else {
      int loaded = X509_STORE_load_file(store, X509_get_default_cert_file());
      loaded |= X509_STORE_load_path(store, X509_get_default_cert_dir());
      ERR_clear_error();
      if (!loaded) {
        X509_STORE_free(store);
        return qv::err(fail(std::string(tunnel::msg::kSetUp) + std::string(tunnel::msg::kTrustStoreEmpty)));
      }
    }
    SSL_CTX_set_cert_store(ctx, store);  // the context owns it now
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  }
  hold.release();
  return std::shared_ptr<const TlsClientConfig>(std::make_shared<TlsClientConfig>(ctx, verifies));
}

TlsResult<ServerName> server_name_for_host(std::string_view host) {
  std::string h(host);
  if (is_dns_name(h)) return ServerName{h, false};
  unsigned char buf[16];
  if (inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1) return ServerName{h, true};
  return qv::err(fail(std::string(tunnel::msg::kSetUp) + std::string(tunnel::msg::kHostNotCertificateName)));
}

void* new_tls_connection(const TlsClientConfig& config, const ServerName& name) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(config.native_handle()));
  if (!ssl) return nullptr;
  bool ok = true;
  if (!name.is_address) ok &= SSL_set_tlsext_host_name(ssl, name.text.c_str()) == 1;
  if (config.verifies()) {
    if (name.is_address) ok &= X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.text.c_str()) == 1;
    else ok &= SSL_set1_host(ssl, name.text.c_str()) == 1;
  }
  if (!ok) {
    SSL_free(ssl);
    ERR_clear_error();
    return nullptr;
  }
  return ssl;
}

TlsResult<TlsPathForm> tls_path_form(const TlsMode& mode) {
  if (std::holds_alternative<TlsOff>(mode)) return TlsPathForm{TlsPathForm::Level::Off, ""};
  if (std::holds_alternative<TlsEncrypt>(mode)) return TlsPathForm{TlsPathForm::Level::Encrypt, ""};
  const auto& v = std::get<TlsVerify>(mode);
  if (v.ca_file) {
    auto certs = read_ca_file(*v.ca_file);  // refuse what the library could not use either
    if (!certs) return qv::err(std::move(certs).error());
    return TlsPathForm{TlsPathForm::Level::Verify, *v.ca_file};
  }
  auto roots = load_machine_roots();
  if (!roots) return qv::err(std::move(roots).error());
  return TlsPathForm{TlsPathForm::Level::Verify, X509_get_default_cert_file()};
}

std::optional<TlsError> find_tls_error(void* ssl_ptr, int ssl_result) {
  SSL* ssl = static_cast<SSL*>(ssl_ptr);
  int kind = SSL_get_error(ssl, ssl_result);
  unsigned long code = ERR_peek_error();
  TlsError e;
  e.code = code;
  e.verify_result = SSL_get_verify_result(ssl);
  if (kind == SSL_ERROR_SSL) {
    const char* r = ERR_reason_error_string(code);
    e.stack_text = r ? r : std::string(tunnel::msg::kUnknownTlsFailure);
  } else if (kind == SSL_ERROR_SYSCALL) {
    e.stack_text = code ? (ERR_reason_error_string(code) ? ERR_reason_error_string(code)
                                                         : std::string(tunnel::msg::kUnknownTlsFailure))
                        : std::string(tunnel::msg::kEndedDuringTls);
  } else {
    ERR_clear_error();
    return std::nullopt;
  }
  ERR_clear_error();
  return e;
}

std::optional<ConnectionError> describe_tls_failure(const std::optional<TlsError>& e) {
  if (!e) return std::nullopt;
  if (ERR_GET_LIB(e->code) == ERR_LIB_SSL && ERR_GET_REASON(e->code) == SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED)
    return fail(std::string(tunnel::msg::kCertificateWanted));
  if (ERR_GET_LIB(e->code) == ERR_LIB_SSL && ERR_GET_REASON(e->code) == SSL_R_CERTIFICATE_VERIFY_FAILED &&
      e->verify_result != X509_V_OK)
    return fail(std::string(tunnel::msg::kCertificateRefused) + X509_verify_cert_error_string(e->verify_result));
  return fail(std::string(tunnel::msg::kNoHandshake) + e->stack_text);
}

std::optional<ConnectionError> describe_tls_failure_text(std::string_view text) {
  auto has = [&](std::string_view w) { return text.find(w) != std::string_view::npos; };
  // The reason is what follows the library's own lead-in, when it has one.
  std::string_view reason = text;
  if (auto at = text.find("Ssl handshake failed: "); at != std::string_view::npos)
    reason = text.substr(at + std::string_view("Ssl handshake failed: ").size());
  if (has("certificate required") || has("CERTIFICATE_REQUIRED") || has("peer did not return a certificate"))
    return fail(std::string(tunnel::msg::kCertificateWanted));
  if (has("certificate verify failed") || has("CERTIFICATE_VERIFY_FAILED") || has("is not in peer certificate") ||
      has("certificate revoked") || has("certificate has expired"))
    return fail(std::string(tunnel::msg::kCertificateRefused) + std::string(reason));
  if (has("Ssl handshake failed") || has("Handshake failed") || has("SSL_ERROR") || has("wrong version number") ||
      has("tls handshake"))
    return fail(std::string(tunnel::msg::kNoHandshake) + std::string(reason));
  return std::nullopt;
}

}  // namespace qv::tls
