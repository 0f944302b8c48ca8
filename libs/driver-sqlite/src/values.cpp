// Cell texts and value classes: the grid's text of every SQLite value.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <cstring>

#include "qv/driver-sqlite/sqlite.h"
#include "qv/driver/sql_names.h"
#include "qv/driver/hex_text.h"
#include "qv/core/ascii_case.h"

namespace qv::driver::sqlite {

namespace {
std::string upper_ascii(std::string_view s) { return qv::text::ascii_upper(s); }
bool contains(const std::string& s, std::string_view needle) { return s.find(needle) != std::string::npos; }
}  // namespace

ValueClass value_class_of_declared_type(std::optional<std::string_view> declared) {
  if (!declared) return ValueClass::Other;
  std::string t = upper_ascii(*declared);
  if (contains(t, "INT")) return ValueClass::Number;
  if (contains(t, "CHAR") || contains(t, "CLOB")) return ValueClass::Text;
  if (contains(t, "TEXT")) return ValueClass::Text;
  // A column made as another kind declares it (bytea, varbinary) holds bytes too.
  if (contains(t, "BLOB") || contains(t, "BYTEA") || contains(t, "BINARY")) return ValueClass::Binary;
  if (contains(t, "DATE") || contains(t, "TIME")) return ValueClass::Temporal;
  return ValueClass::Number;
}

std::string real_text(double value) {
  if (!std::isfinite(value)) return value != value ? "NaN" : value < 0 ? "-inf" : "inf";
  // The shortest digits that read back to the value, and their exponent.
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string s(buf, sci.ptr);
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.erase(0, 1);
  auto e = s.find('e');
  std::string mantissa = s.substr(0, e);
  int exponent = std::stoi(s.substr(e + 1));
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // Written out without an exponent.
  std::string fixed;
  int n = static_cast<int>(digits.size());
  if (exponent >= n - 1) {
    fixed = digits + std::string(static_cast<std::size_t>(exponent - (n - 1)), '0');
  } else if (exponent >= 0) {
    fixed = digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
            digits.substr(static_cast<std::size_t>(exponent + 1));
  } else {
    fixed = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  if (negative) fixed.insert(0, "-");
  if (fixed.size() > 24) {
    std::string out = negative ? "-" : "";
    out += mantissa + "e" + std::to_string(exponent);
    return out;
  }
  if (fixed.find('.') == std::string::npos) fixed += ".0";
  return fixed;
}

namespace {

// SQLite's column affinity of a declared type, by its rules in their order.
enum class Affinity { Integer, Text, Blob, Real, Numeric };
Affinity affinity_of(std::optional<std::string_view> declared) {
  if (!declared) return Affinity::Blob;
  std::string t = upper_ascii(*declared);
  if (contains(t, "INT")) return Affinity::Integer;
  if (contains(t, "CHAR") || contains(t, "CLOB") || contains(t, "TEXT")) return Affinity::Text;
  if (contains(t, "BLOB") || t.empty()) return Affinity::Blob;
  if (contains(t, "REAL") || contains(t, "FLOA") || contains(t, "DOUB")) return Affinity::Real;
  return Affinity::Numeric;
}

// A decimal number's value: its sign, its significant digits and the power
// of ten of the last of them; zero has no digits.
struct Decimal {
  bool negative = false;
  std::string digits;
  long exponent = 0;
  bool integer = false;  // written without a point or an exponent
  friend bool operator==(const Decimal& a, const Decimal& b) {
    return a.digits == b.digits && (a.digits.empty() || (a.negative == b.negative && a.exponent == b.exponent));
  }
};

std::optional<Decimal> decimal_of(std::string_view t) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!t.empty() && space(t.front())) t.remove_prefix(1);
  while (!t.empty() && space(t.back())) t.remove_suffix(1);
  Decimal d;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) d.negative = t[i++] == '-';
  std::string all;
  long point = -1;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') all += t[i];
    else if (t[i] == '.' && point < 0) point = static_cast<long>(all.size());
    else break;
  }
  if (all.empty()) return std::nullopt;
  long exp = 0;
  d.integer = point < 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    d.integer = false;
    ++i;
    bool minus = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) minus = t[i++] == '-';
    std::size_t from = i;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
      if (exp < 100000) exp = exp * 10 + (t[i] - '0');
    if (i == from) return std::nullopt;
    if (minus) exp = -exp;
  }
  if (i != t.size()) return std::nullopt;
  long fraction = point < 0 ? 0 : static_cast<long>(all.size()) - point;
  std::size_t first = all.find_first_not_of('0');
  if (first == std::string::npos) return d;  // zero
  std::size_t last = all.find_last_not_of('0');
  d.digits = all.substr(first, last + 1 - first);
  d.exponent = exp - fraction + static_cast<long>(all.size() - 1 - last);
  return d;
}

}  // namespace

