#include "mini_json.h"

#include "qv/core/text_util.h"

namespace qv::sqltext::detail {

const JValue* JValue::find(std::string_view key) const {
  for (const auto& m : members)
    if (m.first == key) return &m.second;
  return nullptr;
}

namespace {

struct Reader {
  std::string_view s;
  std::size_t p = 0;
  int depth = 0;

  void ws() {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r')) ++p;
  }
  bool lit(std::string_view w) {
    if (s.substr(p, w.size()) != w) return false;
    p += w.size();
    return true;
  }
  bool hex4(unsigned& v) {
    if (p + 4 > s.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[p++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return false;
    }
    return true;
  }
  bool string(std::string& out) {
    if (p >= s.size() || s[p] != '"') return false;
    ++p;
    while (p < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[p++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (p >= s.size()) return false;
      char e = s[p++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned v;
          if (!hex4(v)) return false;
          // A pair of halves is one character; a lone half reads as U+FFFD,
          // as core's reader mends it, and never as bytes that are not UTF-8.
          if (v >= 0xD800 && v <= 0xDFFF) {
            unsigned lo = 0;
            std::size_t at = p;
            if (v < 0xDC00 && lit("\\u") && hex4(lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
              v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              p = at;  // what follows a lone half is read on its own
              v = 0xFFFD;
            }
          }
          qv::text::append_utf8(out, v);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool number(std::string& out) {
    std::size_t start = p;
    if (p < s.size() && s[p] == '-') ++p;
    if (p >= s.size()) return false;
    if (s[p] == '0') {
      ++p;
    } else if (s[p] >= '1' && s[p] <= '9') {
      while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    } else {
      return false;
    }
    if (p < s.size() && s[p] == '.') {
      ++p;
      if (p >= s.size() || s[p] < '0' || s[p] > '9') return false;
      while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    }
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
      ++p;
      if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
      if (p >= s.size() || s[p] < '0' || s[p] > '9') return false;
      while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    }
    out = std::string(s.substr(start, p - start));
    return true;
  }
  bool value(JValue& v) {
    if (++depth > 128) return false;
    ws();
    if (p >= s.size()) return false;
    char c = s[p];
    bool ok = true;
    if (c == '{') {
      v.type = JValue::Type::Object;
      ++p;
      ws();
      if (p < s.size() && s[p] == '}') {
        ++p;
      } else {
        while (true) {
          ws();
          std::string key;
          if (!string(key)) return false;
          ws();
          if (p >= s.size() || s[p] != ':') return false;
          ++p;
          JValue m;
          if (!value(m)) return false;
          v.members.push_back(JMember{std::move(key), std::move(m)});
          ws();
          if (p < s.size() && s[p] == ',') {
            ++p;
            continue;
          }
          if (p < s.size() && s[p] == '}') {
            ++p;
            break;
          }
          return false;
        }
      }
    } else if (c == '[') {
      v.type = JValue::Type::Array;
      ++p;
      ws();
      if (p < s.size() && s[p] == ']') {
        ++p;
      } else {
        while (true) {
          JValue m;
          if (!value(m)) return false;
          v.items.push_back(std::move(m));
          ws();
          if (p < s.size() && s[p] == ',') {
            ++p;
            continue;
          }
          if (p < s.size() && s[p] == ']') {
            ++p;
            break;
          }
          return false;
        }
      }
    } else if (c == '"') {
      v.type = JValue::Type::String;
      ok = string(v.s);
    } else if (lit("true")) {
      v.type = JValue::Type::Bool;
      v.b = true;
    } else if (lit("false")) {
      v.type = JValue::Type::Bool;
    } else if (lit("null")) {
      v.type = JValue::Type::Null;
    } else {
      v.type = JValue::Type::Number;
      ok = number(v.s);
    }
    --depth;
    return ok;
  }
};

}  // namespace

std::optional<JValue> parse_json(std::string_view text) {
  Reader r{text};
  JValue v;
  if (!r.value(v)) return std::nullopt;
  r.ws();
  if (r.p != text.size()) return std::nullopt;
  return v;
}

}  // namespace qv::sqltext::detail
