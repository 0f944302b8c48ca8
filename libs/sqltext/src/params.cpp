#include "qv/sqltext/params.h"

#include <algorithm>

#include "qv/core/parameter.h"
#include "qv/sqltext/split.h"
#include "reading.h"

namespace qv::sqltext {

namespace {

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Where the scanner stops: the end of the COPY statement when data follows
// it, the whole text otherwise.
std::size_t scanned_length(Dialect d, std::string_view text) {
  auto copy = copy_from_stdin(d, text);
  if (!copy) return text.size();
  return static_cast<std::size_t>(copy->command.data() - text.data()) + copy->command.size();
}

}  // namespace

std::vector<ParameterSite> parameter_sites(Kind kind, std::string_view statement) {
  auto grammar = dialect_for(kind);
  if (!grammar) return {};
  return detail::parameter_sites_within(kind, statement, scanned_length(*grammar, statement));
}

std::vector<ParameterSite> detail::parameter_sites_within(Kind kind, std::string_view statement, std::size_t scanned) {
  std::vector<ParameterSite> out;
  if (!dialect_for(kind)) return out;
  const std::string_view text = statement.substr(0, scanned);
  // Cassandra: the depth of single braces, and whether the last item that is
  // not blank ends a term (a quoted text, a name, a number, a closing bracket).
  const bool cql = kind == Kind::Cassandra;
  int braces = 0;
  bool after_term = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    ParameterStep step = next_statement_parameter(text, pos);
    const std::string_view item = text.substr(pos, step.next - pos);
    if (step.name) {
      if (!(cql && braces > 0 && after_term)) out.push_back({pos, step.next, *step.name});
      after_term = true;
    } else if (cql) {
      const char c = item[0];
      if (c == '\'' || c == '"' || c == '`') {
        after_term = true;
      } else if (item.size() >= 2 && (item.starts_with("--") || item.starts_with("/*"))) {
        // A comment changes nothing.
      } else if (item.size() >= 2) {
        after_term = static_cast<unsigned char>(c) >= 0x80;  // a cast, braces, or a character outside ASCII
      } else if (c == '{') {
        ++braces;
        after_term = false;
      } else if (c == '}') {
        if (braces > 0) --braces;
        after_term = true;
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        // Blanks keep what came before them.
      } else {
        after_term = name_char(c) || c == ')' || c == ']';
      }
    }
    pos = step.next;
  }
  return out;
}

std::vector<std::string> parameter_names(Kind kind, std::string_view statement) {
  std::vector<std::string> out;
  for (auto& site : parameter_sites(kind, statement))
    if (std::find(out.begin(), out.end(), site.name) == out.end()) out.push_back(std::move(site.name));
  return out;
}

}  // namespace qv::sqltext
