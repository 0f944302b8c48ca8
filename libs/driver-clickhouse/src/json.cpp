// The JSON reader of rows and plans: strict, at most 127 levels deep, numbers
// kept as written, object keys sorted with a repeated key keeping its last
// value.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

#include "qv/driver-clickhouse/clickhouse.h"
#include "qv/core/text_util.h"

namespace qv::driver::clickhouse {

namespace {

constexpr int kMaxDepth = 127;

struct Reader {
  std::string_view s;
  std::size_t i = 0;

  std::string where() const {
    std::size_t line = 1, col = 1;
    for (std::size_t k = 0; k < i && k < s.size(); ++k) {
      if (s[k] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(col);
  }
  std::string fail(std::string_view what) const { return std::string(what) + where(); }

  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }

  bool hex4(std::uint32_t& v) {
    if (i + 4 > s.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i + k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= std::uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') v |= std::uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= std::uint32_t(c - 'A' + 10);
      else return false;
    }
    i += 4;
    return true;
  }

  Result<std::string, std::string> string() {
    ++i;  // the opening quote
    std::string out;
    for (;;) {
      // Copy the plain run at once.
      std::size_t start = i;
      while (i < s.size() && s[i] != '"' && s[i] != '\\' && static_cast<unsigned char>(s[i]) >= 0x20) ++i;
      out.append(s.substr(start, i - start));
      if (i >= s.size()) return err(fail("a string that never closes"));
      char c = s[i];
      if (c == '"') {
        ++i;
        return out;
      }
      if (c != '\\') return err(fail("a control character inside a string"));
      ++i;
      if (i >= s.size()) return err(fail("a string that never closes"));
      char e = s[i++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return err(fail("a \\u escape without four hex digits"));
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t lo;
            if (i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') {
              i += 2;
              if (!hex4(lo)) return err(fail("a \\u escape without four hex digits"));
              if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              } else {
                text::append_utf8(out, 0xFFFD);
                cp = lo;
              }
            } else {
              cp = 0xFFFD;
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
          }
          text::append_utf8(out, cp);
          break;
        }
        default: return err(fail("an unknown escape in a string"));
      }
    }
  }

  Result<std::string, std::string> number() {
    std::size_t start = i;
    if (s[i] == '-') ++i;
    if (i >= s.size() || !(s[i] >= '0' && s[i] <= '9')) return err(fail("a digit"));
    if (s[i] == '0') {
      ++i;
    } else {
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (i >= s.size() || !(s[i] >= '0' && s[i] <= '9')) return err(fail("a digit after the decimal point"));
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (i >= s.size() || !(s[i] >= '0' && s[i] <= '9')) return err(fail("a digit in the exponent"));
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    return std::string(s.substr(start, i - start));
  }

  Result<JsonValue, std::string> value(int depth) {
    ws();
    if (i >= s.size()) return err(fail("a value, found the end"));
    JsonValue v;
    char c = s[i];
    if (c == '[' || c == '{') {
      if (depth + 1 > kMaxDepth) return err(fail("nesting deeper than 127 levels"));
      ++i;
      bool object = c == '{';
      v.kind = object ? JsonValue::Kind::Object : JsonValue::Kind::Array;
      ws();
      if (i < s.size() && s[i] == (object ? '}' : ']')) {
        ++i;
        return v;
      }
      for (;;) {
        if (object) {
          ws();
          if (i >= s.size() || s[i] != '"') return err(fail("a key in quotes"));
          auto key = string();
          if (!key) return err(std::move(key).error());
          ws();
          if (i >= s.size() || s[i] != ':') return err(fail("a colon after a key"));
          ++i;
          auto member = value(depth + 1);
          if (!member) return member;
          // A repeated key is kept with each of its values: a Map may hold
          // one key many times, and each entry is part of the cell.
          v.members.push_back(JsonMember{std::move(*key), std::move(*member)});
        } else {
          auto item = value(depth + 1);
          if (!item) return item;
          v.items.push_back(std::move(*item));
        }
        ws();
        if (i >= s.size()) return err(fail(object ? "a comma or a closing brace" : "a comma or a closing bracket"));
        if (s[i] == ',') {
          ++i;
          continue;
        }
        if (s[i] == (object ? '}' : ']')) {
          ++i;
          break;
        }
        return err(fail(object ? "a comma or a closing brace" : "a comma or a closing bracket"));
      }
      if (object)
        std::stable_sort(v.members.begin(), v.members.end(), [](auto& a, auto& b) { return a.key < b.key; });
      return v;
    }
    if (c == '"') {
      auto t = string();
      if (!t) return err(std::move(t).error());
      v.kind = JsonValue::Kind::String;
      v.text = std::move(*t);
      return v;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      auto t = number();
      if (!t) return err(std::move(t).error());
      v.kind = JsonValue::Kind::Number;
      v.text = std::move(*t);
      return v;
    }
    auto word = [&](std::string_view w, JsonValue::Kind k) -> bool {
      if (s.substr(i, w.size()) != w) return false;
      i += w.size();
      v.kind = k;
      return true;
    };
    if (word("null", JsonValue::Kind::Null) || word("true", JsonValue::Kind::True) ||
        word("false", JsonValue::Kind::False))
      return v;
    return err(fail("a value"));
  }
};

std::string number_text(const std::string& raw) {
  bool plain = raw.find_first_of(".eE") == std::string::npos;
  if (plain) {
    if (raw.starts_with('-')) {
      std::int64_t v;
      auto [p, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
      if (ec == std::errc() && p == raw.data() + raw.size()) return std::to_string(v);
    } else {
      std::uint64_t v;
      auto [p, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
      if (ec == std::errc() && p == raw.data() + raw.size()) return raw;
    }
  }
  double d = 0;
  std::from_chars(raw.data(), raw.data() + raw.size(), d);
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string out(buf, end);
  // The exponent without "+" or leading zeros, and a whole number keeps a
  // fraction so that it reads as a float again.
  auto e = out.find('e');
  if (e != std::string::npos) {
    std::string mant = out.substr(0, e), exp = out.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mant + "e" + (neg ? "-" : "") + exp;
  }
  if (out.find('.') == std::string::npos && out.find("inf") == std::string::npos &&
      out.find("nan") == std::string::npos)
    out += ".0";
  return out;
}

void write_json_string(std::string& out, const std::string& s) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out.push_back(char(c));
        }
    }
  }
  out.push_back('"');
}

