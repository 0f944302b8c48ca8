// One reply of a Redis server in version 3 of its protocol, as a plain tree
// of values. Containers nest as deep as the server sends them; destroying a
// deep tree walks it without recursion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::resp3 {

enum class Kind : std::uint8_t {
  Null,
  Integer,
  Bulk,    // a byte string
  Simple,  // a simple string line
  Ok,      // the simple string "OK", kept apart because so many commands answer it
  Array,
  Map,        // items hold key, value, key, value, ...
  Attribute,  // items hold the attached pairs as a map does; inner holds the value
  Set,
  Double,
  Boolean,
  Verbatim,   // format holds the three-letter format, text the text
  BigNumber,  // text holds the digits, with a leading minus sign when negative
  Push,       // text holds the push's kind, items the rest of its list
  Error,      // text holds the code, detail the rest; has_detail tells "" from none
};

struct Value {
  Kind kind = Kind::Null;
  std::int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  bool has_detail = false;
  std::string text;
  std::string format;
  std::string detail;
  std::vector<Value> items;
  std::vector<Value> inner;  // Attribute: exactly one value

  Value() = default;
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value();

  static Value null() { return Value(); }
  static Value of_integer(std::int64_t v);
  static Value of_bulk(std::string bytes);
  static Value of_simple(std::string text);
  static Value ok();
  static Value of_double(double v);
  static Value of_boolean(bool v);
  static Value of_error(std::string code, std::string detail, bool has_detail = true);
  static Value of_verbatim(std::string format, std::string text);
  static Value of_big_number(std::string digits);
  // Array, Set, Map (items in pairs), Push (kind in text).
  static Value of_list(Kind kind, std::vector<Value> items, std::string text = {});
  static Value of_attribute(std::vector<Value> pairs, Value value);

  bool is_string() const {
    return kind == Kind::Bulk || kind == Kind::Simple || kind == Kind::Ok || kind == Kind::Verbatim;
  }
  // The text of a string-like value ("OK" for the status), else none.
  const std::string* string_text() const;
  // The error's display text: code, a blank and detail (the code alone
  // without detail), as the server wrote its line.
  std::string error_text() const;

  friend bool operator==(const Value& a, const Value& b);
};

// "null", "integer", ... : for messages about replies of an unexpected kind.
std::string_view kind_name(Kind kind);

}  // namespace qv::resp3
