// The pieces of opening a connection that tests look at one by one.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "command_document.h"
#include "qv/core/connection.h"
#include "qv/core/error.h"
#include "qv/core/result.h"
#include "qv/tunnel/tls.h"

namespace qv::driver::mongo {

// Owns the temporary file of the machine's trusted certificates handed to
// the client; dropping it removes the file.
class RootsFile {
 public:
  explicit RootsFile(std::filesystem::path path) : path_(std::move(path)) {}
  RootsFile(RootsFile&& o) noexcept : path_(o.take()) {}
  RootsFile& operator=(RootsFile&&) = delete;
  ~RootsFile() { remove(); }
  std::filesystem::path path() const {
    std::lock_guard l(m_);
    return path_;
  }
  // Removes the file now (once; a failed removal is passed over).
  void remove();

 private:
  std::filesystem::path take() {
    std::lock_guard l(m_);
    return std::exchange(path_, {});
  }
  mutable std::mutex m_;
  std::filesystem::path path_;
};

// The certificates as PEM in "quorvantel-roots-{pid}-{n}.pem" of the
// temporary folder, made only if no such file exists, readable by this
// user alone.
Result<RootsFile, AppError> write_roots_file(const tls::CertificateList& certificates);

struct ClientTls {
  bool on = false;
  bool allow_invalid = false;
  std::string ca_file;
  std::optional<RootsFile> roots;
};
Result<ClientTls, AppError> client_tls_settings(const TlsMode& mode);

// Whether a hello reply comes from a single server: no text "setName" and
// no "msg" "isdbgrid".
bool standalone_from_hello(const bson_t* reply);

// The name the client is opened under, "{application}|{instance}", at most
// 128 bytes (the application's part is cut on a character boundary).
std::string handshake_app_name(std::string_view application, std::string_view instance);

// The text without Unicode white space at either end.
std::string trim_unicode_space(std::string_view s);

// The saved database trimmed of white space; "admin" when nothing is left.
std::string working_database(std::string_view saved);

}  // namespace qv::driver::mongo
