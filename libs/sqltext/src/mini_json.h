// A small strict JSON reader for the classifier's MongoDB documents and the
// filter terms. Members keep document order and duplicates.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::sqltext::detail {

struct JMember;

struct JValue {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool b = false;
  std::string s;  // string value, or a number's text
  std::vector<JValue> items;
  std::vector<JMember> members;

  // The first member of that key, or null.
  const JValue* find(std::string_view key) const;
};

struct JMember {
  std::string first;
  JValue second;
};

// Parses exactly one value; only JSON white space may follow it.
std::optional<JValue> parse_json(std::string_view text);

}  // namespace qv::sqltext::detail
