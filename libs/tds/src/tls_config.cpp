#include "tls_config.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "qv/core/tls_suites.h"
#include "qv/tds/certs.h"
#include "qv/tds/log.h"
#include "messages.h"

namespace qv::tds {

namespace {
std::mutex g_store_mutex;
std::optional<std::string> g_store_file;
}  // namespace

void set_machine_store_file(std::string path) {
  std::lock_guard lock(g_store_mutex);
  g_store_file = std::move(path);
}

std::string describe_ca_source(const CaSource& s) {
  if (s.kind == CaSource::Kind::File) return s.path;
  return "in-memory CA bundle (" + std::to_string(s.bytes.size()) + " bytes)";
}

void Config::trust_cert() {
  if (!ca_sources_.empty() || ca_only_)
    throw std::logic_error(
        "'trust_cert' and 'trust_cert_ca'/'trust_cert_ca_bundle'/'trust_webpki_roots' are mutual exclusive! Only "
        "use one.");
  trust_cert_ = true;
}
void Config::trust_cert_ca(std::string path) {
  if (trust_cert_) throw std::logic_error("'trust_cert' and 'trust_cert_ca' are mutual exclusive! Only use one.");
  ca_sources_.push_back(CaSource{CaSource::Kind::File, std::move(path), {}});
}
void Config::trust_cert_ca_bundle(std::vector<std::uint8_t> bytes) {
  if (trust_cert_) throw std::logic_error("'trust_cert' and 'trust_cert_ca' are mutual exclusive! Only use one.");
  ca_sources_.push_back(CaSource{CaSource::Kind::Bundle, {}, std::move(bytes)});
}
void Config::trust_cert_ca_only(std::string path) {
  if (trust_cert_) throw std::logic_error("'trust_cert' and 'trust_cert_ca_only' are mutual exclusive! Only use one.");
  ca_only_ = true;
  ca_sources_.push_back(CaSource{CaSource::Kind::File, std::move(path), {}});
}

namespace detail {

std::string openssl_error_text() {
  unsigned long e = ERR_get_error();
  std::string last;
  while (e != 0) {
    char b[256];
    ERR_error_string_n(e, b, sizeof b);
    last = b;
    e = ERR_get_error();
  }
  return last.empty() ? "TLS failure" : last;
}

std::string certificate_rejection(const std::string& reason, bool outdated_version) {
  std::string s = msg::kCertificateRejected + reason + ".";
  if (outdated_version) s += msg::kCertificateOutdated;
  // One advice whatever the reason.
  s += msg::kCertificateAdvice;
  s += msg::kCertificateHandshakeNote;
  return s;
}

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

bool valid_dns_name(const std::string& s) {
  if (s.empty() || s.size() > 253) return false;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t dot = s.find('.', start);
    std::size_t end = dot == std::string::npos ? s.size() : dot;
    std::size_t len = end - start;
    if (len == 0) return dot == std::string::npos && start == s.size() && start > 0;  // a trailing dot
    if (len > 63) return false;
    for (std::size_t i = start; i < end; ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (!(std::isalnum(c) || c == '-' || c == '_')) return false;
    }
    if (s[start] == '-' || s[end - 1] == '-') return false;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return true;
}

bool valid_ip(const std::string& s) {
  unsigned char b[16];
  return inet_pton(AF_INET, s.c_str(), b) == 1 || inet_pton(AF_INET6, s.c_str(), b) == 1;
}

Result<std::vector<Der>, TdsError> certificates_of(const CaSource& src) {
  if (src.kind == CaSource::Kind::File) return load_certificate_file(src.path);
  const auto& b = src.bytes;
  std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
  bool pem = text.rfind("-----BEGIN", 0) == 0 || text.find("\n-----BEGIN") != std::string_view::npos ||
             text.find("\r-----BEGIN") != std::string_view::npos || text.rfind("\xEF\xBB\xBF-----BEGIN", 0) == 0;
  if (pem) {
    std::size_t skip = b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
    auto certs = read_pem_certificates(b.data() + skip, b.size() - skip);
    if (!certs)
      return err(TdsError::io(IoKind::InvalidData,
                              msg::kFailedParsePEMCertificate + describe_ca_source(src) + ": " + certs.error()));
    return std::move(*certs);
  }
  std::vector<Der> out;
  if (!b.empty()) out.push_back(b);
  return out;
}

std::unique_ptr<X509, X509Free> parse_der(const Der& d) {
  const unsigned char* p = d.data();
  return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &p, static_cast<long>(d.size())));
}

