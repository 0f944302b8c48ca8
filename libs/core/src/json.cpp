// The JSON document tree, parser and writers.
#include "qv/core/json.h"
#include "qv/core/json_secret.h"
#include "qv/core/wipe.h"
#include "qv/core/json_plain.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace qv {

namespace {

[[noreturn]] void wrong_type(const char* what) { throw std::logic_error(std::string("json value is not ") + what); }

}  // namespace

bool Json::as_bool() const {
  if (type_ != Type::Bool) wrong_type("a boolean");
  return b_;
}

std::int64_t Json::as_int() const {
  if (type_ == Type::Int) return i_;
  if (type_ == Type::Uint && u_ <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u_);
  wrong_type("a signed integer");
}

std::uint64_t Json::as_uint() const {
  if (type_ == Type::Uint) return u_;
  if (type_ == Type::Int && i_ >= 0) return static_cast<std::uint64_t>(i_);
  wrong_type("an unsigned integer");
}

double Json::as_double() const {
  switch (type_) {
    case Type::Int: return static_cast<double>(i_);
    case Type::Uint: return static_cast<double>(u_);
    case Type::Double: return d_;
    default: wrong_type("a number");
  }
}

const std::string& Json::as_string() const {
  if (type_ != Type::String) wrong_type("a string");
  return s_;
}
std::string& Json::as_string() {
  if (type_ != Type::String) wrong_type("a string");
  return s_;
}
const JsonArray& Json::as_array() const {
  if (type_ != Type::Array) wrong_type("an array");
  return a_;
}
JsonArray& Json::as_array() {
  if (type_ != Type::Array) wrong_type("an array");
  return a_;
}
const JsonObject& Json::as_object() const {
  if (type_ != Type::Object) wrong_type("an object");
  return o_;
}
JsonObject& Json::as_object() {
  if (type_ != Type::Object) wrong_type("an object");
  return o_;
}

const Json* Json::find(std::string_view key) const {
  if (type_ != Type::Object) return nullptr;
  for (const auto& [k, v] : o_)
    if (k == key) return &v;
  return nullptr;
}

Json* Json::find(std::string_view key) {
  if (type_ != Type::Object) return nullptr;
  for (auto& [k, v] : o_)
    if (k == key) return &v;
  return nullptr;
}

Json& Json::push(std::string key, Json value) {
  if (type_ == Type::Null) type_ = Type::Object;
  if (type_ != Type::Object) wrong_type("an object");
  o_.emplace_back(std::move(key), std::move(value));
  return *this;
}

Json& Json::set(std::string_view key, Json value) {
  if (Json* m = find(key)) {
    *m = std::move(value);
    return *this;
  }
  return push(std::string(key), std::move(value));
}

Json& Json::push_back(Json value) {
  if (type_ == Type::Null) type_ = Type::Array;
  if (type_ != Type::Array) wrong_type("an array");
  a_.push_back(std::move(value));
  return *this;
}

bool operator==(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.type_ == Json::Type::Double || b.type_ == Json::Type::Double) return a.as_double() == b.as_double();
    if (a.type_ == b.type_) return a.type_ == Json::Type::Int ? a.i_ == b.i_ : a.u_ == b.u_;
    // One signed, one unsigned: equal only when both are the same non-negative value.
    const Json& s = a.type_ == Json::Type::Int ? a : b;
    const Json& u = a.type_ == Json::Type::Int ? b : a;
    return s.i_ >= 0 && static_cast<std::uint64_t>(s.i_) == u.u_;
  }
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case Json::Type::Null: return true;
    case Json::Type::Bool: return a.b_ == b.b_;
    case Json::Type::String: return a.s_ == b.s_;
    case Json::Type::Array: return a.a_ == b.a_;
    case Json::Type::Object: return a.o_ == b.o_;
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// UTF-8 repair

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
std::size_t valid_sequence(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t min;
  std::uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    min = 0x80;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    min = 0x800;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    min = 0x10000;
    cp = c & 0x07;
  } else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Length of the maximal invalid prefix to replace by one U+FFFD (at least 1),
// following the "maximal subpart" practice so that repair is stable.
std::size_t invalid_run(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  if ((c & 0xE0) == 0xC0 && c >= 0xC2) n = 2;
  else if ((c & 0xF0) == 0xE0) n = 3;
  else if ((c & 0xF8) == 0xF0 && c <= 0xF4) n = 4;
  else return 1;
  std::size_t k = 1;
  while (k < n && i + k < s.size()) {
    auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) break;
    if (k == 1) {
      if (c == 0xE0 && d < 0xA0) break;
      if (c == 0xED && d > 0x9F) break;
      if (c == 0xF0 && d < 0x90) break;
      if (c == 0xF4 && d > 0x8F) break;
    }
    ++k;
  }
  return k;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Most texts are mostly ASCII: skip it a word at a time.
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = valid_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string repair_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = valid_sequence(s, i);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += invalid_run(s, i);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Writers

