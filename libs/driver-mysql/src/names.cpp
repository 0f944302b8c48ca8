// Quoting names and writing texts as literals.
#include "qv/driver-mysql/mysql.h"
#include "qv/sqltext/tokens.h"

namespace qv::driver::mysql {

// ---- names and literals ------------------------------------------------------------------

std::string escape_char(std::string_view text, char c, std::string_view pair) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char ch : text) {
    if (ch == c) out += pair;
    else out += ch;
  }
  return out;
}

std::string backtick_name(std::string_view name) { return "`" + escape_char(name, '`', "``") + "`"; }

std::string backtick_path(std::string_view schema, std::string_view name) {
  return backtick_name(schema) + "." + backtick_name(name);
}

std::string text_literal(std::string_view text) {
  return "'" + escape_char(escape_char(text, '\\', "\\\\"), '\'', "''") + "'";
}

std::string contains_pattern(std::string_view needle) {
  std::string p = escape_char(needle, '\\', "\\\\");
  p = escape_char(p, '%', "\\%");
  p = escape_char(p, '_', "\\_");
  return "%" + p + "%";
}

}  // namespace qv::driver::mysql
