// Everything a connection needs besides the TCP stream: whom to log in to and
// as whom, how to encrypt, whom to trust and how long to wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv/tds/login7.h"
#include "qv/tds/prelogin.h"

namespace qv::rt {
class Clock;
}

namespace qv::tds {

// A source of extra CA certificates: a certificate file, or a bundle in
// memory (PEM when "-----BEGIN" starts a line, else one DER certificate).
struct CaSource {
  enum class Kind : std::uint8_t { File, Bundle };
  Kind kind = Kind::File;
  std::string path;
  std::vector<std::uint8_t> bytes;
};
// "the path", or "in-memory CA bundle (N bytes)".
std::string describe_ca_source(const CaSource& s);

struct Credentials {
  enum class Kind : std::uint8_t { NoCredentials, SqlLogin, FederatedToken };
  Kind kind = Kind::NoCredentials;
  std::string user_name;
  SecretBuffer secret;  // the password or the token, UTF-8, exactly sized

  static Credentials sql_login(std::string user, std::string_view password) {
    return Credentials{Kind::SqlLogin, std::move(user), secret_from(password)};
  }
  static Credentials federated_token(std::string_view token) {
    return Credentials{Kind::FederatedToken, {}, secret_from(token)};
  }
};

using Duration = std::chrono::nanoseconds;

class Config {
 public:
  std::optional<std::string> host;
  std::optional<std::string> instance_name;
  std::optional<std::string> database;
  std::optional<std::string> application_name;
  std::optional<std::string> workstation_name;
  std::optional<std::string> tls_server_name;
  Credentials credentials;
  std::optional<std::uint32_t> packet_size;
  EncryptionLevel encryption = EncryptionLevel::Required;
  bool read_only_intent = false;
  std::optional<Duration> handshake_timeout = std::chrono::seconds(15);
  std::optional<Duration> command_timeout = std::chrono::seconds(30);
  std::optional<std::pair<std::string, std::string>> client_certificate;  // certificate file, key file
  // The clock the time-outs run on; the system clock when none.
  qv::rt::Clock* clock = nullptr;

  // The trust settings keep `trust_cert` and every CA setting exclusive; a
  // call that breaks that is a programming error.
  void trust_cert();
  void trust_cert_ca(std::string path);
  void trust_cert_ca_bundle(std::vector<std::uint8_t> bytes);
  void trust_cert_ca_only(std::string path);

  const std::vector<CaSource>& ca_sources() const { return ca_sources_; }
  bool trusts_any_cert() const { return trust_cert_; }
  bool ca_only() const { return ca_only_; }

 private:
  std::vector<CaSource> ca_sources_;
  bool trust_cert_ = false;
  bool ca_only_ = false;
};

// The duration's unit-suffixed text: 30s, 1.5s, 250ms, 1.25ms.
std::string duration_text(Duration d);

// Test seam: the file read as the machine's trust store (the system CA
// bundle); an empty path makes the store empty. Nothing restores the default.
void set_machine_store_file(std::string path);

}  // namespace qv::tds