namespace {
// The end of the run of bytes from `i` on that stand for themselves in a
// JSON string.
std::size_t plain_run_end(std::string_view s, std::size_t i) noexcept {
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (detail::word_needs_care(w)) break;
    i += 8;
  }
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
    ++i;
  }
  return i;
}
}  // namespace

void write_json_string(std::string_view s, std::string& out) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // A run of bytes that stand for themselves goes out in one append.
    const std::size_t plain = plain_run_end(s, i);
    if (plain > i) {
      out.append(s.data() + i, plain - i);
      i = plain;
      if (i == s.size()) break;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t n = valid_sequence(s, i);
      if (n) {
        out.append(s.substr(i, n));
        i += n;
      } else {
        out.append("\xEF\xBF\xBD");
        i += invalid_run(s, i);
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

std::size_t json_string_size(std::string_view s) noexcept {
  std::size_t n = 2;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t plain = plain_run_end(s, i);
    n += plain - i;
    i = plain;
    if (i == s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      if (std::size_t k = valid_sequence(s, i)) {
        n += k;
        i += k;
      } else {
        n += 3;
        i += invalid_run(s, i);
      }
      continue;
    }
    n += json_byte_size(c);
    ++i;
  }
  return n;
}

void write_json_double(double d, std::string& out) {
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  // The shortest digits that read back as d, laid out the common way:
  // fixed notation for decimal exponents from -5 to 16, scientific outside.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
  if (t[0] == '-') {
    out.push_back('-');
    t.remove_prefix(1);
  }
  std::size_t e = t.find('e');
  std::string digits;
  for (char c : t.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  std::from_chars(t.data() + e + 1 + (t[e + 1] == '+' ? 1 : 0), t.data() + t.size(), exp10);
  if (digits == "0") {
    out.append("0.0");
    return;
  }
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out.append(digits);
    out.append(static_cast<std::size_t>(k), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.append(std::to_string(kk - 1));
  }
}

namespace {

void write_compact(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::Type::Null: out.append("null"); break;
    case Json::Type::Bool: out.append(v.as_bool() ? "true" : "false"); break;
    case Json::Type::Int: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, r.ptr);
      break;
    }
    case Json::Type::Uint: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_uint());
      out.append(buf, r.ptr);
      break;
    }
    case Json::Type::Double: write_json_double(v.as_double(), out); break;
    case Json::Type::String: write_json_string(v.as_string(), out); break;
    case Json::Type::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_compact(e, out);
      }
      out.push_back(']');
      break;
    }
    case Json::Type::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_json_string(k, out);
        out.push_back(':');
        write_compact(e, out);
      }
      out.push_back('}');
      break;
    }
  }
}

void write_pretty(const Json& v, std::string& out, int indent) {
  auto pad = [&](int n) { out.append(static_cast<std::size_t>(n) * 2, ' '); };
  switch (v.type()) {
    case Json::Type::Array: {
      const auto& a = v.as_array();
      if (a.empty()) {
        out.append("[]");
        return;
      }
      out.append("[\n");
      for (std::size_t i = 0; i < a.size(); ++i) {
        pad(indent + 1);
        write_pretty(a[i], out, indent + 1);
        if (i + 1 < a.size()) out.push_back(',');
        out.push_back('\n');
      }
      pad(indent);
      out.push_back(']');
      return;
    }
    case Json::Type::Object: {
      const auto& o = v.as_object();
      if (o.empty()) {
        out.append("{}");
        return;
      }
      out.append("{\n");
      for (std::size_t i = 0; i < o.size(); ++i) {
        pad(indent + 1);
        write_json_string(o[i].first, out);
        out.append(": ");
        write_pretty(o[i].second, out, indent + 1);
        if (i + 1 < o.size()) out.push_back(',');
        out.push_back('\n');
      }
      pad(indent);
      out.push_back('}');
      return;
    }
    default: write_compact(v, out);
  }
}

}  // namespace

std::string write_json(const Json& v) {
  std::string out;
  write_compact(v, out);
  return out;
}

void write_json(const Json& v, std::string& out) { write_compact(v, out); }