bool declared_type_reads_numbers(std::optional<std::string_view> declared) {
  Affinity a = affinity_of(declared);
  return a != Affinity::Text && a != Affinity::Blob;
}

std::optional<std::string> number_kept_otherwise(std::string_view text, std::optional<std::string_view> declared) {
  Affinity a = affinity_of(declared);
  if (a == Affinity::Text || a == Affinity::Blob) return std::nullopt;
  auto value = decimal_of(text);
  if (!value) return std::nullopt;
  if (value->integer && a != Affinity::Real) {
    // Kept as an integer when it fits 64 bits.
    std::int64_t n = 0;
    std::string_view t = text;
    while (!t.empty() && (t.front() == ' ' || t.front() == '+')) t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    auto r = std::from_chars(t.data(), t.data() + t.size(), n);
    if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return std::nullopt;
  }
  double stored = std::strtod(std::string(text).c_str(), nullptr);
  if (std::isfinite(stored)) {
    char buf[64];
    // The digits a cell shows it with: the shortest that read back.
    auto r = std::to_chars(buf, buf + sizeof buf, stored, std::chars_format::scientific);
    if (auto back = decimal_of(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf))); back && *back == *value)
      return std::nullopt;
  }
  return real_text(stored);
}

std::string blob_text(std::string_view bytes) { return hex_text(bytes, HexCase::Lower, "\\x"); }

namespace {

// What a lead byte announces: the sequence's length and the range its second
// byte must fall in, narrower after E0, ED, F0 and F4 to keep out overlong
// forms, surrogates and code points past U+10FFFF.
struct Lead {
  std::size_t length;
  unsigned char low, high;
};

std::optional<Lead> lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return Lead{2, 0x80, 0xBF};
  if (b >= 0xE0 && b <= 0xEF)
    return Lead{3, static_cast<unsigned char>(b == 0xE0 ? 0xA0 : 0x80),
                static_cast<unsigned char>(b == 0xED ? 0x9F : 0xBF)};
  if (b >= 0xF0 && b <= 0xF4)
    return Lead{4, static_cast<unsigned char>(b == 0xF0 ? 0x90 : 0x80),
                static_cast<unsigned char>(b == 0xF4 ? 0x8F : 0xBF)};
  return std::nullopt;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  const std::size_t n = s.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = at(i);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // How many bytes from here are the start of a valid sequence: all of
    // it is copied; a start that breaks off, or a byte that starts nothing,
    // is replaced as one.
    const auto lead = lead_of(b);
    std::size_t taken = 1;
    if (lead && i + 1 < n && at(i + 1) >= lead->low && at(i + 1) <= lead->high) {
      taken = 2;
      while (taken < lead->length && i + taken < n && (at(i + taken) & 0xC0) == 0x80) ++taken;
    }
    if (lead && taken == lead->length) out.append(s.substr(i, taken));
    else out += kReplacement;
    i += taken;
  }
  return out;
}

}  // namespace qv::driver::sqlite