Result<void, TdsError> load_client_certificate(SSL_CTX* ctx, const std::string& cert_path,
                                               const std::string& key_path) {
  QV_TDS_LOG(LogLevel::Debug, target::tls_stream, "Presenting a client certificate for mutual TLS.");
  auto chain = load_certificate_file(cert_path);
  if (!chain) return err(std::move(chain.error()));
  if (chain->empty())
    return err(
        TdsError::io(IoKind::InvalidInput, msg::kClientCertificateFile + cert_path + msg::kContainsNoCertificates));
  std::ifstream f(key_path, std::ios::binary);
  if (!f)
    return err(TdsError::io(IoKind::InvalidData, msg::kCouldNotReadPrivate + key_path + ": " + std::strerror(errno)));
  // Every buffer the key passes through is wiped when freed, on the error
  // paths below as well as after a good load.
  std::vector<std::uint8_t, qv::secrets::ZeroingAllocator<std::uint8_t>> key((std::istreambuf_iterator<char>(f)),
                                                                             std::istreambuf_iterator<char>());
  std::string ext = file_extension(key_path);
  EVP_PKEY* pkey = nullptr;
  if (ext == "pem" || ext == "key") {
    BIO* bio = BIO_new_mem_buf(key.data(), static_cast<int>(key.size()));
    pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!pkey)
      return err(TdsError::io(IoKind::InvalidData, msg::kFailedParsePEMPrivate + key_path + msg::kNoPrivateKeyFound));
  } else if (ext == "der") {
    const unsigned char* p = key.data();
    pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key.size()));
    if (!pkey) return err(der_private_key_error(key_path, msg::kUnknownInvalidKeyFormat));
  } else {
    return err(
        TdsError::io(IoKind::InvalidInput, msg::kPrivateKey + key_path + msg::kHasUnsupportedFileExtensionSupported));
  }
  bool ok = true;
  for (std::size_t i = 0; i < chain->size() && ok; ++i) {
    auto x = parse_der((*chain)[i]);
    if (!x) {
      ok = false;
      break;
    }
    ok = i == 0 ? SSL_CTX_use_certificate(ctx, x.get()) == 1 : SSL_CTX_add1_chain_cert(ctx, x.get()) == 1;
  }
  ok = ok && SSL_CTX_use_PrivateKey(ctx, pkey) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  EVP_PKEY_free(pkey);
  if (!ok) return err(TdsError::tls(openssl_error_text()));
  return {};
}

}  // namespace