void wipe_json(Json& v) noexcept {
  switch (v.type()) {
    case Json::Type::String: wipe_string(v.as_string()); break;
    case Json::Type::Array:
      for (auto& e : v.as_array()) wipe_json(e);
      break;
    case Json::Type::Object:
      for (auto& [k, e] : v.as_object()) {
        wipe_string(k);
        wipe_json(e);
      }
      break;
    default: break;
  }
}

void sort_json_members(Json& v) {
  if (v.is_object()) {
    auto& o = v.as_object();
    std::stable_sort(o.begin(), o.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [k, m] : o) sort_json_members(m);
  } else if (v.is_array()) {
    for (auto& m : v.as_array()) sort_json_members(m);
  }
}

std::string write_sorted_json(Json v) {
  sort_json_members(v);
  std::string out;
  write_compact(v, out);
  return out;
}

namespace {

// Walks a text the way write_compact lays one out, refusing at the first
// byte the writer would not have put there.
class WrittenFormCheck {
 public:
  WrittenFormCheck(std::string_view t, std::uint32_t max_depth) : t_(t), max_depth_(max_depth) {}

  bool run() { return value(0) && i_ == t_.size(); }

 private:
  bool value(std::uint32_t depth) {
    if (i_ >= t_.size()) return false;
    switch (t_[i_]) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': return string(nullptr);
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }

  bool object(std::uint32_t depth) {
    if (depth > max_depth_) return false;
    ++i_;
    if (at('}')) return ++i_, true;
    std::string_view previous;
    for (bool first = true;; first = false) {
      std::string_view name;
      if (!at('"') || !string(&name)) return false;
      // Strictly ascending: a repeated name would be written once.
      if (!first && !(previous < name)) return false;
      previous = name;
      if (!at(':')) return false;
      ++i_;
      if (!value(depth)) return false;
      if (at('}')) return ++i_, true;
      if (!at(',')) return false;
      ++i_;
    }
  }

  bool array(std::uint32_t depth) {
    if (depth > max_depth_) return false;
    ++i_;
    if (at(']')) return ++i_, true;
    for (;;) {
      if (!value(depth)) return false;
      if (at(']')) return ++i_, true;
      if (!at(',')) return false;
      ++i_;
    }
  }

  // A name (`plain` given) must have no escape at all, so that its bytes are
  // the ones compared.
  bool string(std::string_view* plain) {
    const std::size_t start = ++i_;
    for (;;) {
      while (i_ + 8 <= t_.size()) {
        std::uint64_t w;
        std::memcpy(&w, t_.data() + i_, 8);
        if (detail::word_needs_care(w)) break;
        i_ += 8;
      }
      if (i_ >= t_.size()) return false;
      const auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        if (plain) *plain = t_.substr(start, i_ - start);
        ++i_;
        return true;
      }
      if (c >= 0x80) {
        const std::size_t n = valid_sequence(t_, i_);
        if (n == 0) return false;
        i_ += n;
      } else if (c == '\\') {
        if (plain || !escape()) return false;
      } else if (c < 0x20) {
        return false;
      } else {
        ++i_;
      }
    }
  }

