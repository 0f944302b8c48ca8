// The parameters a console statement asks for, in the language of its kind.
// The names are read with core's scanner (":name", "{{ name }}", past quoted
// text, comments and casts); the kind decides where that scanner is not
// asked at all:
// - a kind without a SQL grammar (Redis, MongoDB: `dialect_for` answers
//   none) has no parameters: a colon or double braces there are the
//   command's own text ("HGETALL user:1");
// - PostgreSQL: the data lines after COPY ... FROM STDIN are data;
// - Cassandra: inside a collection or user-type literal, a colon right after
//   a key or field name ("{'k':1}", "{zip:12345}") is the literal's own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qv/sqltext/kinds.h"

namespace qv::sqltext {

struct ParameterSite {
  std::size_t start = 0;  // the parameter as written, byte offsets, end exclusive
  std::size_t end = 0;
  std::string name;
  bool operator==(const ParameterSite&) const = default;
};

// Every parameter as written, in text order.
std::vector<ParameterSite> parameter_sites(Kind kind, std::string_view statement);
// Each name once, in the order of its first appearance.
std::vector<std::string> parameter_names(Kind kind, std::string_view statement);

}  // namespace qv::sqltext
