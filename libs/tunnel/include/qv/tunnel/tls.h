// TLS trust: the one place that decides whom the program trusts over TLS.
//
// build_tls_client_config turns a connection's TLS mode into a shared client
// context (an OpenSSL SSL_CTX behind an opaque handle) for our own clients;
// tls_path_form gives the same decision as options for client libraries that
// take a mode and a CA file path (libpq). OpenSSL headers stay in the .cpp.
#pragma once

#include <qv/core/result.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::tls {

struct TlsOff {};
struct TlsEncrypt {};
struct TlsVerify {
  std::optional<std::string> ca_file;  // none: the machine's trust store
};
using TlsMode = std::variant<TlsOff, TlsEncrypt, TlsVerify>;

// Every failure here is the program's Connection error with retriable false.
struct ConnectionError {
  std::string message;
  bool retriable = false;
};
template <class T>
using TlsResult = qv::Result<T, ConnectionError>;

// An immutable client context, shareable across connections and threads.
class TlsClientConfig {
 public:
  explicit TlsClientConfig(void* ctx, bool verifies) : ctx_(ctx), verifies_(verifies) {}
  ~TlsClientConfig();
  TlsClientConfig(const TlsClientConfig&) = delete;
  TlsClientConfig& operator=(const TlsClientConfig&) = delete;
  void* native_handle() const { return ctx_; }  // SSL_CTX*
  bool verifies() const { return verifies_; }

 private:
  void* ctx_;
  bool verifies_;
};

// Off answers no configuration (connect in the clear).
TlsResult<std::shared_ptr<const TlsClientConfig>> build_tls_client_config(const TlsMode& mode);

// The name a certificate is checked against: a DNS name or an address.
struct ServerName {
  std::string text;
  bool is_address = false;
};
TlsResult<ServerName> server_name_for_host(std::string_view host);

// Makes an SSL* for one connection with the server name set (SNI for names;
// the name or address check in the Verify mode). Answers nullptr on failure.
void* new_tls_connection(const TlsClientConfig& config, const ServerName& name);

// For libraries configured by options: what to ask for and which CA file.
struct TlsPathForm {
  enum class Level { Off, Encrypt, Verify } level = Level::Off;
  std::string ca_file;  // Verify: the CA file named, or the machine's bundle
};
TlsResult<TlsPathForm> tls_path_form(const TlsMode& mode);

using CertificateList = std::vector<std::vector<unsigned char>>;  // DER, in file order
TlsResult<CertificateList> read_ca_file(const std::string& path);
TlsResult<CertificateList> load_machine_roots();

// A TLS failure as OpenSSL left it on one connection.
struct TlsError {
  unsigned long code = 0;  // the first error of OpenSSL's queue (0: none)
  long verify_result = 0;  // X509_V_OK when the certificate was not the cause
  std::string stack_text;  // OpenSSL's words for it
};
// Takes the failure of a handshake, read or write on `ssl` (SSL*) whose call
// answered `ssl_result`; empties OpenSSL's error queue. None: no TLS error.
std::optional<TlsError> find_tls_error(void* ssl, int ssl_result);
// Words a failure for people; none when no TLS error was found.
std::optional<ConnectionError> describe_tls_failure(const std::optional<TlsError>& error);
// The same for a client library that reports a TLS failure only as text
// (gRPC's "Ssl handshake failed: ..."); none when the text names none.
std::optional<ConnectionError> describe_tls_failure_text(std::string_view text);

}  // namespace qv::tls
