// The program's one JSON layer: a document tree that keeps member order and
// duplicate keys, a strict parser that reports where it failed, a compact
// writer for the wire and a pretty writer for files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/result.h"

namespace qv {

class Json;
using JsonArray = std::vector<Json>;
// Members in document order; a key may appear more than once.
using JsonObject = std::vector<std::pair<std::string, Json>>;

class Json {
 public:
  enum class Type : std::uint8_t { Null, Bool, Int, Uint, Double, String, Array, Object };

  Json() = default;  // null
  Json(std::nullptr_t) {}
  Json(bool b) : type_(Type::Bool), b_(b) {}
  Json(int v) : type_(Type::Int), i_(v) {}
  Json(long v) : type_(Type::Int), i_(v) {}
  Json(long long v) : type_(Type::Int), i_(v) {}
  Json(unsigned v) : type_(Type::Uint), u_(v) {}
  Json(unsigned long v) : type_(Type::Uint), u_(v) {}
  Json(unsigned long long v) : type_(Type::Uint), u_(v) {}
  Json(double d) : type_(Type::Double), d_(d) {}
  Json(const char* s) : type_(Type::String), s_(s) {}
  Json(std::string_view s) : type_(Type::String), s_(s) {}
  Json(std::string s) : type_(Type::String), s_(std::move(s)) {}
  Json(JsonArray a) : type_(Type::Array), a_(std::move(a)) {}
  Json(JsonObject o) : type_(Type::Object), o_(std::move(o)) {}

  static Json array() { return Json(JsonArray{}); }
  static Json object() { return Json(JsonObject{}); }

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::Null; }
  bool is_bool() const { return type_ == Type::Bool; }
  bool is_number() const { return type_ == Type::Int || type_ == Type::Uint || type_ == Type::Double; }
  bool is_integer() const { return type_ == Type::Int || type_ == Type::Uint; }
  bool is_string() const { return type_ == Type::String; }
  bool is_array() const { return type_ == Type::Array; }
  bool is_object() const { return type_ == Type::Object; }

  // Accessors; calling one of the wrong type is a bug (throws std::logic_error).
  bool as_bool() const;
  std::int64_t as_int() const;    // Int, or Uint that fits
  std::uint64_t as_uint() const;  // Uint, or non-negative Int
  double as_double() const;       // any number
  const std::string& as_string() const;
  std::string& as_string();
  const JsonArray& as_array() const;
  JsonArray& as_array();
  const JsonObject& as_object() const;
  JsonObject& as_object();

  // Object helpers. find() answers the first member of that key, or nullptr
  // (also when this is not an object).
  const Json* find(std::string_view key) const;
  Json* find(std::string_view key);
  // Appends a member (objects only; a null value becomes an object first).
  Json& push(std::string key, Json value);
  // Sets the first member of that key, or appends it.
  Json& set(std::string_view key, Json value);
  // Array helper (a null value becomes an array first).
  Json& push_back(Json value);

  // Structural equality: same types, same values, members in the same order.
  // Int 1 and Uint 1 are equal; numbers of different kinds compare by value.
  friend bool operator==(const Json& a, const Json& b);

 private:
  Type type_ = Type::Null;
  bool b_ = false;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double d_ = 0;
  std::string s_;
  JsonArray a_;
  JsonObject o_;
};

// Why a text did not parse.
enum class JsonFailure : std::uint8_t {
  EndOfInput,  // the text stopped inside a value
  Syntax,      // a byte that cannot stand where it stands (also trailing data)
  Depth,       // nesting deeper than the limit
  Number,      // a number outside the range of a double
};

struct JsonParseError {
  JsonFailure failure = JsonFailure::Syntax;
  // 1-based line and column of the byte where parsing stopped (columns count bytes).
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  std::size_t offset = 0;  // byte offset of that place
  std::string message;     // e.g. "unexpected end of input at line 1 column 1"
};

struct JsonParseOptions {
  // Deepest nesting of arrays and objects accepted. 128 for files.
  std::uint32_t max_depth = 128;
};

// Parses one JSON text (RFC 8259, strict). Invalid UTF-8 inside strings is
// repaired to U+FFFD. Numbers: integers that fit 64 bits stay integers;
// others are read as the correctly rounded double of their text.
Result<Json, JsonParseError> parse_json(std::string_view text, JsonParseOptions opts = {});

// "end of input", "syntax", "depth", "number".
std::string_view failure_name(JsonFailure f);

// Writes the compact wire form: no blanks, members in order, doubles in
// shortest round-trip form ("2.5", "1e+25"), non-finite doubles as null,
// invalid UTF-8 repaired to U+FFFD.
std::string write_json(const Json& v);
void write_json(const Json& v, std::string& out);

// Puts the members of every object, at every depth, in ascending byte order
// of their names; a name given twice keeps the order it had.
void sort_json_members(Json& v);
// write_json of the value with its members so sorted.
std::string write_sorted_json(Json v);

// Whether the text is exactly what write_json writes for the document it
// reads to, with the members of every object in strictly ascending byte
// order of their names, and no deeper than max_depth: then reading it and
// writing it again (sorted) gives it back unchanged. False is no verdict on
// the text's validity; the reader decides that. One pass, nothing built.
bool is_written_form(std::string_view text, std::uint32_t max_depth);

// Writes the file form: two-space indent, "key": value, {} and [] when empty,
// a final newline.
std::string write_json_pretty(const Json& v);

// Appends s as a JSON string literal (with quotes), repairing invalid UTF-8.
void write_json_string(std::string_view s, std::string& out);
// What one byte takes inside a JSON string as write_json_string writes it:
// a quote, a backslash and the short escapes two, any other control byte
// six (\u00XX), the rest one (a byte of valid UTF-8 too; an invalid run is
// written as U+FFFD, which json_string_size counts).
constexpr std::size_t json_byte_size(unsigned char c) noexcept {
  switch (c) {
    case '"':
    case '\\':
    case '\n':
    case '\r':
    case '\t':
    case '\b':
    case '\f': return 2;
    default: return c < 0x20 ? 6 : 1;
  }
}
// The bytes write_json_string appends for s, quotes included, without
// writing them: a control byte counts six, a quote or a backslash two, an
// invalid UTF-8 run the three of U+FFFD.
std::size_t json_string_size(std::string_view s) noexcept;
// (copy_plain_json_text, the check and copy of a text JSON takes as it is,
// is in qv/core/json_plain.h.)

// Appends a double as JSON (shortest round trip; null when not finite).
void write_json_double(double d, std::string& out);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view s);

// Whether the bytes are valid UTF-8 as they stand.
bool is_valid_utf8(std::string_view bytes);

// Appends s as a JSON string literal escaped as write_json_string escapes,
// but with bytes that are not UTF-8 written as they stand rather than as
// U+FFFD: for a text that must come back byte for byte as it was read.
void write_json_string_verbatim(std::string_view s, std::string& out);

}  // namespace qv
