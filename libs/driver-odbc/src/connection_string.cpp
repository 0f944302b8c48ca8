// Building the connection string from the saved connection.
#include <cctype>

#include "qv/driver-odbc/odbc.h"
#include "qv/core/ascii_case.h"

namespace qv::driver::odbc {

namespace {

// "{value}" with every "}" doubled: the braced form keeps ";" and blanks.
std::string braced(std::string_view v) {
  std::string s = "{";
  for (char c : v) {
    s.push_back(c);
    if (c == '}') s.push_back('}');
  }
  s.push_back('}');
  return s;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Some drivers (PostgreSQL's among them) take a braced user name literally,
// braces included, so a name goes bare unless the bare form would misread.
std::string user_value(std::string_view v) {
  bool needs = v.find_first_of(";{}") != std::string_view::npos || is_blank(v.front()) || is_blank(v.back());
  return needs ? braced(v) : std::string(v);
}

}  // namespace

std::string build_connection_string(std::string_view database, std::string_view username,
                                    std::optional<std::string_view> password) {
  std::string s;
  if (database.find('=') != std::string_view::npos) {
    s.assign(database);
    if (s.empty() || s.back() != ';') s.push_back(';');
  } else {
    s.append("DSN=").append(database).append(";");
  }
  // Keys are looked for in the typed part only, anywhere in it, in any case.
  const std::string lower = qv::text::ascii_lower(s);
  auto has = [&](std::string_view k) { return lower.find(k) != std::string::npos; };
  if (!username.empty() && !has("uid=") && !has("user id=")) s.append("UID=").append(user_value(username)).append(";");
  if (password && !has("pwd=") && !has("password=")) s.append("PWD=").append(braced(*password)).append(";");
  return s;
}

}  // namespace qv::driver::odbc
