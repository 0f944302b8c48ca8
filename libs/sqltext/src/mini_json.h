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

struct JValue {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool b = false;
  std::string s;  // string value, or a number's text
  std::vector<JValue> items;
  std::vector<std::pair<std::string, JValue>> members;

  const JValue* find(std::string_view key) const {
    for (const auto& m : members)
      if (m.first == key) return &m.second;
    return nullptr;
  }
};

// Parses exactly one value; only JSON white space may follow it.
std::optional<JValue> parse_json(std::string_view text);

}  // namespace qv::sqltext::detail