Result<TlsClientSetup, TdsError> make_tls_client(const Config& config) {
  QV_TDS_LOG(LogLevel::Debug, target::tls_stream, "Performing a TLS handshake");
  QV_TDS_LOG(LogLevel::Debug, target::tls_stream,
             "no process-wide crypto provider is installed; using the TLS stack's built-in default");
  TlsClientSetup s;
  s.ctx.reset(SSL_CTX_new(TLS_client_method()));
  if (!s.ctx) return err(TdsError::tls(openssl_error_text()));
  SSL_CTX_set_min_proto_version(s.ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(s.ctx.get(), TLS1_3_VERSION);
  // The suites of the program's other TLS clients: TLS 1.2 with ECDHE and an
  // AEAD cipher only.
  if (SSL_CTX_set_cipher_list(s.ctx.get(), tls_suites::kTls12) != 1 ||
      SSL_CTX_set_ciphersuites(s.ctx.get(), tls_suites::kTls13) != 1)
    return err(TdsError::tls(openssl_error_text()));

  if (config.trusts_any_cert()) {
    QV_TDS_LOG(LogLevel::Warn, target::tls_stream, "Trusting the server certificate without validation.");
    SSL_CTX_set_verify(s.ctx.get(), SSL_VERIFY_NONE, nullptr);
  } else {
    X509_STORE* store = X509_STORE_new();
    SSL_CTX_set_cert_store(s.ctx.get(), store);
    std::size_t added = 0;
    bool load_errors = false;
    if (!config.ca_only()) {
      std::string file = "/etc/ssl/certs/ca-certificates.crt";
      {
        std::lock_guard lock(g_store_mutex);
        if (g_store_file) file = *g_store_file;
      }
      std::vector<std::uint8_t> bytes;
      if (!file.empty()) {
        std::ifstream f(file, std::ios::binary);
        if (f) {
          bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        } else {
          load_errors = true;
          QV_TDS_LOG(LogLevel::Debug, target::tls_stream,
                     "loading platform certificates reported errors: [" + std::string(std::strerror(errno)) + "]");
        }
      }
      auto certs = read_pem_certificates(bytes.data(), bytes.size());
      if (!certs) {
        load_errors = true;
        QV_TDS_LOG(LogLevel::Debug, target::tls_stream,
                   "loading platform certificates reported errors: [" + certs.error() + "]");
      } else {
        for (const auto& d : *certs) {
          auto x = parse_der(d);
          if (x && X509_STORE_add_cert(store, x.get()) == 1) {
            ++added;
          } else {
            QV_TDS_LOG(LogLevel::Debug, target::tls_stream,
                       "skipping invalid platform certificate: " + openssl_error_text());
          }
        }
      }
      QV_TDS_LOG(LogLevel::Trace, target::tls_stream, "native trust store added " + std::to_string(added) + " certs");
    }
    for (const auto& src : config.ca_sources()) {
      auto certs = certificates_of(src);
      if (!certs) return err(std::move(certs.error()));
      if (certs->empty())
        return err(TdsError::io(IoKind::InvalidData,
                                msg::kCASource + describe_ca_source(src) + msg::kContainedNoUsableCertificates));
      for (const auto& d : *certs) {
        auto x = parse_der(d);
        if (!x || X509_STORE_add_cert(store, x.get()) != 1)
          return err(TdsError::io(IoKind::InvalidData, msg::kCASource + describe_ca_source(src) +
                                                           msg::kContainsInvalidCertificate + openssl_error_text()));
        ++added;
      }
    }
    if (added == 0)
      return err(
          TdsError::io(IoKind::NotFound, load_errors ? msg::kCouldNotLoadPlatform : msg::kNoUsableCACertificates));
    SSL_CTX_set_verify(s.ctx.get(), SSL_VERIFY_PEER, nullptr);
  }

  if (config.client_certificate) {
    auto r = load_client_certificate(s.ctx.get(), config.client_certificate->first, config.client_certificate->second);
    if (!r) return err(std::move(r.error()));
  }

  SSL_CTX_set_session_cache_mode(s.ctx.get(), SSL_SESS_CACHE_OFF);
  s.ssl.reset(SSL_new(s.ctx.get()));
  if (!s.ssl) return err(TdsError::tls(openssl_error_text()));
  if (config.encryption == EncryptionLevel::Strict) {
    static const unsigned char alpn[] = {7, 't', 'd', 's', '/', '8', '.', '0'};
    SSL_set_alpn_protos(s.ssl.get(), alpn, sizeof alpn);
  }

  std::string name;
  if (config.tls_server_name) name = *config.tls_server_name;
  else if (config.host && !config.host->empty() && *config.host != ".") name = *config.host;
  else name = "localhost";
  bool dns = !valid_ip(name) && valid_dns_name(name);
  bool ip = valid_ip(name);
  if (!dns && !ip) {
    if (!config.trusts_any_cert()) return err(TdsError::tls(msg::kInvalidDnsName));
    name = "tds.invalid";
    dns = true;
  }
  if (dns) SSL_set_tlsext_host_name(s.ssl.get(), name.c_str());
  if (!config.trusts_any_cert()) {
    X509_VERIFY_PARAM* param = SSL_get0_param(s.ssl.get());
    if (ip) X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
    else X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
  }
  s.net_in = BIO_new(BIO_s_mem());
  s.net_out = BIO_new(BIO_s_mem());
  SSL_set_bio(s.ssl.get(), s.net_in, s.net_out);
  SSL_set_connect_state(s.ssl.get());
  return s;
}

}  // namespace detail
}  // namespace qv::tds
