// The wording of failures the client library reports, and the error each one
// becomes.
#include <cctype>

#include "messages.h"
#include "qv/core/ascii_case.h"
#include "qv/driver-mysql/mysql.h"

namespace qv::driver::mysql {

// ---- failures --------------------------------------------------------------------------

bool from_server(const ClientFailure& f) { return f.code >= 1000 && !(f.code >= 2000 && f.code < 3000); }

bool tls_failure(const ClientFailure& f) {
  // 2026: the TLS connection error; its text names what the TLS layer said.
  return f.code == 2026;
}

std::string client_text(const ClientFailure& f) {
  if (from_server(f))
    return "Server error: `ERROR " + std::to_string(f.code) + " (" + f.sqlstate + "): " + f.message + "'";
  if (tls_failure(f)) return "Input/output error: TLS error: `" + f.message + "'";
  // 2002-2013, 2055: sockets that would not open, broke or closed.
  if ((f.code >= 2002 && f.code <= 2006) || f.code == 2011 || f.code == 2013 || f.code == 2055)
    return std::string(msg::kInputOutputError) + f.message;
  if (f.code >= 2000) return "Driver error: `" + f.message + "'";
  return "Other error: " + f.message;
}

AppError to_app_error(const ClientFailure& f) {
  if (from_server(f)) return AppError::query(f.message, f.sqlstate);
  return AppError::connection(client_text(f), true);
}

AppError commit_failure(const ClientFailure& f) {
  if (from_server(f)) return to_app_error(f);
  return AppError::connection(std::string(msg::kCommitFateUnknown), false);
}

bool commits(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  std::size_t j = i;
  while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j]))) ++j;
  return qv::text::ascii_lower(sql.substr(i, j - i)) == "commit";
}

}  // namespace qv::driver::mysql
