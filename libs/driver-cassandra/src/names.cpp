// CQL names and string literals as the driver writes them into its own
// statements: identifiers always in double quotes, texts in single quotes.
#include "qv/driver-cassandra/cassandra.h"

namespace qv::driver::cassandra {

std::string cql_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out + "'";
}

std::string quoted_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  return out + "\"";
}

std::string cql_qualified_name(std::string_view keyspace, std::string_view name) {
  return quoted_identifier(keyspace) + "." + quoted_identifier(name);
}

}  // namespace qv::driver::cassandra