void write_compact(std::string& out, const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::Null: out += "null"; break;
    case JsonValue::Kind::True: out += "true"; break;
    case JsonValue::Kind::False: out += "false"; break;
    case JsonValue::Kind::Number: out += number_text(v.text); break;
    case JsonValue::Kind::String: write_json_string(out, v.text); break;
    case JsonValue::Kind::Array:
      out.push_back('[');
      for (std::size_t k = 0; k < v.items.size(); ++k) {
        if (k) out.push_back(',');
        write_compact(out, v.items[k]);
      }
      out.push_back(']');
      break;
    case JsonValue::Kind::Object:
      out.push_back('{');
      for (std::size_t k = 0; k < v.members.size(); ++k) {
        if (k) out.push_back(',');
        write_json_string(out, v.members[k].key);
        out.push_back(':');
        write_compact(out, v.members[k].value);
      }
      out.push_back('}');
      break;
  }
}

}  // namespace

Result<JsonValue, std::string> parse_json(std::string_view text, bool any_top) {
  Reader r{text};
  r.ws();
  if (r.i >= text.size()) return err(r.fail(any_top ? "a value, found the end" : "an array, found the end"));
  if (!any_top && text[r.i] != '[') return err(r.fail("an array"));
  auto v = r.value(0);
  if (!v) return v;
  r.ws();
  if (r.i != text.size()) return err(r.fail("the end after the value"));
  return v;
}

Result<std::vector<JsonValue>, std::string> parse_json_row(std::string_view line) {
  auto v = parse_json(line, false);
  if (!v) return err(std::move(v).error());
  return std::move(v->items);
}

std::optional<std::string> json_cell_text(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::Null: return std::nullopt;
    case JsonValue::Kind::True: return std::string("true");
    case JsonValue::Kind::False: return std::string("false");
    case JsonValue::Kind::Number: return number_text(v.text);
    case JsonValue::Kind::String: return v.text;
    default: return compact_json(v);
  }
}

std::string compact_json(const JsonValue& v) {
  std::string out;
  write_compact(out, v);
  return out;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Fast path over ASCII runs.
      std::size_t start = i;
      while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
      out.append(s.substr(start, i - start));
      continue;
    }
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000;
    bool ok = len != 0 && i + len <= s.size();
    std::uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    std::size_t good = 1;
    for (std::size_t k = 1; ok && k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (d & 0x3F);
      good = k + 1;
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += good;
    }
  }
  return out;
}

}  // namespace qv::driver::clickhouse
