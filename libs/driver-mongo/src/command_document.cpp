// The console text is read by the program's strict JSON layer (which keeps
// member order and knows where it stopped), and the tree is then written
// into BSON, Extended JSON wrapper objects becoming their typed values.
#include "command_document.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "base64.h"
#include "qv/core/civil_days.h"
#include "qv/core/json.h"
#include "messages.h"

namespace qv::driver::mongo {

namespace {

// Objects and arrays nest at most this deep, the document itself counting.
constexpr std::uint32_t kMostLevels = 127;

AppError not_one_document(std::uint32_t line, std::uint32_t column) {
  return AppError::query(std::string(msg::kConsoleTakesCommandDocument) + std::to_string(line) + ", column " +
                             std::to_string(column) + ")",
                         std::nullopt, std::nullopt);
}

// A wrapper the reader cannot take (an "$oid" that is no object id, say).
struct Refused {};

bool valid_key(std::string_view key) { return key.find('\0') == std::string_view::npos; }

std::optional<std::int64_t> integer_text(std::string_view s) {
  std::int64_t v = 0;
  const char* b = s.data();
  const char* e = b + s.size();
  if (b == e) return std::nullopt;
  auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
  return v;
}

std::optional<double> double_text(std::string_view s) {
  if (s == "Infinity") return std::numeric_limits<double>::infinity();
  if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
  if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (s.empty()) return std::nullopt;
  std::string z(s);
  char* end = nullptr;
  errno = 0;
  double d = std::strtod(z.c_str(), &end);
  if (end != z.c_str() + z.size() || !std::isfinite(d)) return std::nullopt;
  // strtod also reads hexadecimal and "inf"; Extended JSON has neither.
  for (char c : z)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'))
      return std::nullopt;
  return d;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<bson_oid_t> oid_text(const Json& v) {
  if (!v.is_string() || v.as_string().size() != 24) return std::nullopt;
  bson_oid_t oid;
  const std::string& s = v.as_string();
  for (int i = 0; i < 12; ++i) {
    int hi = hex_digit(s[2 * i]);
    int lo = hex_digit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    oid.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return oid;
}

// "YYYY-MM-DDTHH:MM:SS[.fff...](Z|+HH:MM|-HH:MM|+HHMM|-HHMM)" as milliseconds.
std::optional<std::int64_t> iso_date(std::string_view s) {
  std::size_t p = 0;
  auto digits = [&](std::size_t n) -> std::optional<int> {
    if (p + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = s[p + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    p += n;
    return v;
  };
  auto lit = [&](char c) {
    if (p < s.size() && s[p] == c) {
      ++p;
      return true;
    }
    return false;
  };
  auto y = digits(4);
  if (!y || !lit('-')) return std::nullopt;
  auto mo = digits(2);
  if (!mo || !lit('-')) return std::nullopt;
  auto d = digits(2);
  if (!d || !lit('T')) return std::nullopt;
  auto h = digits(2);
  if (!h || !lit(':')) return std::nullopt;
  auto mi = digits(2);
  if (!mi || !lit(':')) return std::nullopt;
  auto se = digits(2);
  if (!se) return std::nullopt;
  std::int64_t millis = 0;
  if (lit('.')) {
    int n = 0;
    std::int64_t frac = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      if (n < 3) frac = frac * 10 + (s[p] - '0');
      ++n;
      ++p;
    }
    if (n == 0) return std::nullopt;
    for (int k = n; k < 3; ++k) frac *= 10;
    millis = frac;
  }
  std::int64_t offset_min = 0;
  if (lit('Z')) {
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    int sign = s[p] == '-' ? -1 : 1;
    ++p;
    auto oh = digits(2);
    if (!oh) return std::nullopt;
    lit(':');
    auto om = digits(2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset_min = sign * (*oh * 60 + *om);
  } else {
    return std::nullopt;
  }
  if (p != s.size()) return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  std::int64_t days = days_from_civil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d));
  if (civil_from_days(days).day != static_cast<unsigned>(*d)) return std::nullopt;  // 31 February
  std::int64_t secs = days * 86400 + *h * 3600 + *mi * 60 + *se - offset_min * 60;
  return secs * 1000 + millis;
}

std::optional<std::uint32_t> uint32_of(const Json& v) {
  if (!v.is_integer()) return std::nullopt;
  if (v.type() == Json::Type::Int && v.as_int() < 0) return std::nullopt;
  std::uint64_t u = v.as_uint();
  if (u > 0xffffffffu) return std::nullopt;
  return static_cast<std::uint32_t>(u);
}

// The 1 that $minKey and $maxKey carry, read as the other unsigned numbers
// are: a number past the signed range reads as unsigned, and asking that one
// for a signed value throws.
bool is_one(const Json& v) { return uint32_of(v) == 1u; }

bool append_value(bson_t* out, std::string_view key, const Json& v);

bool append_document(bson_t* out, const JsonObject& members) {
  for (const auto& [k, v] : members) {
    if (!valid_key(k)) return false;
    if (!append_value(out, k, v)) return false;
  }
  return true;
}

// The type keys of Extended JSON; an object whose first key is one of them
// is a typed value and must have that type's exact shape.
bool is_type_key(std::string_view k) {
  static constexpr std::string_view keys[] = {
      "$oid",    "$date",      "$numberInt",         "$numberLong", "$numberDouble", "$numberDecimal", "$binary",
      "$uuid",   "$timestamp", "$regularExpression", "$code",       "$scope",        "$symbol",        "$dbPointer",
      "$minKey", "$maxKey",    "$undefined"};
  for (auto t : keys)
    if (t == k) return true;
  return false;
}

// Appends the typed value of a wrapper object; false when the shape is not
// one Extended JSON allows.
bool append_typed(bson_t* out, std::string_view key, const JsonObject& o) {
  const std::string& k0 = o[0].first;
  const Json& v0 = o[0].second;
  const char* kp = key.data();
  int kl = static_cast<int>(key.size());
  auto member = [&](std::string_view name) -> const Json* {
    for (const auto& [k, v] : o)
      if (k == name) return &v;
    return nullptr;
  };
  if (k0 == "$code" || k0 == "$scope") {
    const Json* code = member("$code");
    const Json* scope = member("$scope");
    if (!code || !code->is_string()) return false;
    if (o.size() == 1) return bson_append_code(out, kp, kl, code->as_string().c_str());
    if (o.size() != 2 || !scope || !scope->is_object()) return false;
    bson_t s = BSON_INITIALIZER;
    bool ok = append_document(&s, scope->as_object()) &&
              bson_append_code_with_scope(out, kp, kl, code->as_string().c_str(), &s);
    bson_destroy(&s);
    return ok;
  }
  if (k0 == "$binary" && o.size() == 2 && o[1].first == "$type") {
    // The first version's form: {"$binary": base64, "$type": hex subtype}.
    if (!v0.is_string() || !o[1].second.is_string()) return false;
    auto bytes = base64_decode(v0.as_string());
    const std::string& t = o[1].second.as_string();
    if (!bytes || t.empty() || t.size() > 2) return false;
    int st = 0;
    for (char c : t) {
      int d = hex_digit(c);
      if (d < 0) return false;
      st = st * 16 + d;
    }
    return bson_append_binary(out, kp, kl, static_cast<bson_subtype_t>(st), bytes->data(),
                              static_cast<std::uint32_t>(bytes->size()));
  }
  if (o.size() != 1) return false;
  if (k0 == "$oid") {
    auto oid = oid_text(v0);
    return oid && bson_append_oid(out, kp, kl, &*oid);
  }
  if (k0 == "$symbol")
    return v0.is_string() && bson_append_symbol(out, kp, kl, v0.as_string().data(), int(v0.as_string().size()));
  if (k0 == "$numberInt") {
    if (!v0.is_string()) return false;
    auto n = integer_text(v0.as_string());
    if (!n || *n < INT32_MIN || *n > INT32_MAX) return false;
    return bson_append_int32(out, kp, kl, static_cast<std::int32_t>(*n));
  }
  if (k0 == "$numberLong") {
    if (!v0.is_string()) return false;
    auto n = integer_text(v0.as_string());
    return n && bson_append_int64(out, kp, kl, *n);
  }
  if (k0 == "$numberDouble") {
    if (!v0.is_string()) return false;
    auto d = double_text(v0.as_string());
    return d && bson_append_double(out, kp, kl, *d);
  }
  if (k0 == "$numberDecimal") {
    if (!v0.is_string()) return false;
    bson_decimal128_t dec;
    if (!bson_decimal128_from_string(v0.as_string().c_str(), &dec)) return false;
    return bson_append_decimal128(out, kp, kl, &dec);
  }
  if (k0 == "$binary") {
    if (!v0.is_object() || v0.as_object().size() != 2) return false;
    const Json* b64 = v0.find("base64");
    const Json* st = v0.find("subType");
    if (!b64 || !st || !b64->is_string() || !st->is_string()) return false;
    auto bytes = base64_decode(b64->as_string());
    const std::string& t = st->as_string();
    if (!bytes || t.empty() || t.size() > 2) return false;
    int sub = 0;
    for (char c : t) {
      int d = hex_digit(c);
      if (d < 0) return false;
      sub = sub * 16 + d;
    }
    return bson_append_binary(out, kp, kl, static_cast<bson_subtype_t>(sub), bytes->data(),
                              static_cast<std::uint32_t>(bytes->size()));
  }
  if (k0 == "$uuid") {
    if (!v0.is_string()) return false;
    const std::string& s = v0.as_string();
    if (s.size() != 36) return false;
    std::uint8_t bytes[16];
    int n = 0;
    for (std::size_t i = 0; i < s.size();) {
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        if (s[i] != '-') return false;
        ++i;
        continue;
      }
      int hi = hex_digit(s[i]);
      int lo = i + 1 < s.size() ? hex_digit(s[i + 1]) : -1;
      if (hi < 0 || lo < 0) return false;
      bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
      i += 2;
    }
    return n == 16 && bson_append_binary(out, kp, kl, BSON_SUBTYPE_UUID, bytes, 16);
  }
  if (k0 == "$timestamp") {
    if (!v0.is_object() || v0.as_object().size() != 2) return false;
    const Json* t = v0.find("t");
    const Json* i = v0.find("i");
    if (!t || !i) return false;
    auto tt = uint32_of(*t);
    auto ii = uint32_of(*i);
    return tt && ii && bson_append_timestamp(out, kp, kl, *tt, *ii);
  }
  if (k0 == "$regularExpression") {
    if (!v0.is_object() || v0.as_object().size() != 2) return false;
    const Json* p = v0.find("pattern");
    const Json* opts = v0.find("options");
    if (!p || !opts || !p->is_string() || !opts->is_string()) return false;
    if (p->as_string().find('\0') != std::string::npos || opts->as_string().find('\0') != std::string::npos)
      return false;
    return bson_append_regex(out, kp, kl, p->as_string().c_str(), opts->as_string().c_str());
  }
  if (k0 == "$dbPointer") {
    if (!v0.is_object() || v0.as_object().size() != 2) return false;
    const Json* ref = v0.find("$ref");
    const Json* id = v0.find("$id");
    if (!ref || !id || !ref->is_string() || !id->is_object() || id->as_object().size() != 1) return false;
    const Json* oidv = id->find("$oid");
    if (!oidv) return false;
    auto oid = oid_text(*oidv);
    if (!oid || ref->as_string().find('\0') != std::string::npos) return false;
    return bson_append_dbpointer(out, kp, kl, ref->as_string().c_str(), &*oid);
  }
  if (k0 == "$date") {
    if (v0.is_string()) {
      auto ms = iso_date(v0.as_string());
      return ms && bson_append_date_time(out, kp, kl, *ms);
    }
    if (v0.is_object() && v0.as_object().size() == 1 && v0.as_object()[0].first == "$numberLong") {
      const Json& n = v0.as_object()[0].second;
      if (!n.is_string()) return false;
      auto ms = integer_text(n.as_string());
      return ms && bson_append_date_time(out, kp, kl, *ms);
    }
    if (v0.type() == Json::Type::Int) return bson_append_date_time(out, kp, kl, v0.as_int());
    return false;
  }
  if (k0 == "$minKey") return is_one(v0) && bson_append_minkey(out, kp, kl);
  if (k0 == "$maxKey") return is_one(v0) && bson_append_maxkey(out, kp, kl);
  if (k0 == "$undefined") return v0.is_bool() && v0.as_bool() && bson_append_undefined(out, kp, kl);
  return false;
}

bool append_value(bson_t* out, std::string_view key, const Json& v) {
  const char* kp = key.data();
  int kl = static_cast<int>(key.size());
  switch (v.type()) {
    case Json::Type::Null: return bson_append_null(out, kp, kl);
    case Json::Type::Bool: return bson_append_bool(out, kp, kl, v.as_bool());
    case Json::Type::Int: {
      std::int64_t n = v.as_int();
      if (n >= INT32_MIN && n <= INT32_MAX) return bson_append_int32(out, kp, kl, static_cast<std::int32_t>(n));
      return bson_append_int64(out, kp, kl, n);
    }
    case Json::Type::Uint: return bson_append_double(out, kp, kl, static_cast<double>(v.as_uint()));
    case Json::Type::Double: return bson_append_double(out, kp, kl, v.as_double());
    case Json::Type::String:
      return bson_append_utf8(out, kp, kl, v.as_string().data(), static_cast<int>(v.as_string().size()));
    case Json::Type::Array: {
      bson_t child;
      if (!bson_append_array_begin(out, kp, kl, &child)) return false;
      std::uint32_t i = 0;
      bool ok = true;
      for (const Json& item : v.as_array()) {
        const char* ik = nullptr;
        char buf[16];
        std::size_t n = bson_uint32_to_string(i++, &ik, buf, sizeof buf);
        if (!append_value(&child, std::string_view(ik, n), item)) {
          ok = false;
          break;
        }
      }
      return bson_append_array_end(out, &child) && ok;
    }
    case Json::Type::Object: {
      const JsonObject& o = v.as_object();
      if (!o.empty() && is_type_key(o[0].first)) return append_typed(out, key, o);
      bson_t child;
      if (!bson_append_document_begin(out, kp, kl, &child)) return false;
      bool ok = append_document(&child, o);
      return bson_append_document_end(out, &child) && ok;
    }
  }
  return false;
}

// Line (from 1) and column (bytes from the line's start, the stopping byte
// included) of the byte at `offset`; at the end of the text, the length of
// the last line.
std::pair<std::uint32_t, std::uint32_t> place_of(std::string_view text, std::size_t offset, bool at_end) {
  if (offset > text.size()) offset = text.size();
  std::uint32_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  std::size_t column = offset - line_start + (at_end ? 0 : 1);
  return {line, static_cast<std::uint32_t>(column)};
}

}  // namespace

Result<BsonPtr, AppError> parse_command_document(std::string_view text) {
  JsonParseOptions opts;
  opts.max_depth = kMostLevels;
  auto parsed = parse_json(text, opts);
  if (!parsed) {
    const JsonParseError& e = parsed.error();
    if (e.failure == JsonFailure::EndOfInput) {
      auto [line, column] = place_of(text, text.size(), true);
      return err(not_one_document(line, column));
    }
    auto [line, column] = place_of(text, e.offset, false);
    return err(not_one_document(line, column));
  }
  const Json& doc = *parsed;
  // Read as a whole and only then found not to be a document: no place in
  // the text is wrong, so none is named.
  if (!doc.is_object() || (!doc.as_object().empty() && is_type_key(doc.as_object()[0].first)))
    return err(not_one_document(0, 0));
  BsonPtr out = new_bson();
  if (!append_document(out.get(), doc.as_object())) {
    // A wrapper of the wrong shape, or a key the document cannot hold: the
    // reader stood at the document's end when it found out.
    std::size_t end = text.find_last_not_of(" \t\r\n");
    auto [line, column] = place_of(text, end == std::string_view::npos ? 0 : end, false);
    return err(not_one_document(line, column));
  }
  return out;
}

}  // namespace qv::driver::mongo