  // Only the escapes write_json_string makes: the short forms, and \u00xx in
  // lower-case hex for the other characters below a space.
  bool escape() {
    if (i_ + 1 >= t_.size()) return false;
    const char e = t_[i_ + 1];
    if (e == '"' || e == '\\' || e == 'n' || e == 'r' || e == 't' || e == 'b' || e == 'f') {
      i_ += 2;
      return true;
    }
    if (e != 'u' || i_ + 6 > t_.size() || t_[i_ + 2] != '0' || t_[i_ + 3] != '0') return false;
    const auto hex = [](char h) { return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1; };
    const int hi = hex(t_[i_ + 4]);
    const int lo = hex(t_[i_ + 5]);
    if (hi < 0 || hi > 1 || lo < 0) return false;
    const int c = hi * 16 + lo;
    if (c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f') return false;
    i_ += 6;
    return true;
  }

  // Whole numbers only, as to_chars writes a 64-bit integer; a fraction or
  // an exponent is left to the reader and the double writer.
  bool number() {
    const bool negative = at('-');
    if (negative) ++i_;
    const std::size_t digits = i_;
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    const std::string_view d = t_.substr(digits, i_ - digits);
    if (d.empty() || (d[0] == '0' && (d.size() > 1 || negative))) return false;
    if (i_ < t_.size() && (t_[i_] == '.' || t_[i_] == 'e' || t_[i_] == 'E')) return false;
    const std::string_view most = negative ? "9223372036854775808" : "18446744073709551615";
    return d.size() < most.size() || (d.size() == most.size() && d <= most);
  }

  bool word(std::string_view w) {
    if (t_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  bool at(char c) const { return i_ < t_.size() && t_[i_] == c; }

  std::string_view t_;
  std::uint32_t max_depth_;
  std::size_t i_ = 0;
};

}  // namespace

bool is_written_form(std::string_view text, std::uint32_t max_depth) { return WrittenFormCheck(text, max_depth).run(); }

std::string write_json_pretty(const Json& v) {
  std::string out;
  write_pretty(v, out, 0);
  out.push_back('\n');
  return out;
}

// ---------------------------------------------------------------------------
// Parser

namespace {

struct TreeHandler {
  constexpr static std::size_t max_object_size = std::size_t(-1);
  constexpr static std::size_t max_array_size = std::size_t(-1);
  constexpr static std::size_t max_key_size = std::size_t(-1);
  constexpr static std::size_t max_string_size = std::size_t(-1);

  // A secret reading assembles every string in one buffer that never grows
  // (no text of the document is longer than the document) and overwrites
  // it, and what is left of a document it did not finish, at the end.
  TreeHandler(bool secret, std::size_t input_size) : secret(secret) {
    if (secret) text.reserve(input_size);
  }
  ~TreeHandler() {
    if (!secret) return;
    wipe_string(text);
    for (auto& k : keys) wipe_string(k);
    for (auto& j : stack) wipe_json(j);
    wipe_json(root);
  }
  TreeHandler(const TreeHandler&) = delete;
  TreeHandler& operator=(const TreeHandler&) = delete;

  // A string or key of the document, repaired. A secret reading gives each
  // a heap buffer of its own: a text short enough to be kept inside the
  // string object would leave a copy in every object it was moved out of.
  std::string own(std::string_view s) const {
    if (!secret) return repair_utf8(s);
    static const std::size_t heap_at_least = std::string().capacity() + 1;
    std::string out;
    if (is_valid_utf8(s)) {
      out.reserve(std::max(s.size(), heap_at_least));
      out.assign(s);
    } else {
      std::string fixed = repair_utf8(s);
      out.reserve(std::max(fixed.size(), heap_at_least));
      out.assign(fixed);
      wipe_string(fixed);
    }
    return out;
  }

  bool secret = false;
  // Open containers; the root is the bottom frame.
  std::vector<Json> stack;
  std::vector<std::string> keys;  // pending key per open object
  std::string text;               // string or key being assembled
  std::string number;             // number text being assembled
  bool number_failed = false;
  Json root;
  bool done = false;

  void put(Json v) {
    if (stack.empty()) {
      root = std::move(v);
      done = true;
      return;
    }
    Json& top = stack.back();
    if (top.is_array()) {
      top.as_array().push_back(std::move(v));
    } else {
      top.as_object().emplace_back(std::move(keys.back()), std::move(v));
    }
  }

  using ec_t = boost::system::error_code;
  bool on_document_begin(ec_t&) { return true; }
  bool on_document_end(ec_t&) { return true; }
  bool on_array_begin(ec_t&) {
    stack.push_back(Json::array());
    return true;
  }
  bool on_array_end(std::size_t, ec_t&) {
    Json v = std::move(stack.back());
    stack.pop_back();
    put(std::move(v));
    return true;
  }
  bool on_object_begin(ec_t&) {
    stack.push_back(Json::object());
    keys.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t, ec_t&) {
    Json v = std::move(stack.back());
    stack.pop_back();
    keys.pop_back();
    put(std::move(v));
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, ec_t&) {
    text.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, ec_t&) {
    text.append(s.data(), s.size());
    put(Json(own(text)));
    text.clear();
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, ec_t&) {
    text.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, ec_t&) {
    text.append(s.data(), s.size());
    keys.back() = own(text);
    text.clear();
    return true;
  }
  bool on_number_part(boost::json::string_view s, ec_t&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t v, boost::json::string_view, ec_t&) {
    number.clear();
    put(Json(static_cast<long long>(v)));
    return true;
  }
  bool on_uint64(std::uint64_t v, boost::json::string_view, ec_t&) {
    number.clear();
    put(Json(static_cast<unsigned long long>(v)));
    return true;
  }
  bool on_double(double, boost::json::string_view s, ec_t& ec) {
    // Boost.JSON's own conversion is not always correctly rounded: read the
    // number's text again.
    number.append(s.data(), s.size());
    double d = 0;
    auto r = std::from_chars(number.data(), number.data() + number.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
      d = std::strtod(number.c_str(), nullptr);
      if (std::isinf(d)) {
        number_failed = true;
        ec = boost::json::error::exponent_overflow;
        return false;
      }
    }
    number.clear();
    put(Json(d));
    return true;
  }
  bool on_bool(bool b, ec_t&) {
    put(Json(b));
    return true;
  }
  bool on_null(ec_t&) {
    put(Json());
    return true;
  }
  bool on_comment_part(boost::json::string_view, ec_t&) { return true; }
  bool on_comment(boost::json::string_view, ec_t&) { return true; }
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at s[i] (the backslash), or -1.
int escaped_unit(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    int h = hex_value(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Browsers write half of a surrogate pair as a lone "\ud800" escape (the
// JSON text of a cut string), which the parser refuses. Each lone half is
// rewritten to "\ufffd" -- the same length, so failure places stay true --
// the way invalid UTF-8 reads as U+FFFD. Answers nullopt when nothing changes.
std::optional<std::string> replace_lone_surrogates(std::string_view s) {
  std::optional<std::string> out;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    int u = escaped_unit(s, i);
    if (u < 0) {
      ++i;  // a two-character escape; its second character is not a quote or backslash
      continue;
    }
    bool lone = false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      int next = escaped_unit(s, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;  // the pair stays as written
        continue;
      }
      lone = true;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      lone = true;
    }
    if (lone) {
      if (!out) out.emplace(s);
      out->replace(i, 6, "\\ufffd");
    }
    i += 5;
  }
  return out;
}

}  // namespace

std::string_view failure_name(JsonFailure f) {
  switch (f) {
    case JsonFailure::EndOfInput: return "end of input";
    case JsonFailure::Syntax: return "syntax";
    case JsonFailure::Depth: return "depth";
    case JsonFailure::Number: return "number";
  }
  return "syntax";
}

namespace {

Result<Json, JsonParseError> parse_tree(std::string_view text, JsonParseOptions opts, bool secret) {
  std::optional<std::string> mended;
  struct WipeMended {
    std::optional<std::string>& text;
    bool secret;
    ~WipeMended() {
      if (secret && text) wipe_string(*text);
    }
  } wipe_mended{mended, secret};
  if (text.find("\\u") != std::string_view::npos) mended = replace_lone_surrogates(text);
  if (mended) text = *mended;
  boost::json::parse_options po;
  po.max_depth = opts.max_depth;
  po.allow_invalid_utf8 = true;
  po.allow_comments = false;
  po.allow_trailing_commas = false;
  boost::json::basic_parser<TreeHandler> p(po, secret, text.size());
  boost::system::error_code ec;
  std::size_t n = p.write_some(false, text.data(), text.size(), ec);
  if (!ec) {
    // One document only: what follows it may be blank space alone.
    while (n < text.size() && (text[n] == ' ' || text[n] == '\t' || text[n] == '\n' || text[n] == '\r')) ++n;
    if (n == text.size()) return std::move(p.handler().root);
    ec = boost::json::error::extra_data;
  }

  JsonParseError e;
  if (ec == boost::json::error::incomplete) {
    e.failure = JsonFailure::EndOfInput;
    n = text.size();
  } else if (ec == boost::json::error::too_deep) {
    e.failure = JsonFailure::Depth;
  } else if (p.handler().number_failed || ec == boost::json::error::exponent_overflow) {
    e.failure = JsonFailure::Number;
  } else {
    e.failure = JsonFailure::Syntax;
  }
  if (n > text.size()) n = text.size();
  e.offset = n;
  std::uint32_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  e.line = line;
  // The column is that of the byte where reading stopped: the offending byte
  // itself, or at the end of input the last byte read.
  if (e.failure == JsonFailure::EndOfInput) e.column = static_cast<std::uint32_t>(n - line_start);
  else e.column = static_cast<std::uint32_t>(n - line_start + 1);
  const char* what = "syntax error";
  switch (e.failure) {
    case JsonFailure::EndOfInput: what = "unexpected end of input"; break;
    case JsonFailure::Depth: what = "nesting too deep"; break;
    case JsonFailure::Number: what = "number out of range"; break;
    case JsonFailure::Syntax: what = "syntax error"; break;
  }
  e.message = std::string(what) + " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
  return err(std::move(e));
}

}  // namespace

Result<Json, JsonParseError> parse_json(std::string_view text, JsonParseOptions opts) {
  return parse_tree(text, opts, false);
}

Result<Json, JsonParseError> parse_secret_json(std::string_view text, JsonParseOptions opts) {
  return parse_tree(text, opts, true);
}

}  // namespace qv
