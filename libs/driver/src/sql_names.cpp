#include "qv/driver/sql_names.h"

namespace qv::driver {

std::string quote_identifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string qualified_name(std::string_view schema, std::string_view name) {
  return quote_identifier(schema) + "." + quote_identifier(name);
}

std::string quote_three_part_name(std::string_view catalog, std::string_view schema, std::string_view object) {
  return quote_three_part_name(catalog, schema, object, "\"");
}

std::string quote_three_part_name(std::string_view catalog, std::string_view schema, std::string_view object,
                                  std::string_view quote) {
  if (quote.empty()) quote = "\"";
  const bool bare = quote.find_first_not_of(' ') == std::string_view::npos;
  std::string out;
  for (std::string_view part : {catalog, schema, object}) {
    if (part.empty()) continue;
    if (!out.empty()) out.push_back('.');
    if (bare) {
      out += part;
      continue;
    }
    out += quote;
    for (std::size_t i = 0; i < part.size();) {
      if (part.substr(i).starts_with(quote)) {
        out += quote;
        out += quote;
        i += quote.size();
      } else {
        out.push_back(part[i++]);
      }
    }
    out += quote;
  }
  return out;
}

}  // namespace qv::driver
