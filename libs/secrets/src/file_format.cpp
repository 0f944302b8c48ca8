#include "file_format.h"

#include <cstring>

#include "qv/core/base64.h"
#include "qv/core/text_util.h"
#include "messages.h"

namespace qv::secrets::detail {

namespace {
int symbol_value(unsigned char c) { return qv::text::base64_value(static_cast<char>(c)); }
}  // namespace

std::string base64_encode(const unsigned char* p, std::size_t n) {
  return qv::text::base64_text(std::string_view(reinterpret_cast<const char*>(p), n));
}
std::string base64_encode_url_nopad(const unsigned char* p, std::size_t n) {
  return qv::text::base64_text(std::string_view(reinterpret_cast<const char*>(p), n), qv::text::Base64Alphabet::Url,
                               false);
}

bool base64_decode(std::string_view t, std::vector<unsigned char>& out, std::string& error) {
  out.clear();
  // Count padding at the end; "=" anywhere else is an invalid symbol.
  std::size_t pad = 0;
  while (pad < t.size() && pad < 2 && t[t.size() - 1 - pad] == '=') ++pad;
  std::size_t body = t.size() - pad;
  for (std::size_t i = 0; i < body; ++i) {
    if (symbol_value(static_cast<unsigned char>(t[i])) < 0) {
      error = "invalid symbol " + std::to_string(static_cast<unsigned char>(t[i])) + " at offset " + std::to_string(i);
      return false;
    }
  }
  if (body % 4 == 1) {
    error = "invalid length";
    return false;
  }
  std::size_t want_pad = (4 - body % 4) % 4;
  if (pad != want_pad || t.size() % 4 != 0) {
    if (pad < t.size() && t.size() > 2 && t[t.size() - 3] == '=') {
      error = "invalid symbol 61 at offset " + std::to_string(t.size() - 3);
      return false;
    }
    error = "invalid padding";
    return false;
  }
  out.reserve(body * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(symbol_value(static_cast<unsigned char>(t[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((acc >> bits) & 0xFF));
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    error = "invalid last symbol " + std::to_string(static_cast<unsigned char>(t[body - 1])) + " at offset " +
            std::to_string(body - 1);
    out.clear();
    return false;
  }
  return true;
}

// ---- a small strict JSON reader ---------------------------------------------
namespace {
struct Reader {
  std::string_view s;
  std::size_t i = 0;
  std::string err;

  bool fail(const std::string& what) {
    std::size_t line = 1, col = 0;
    for (std::size_t k = 0; k < i && k < s.size(); ++k) {
      if (s[k] == '\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
    if (i < s.size()) ++col;  // the column of the offending character
    err = what + " at line " + std::to_string(line) + " column " + std::to_string(col);
    return false;
  }
  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool eof_error() { return fail(msg::kUnexpectedEndInput); }
  bool expect(char c) {
    ws();
    if (i >= s.size()) return eof_error();
    if (s[i] != c) return fail(std::string("expected `") + c + "`");
    ++i;
    return true;
  }
  // Straight into the secret's own storage: no other copy of its bytes.
  static void put_utf8(std::uint32_t cp, SecretText& out) {
    qv::text::put_utf8(cp, [&out](char b) { out.append(b); });
  }
  bool hex4(std::uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i >= s.size()) return eof_error();
      char c = s[i];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return fail(msg::kInvalidEscape);
      v = v * 16 + static_cast<std::uint32_t>(d);
      ++i;
    }
    return true;
  }
  // Reads a string (the opening quote is at i).
  bool string(SecretText& out) {
    ws();
    if (i >= s.size()) return eof_error();
    if (s[i] != '"') return fail("expected a string");
    ++i;
    for (;;) {
      if (i >= s.size()) return eof_error();
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return fail(msg::kControlCharacterString);
      if (c != '\\') {
        out.append(static_cast<char>(c));
        ++i;
        continue;
      }
      ++i;
      if (i >= s.size()) return eof_error();
      char e = s[i++];
      switch (e) {
        case '"': out.append('"'); break;
        case '\\': out.append('\\'); break;
        case '/': out.append('/'); break;
        case 'b': out.append('\b'); break;
        case 'f': out.append('\f'); break;
        case 'n': out.append('\n'); break;
        case 'r': out.append('\r'); break;
        case 't': out.append('\t'); break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {
            if (i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') {
              i += 2;
              std::uint32_t lo;
              if (!hex4(lo)) return false;
              if (lo < 0xDC00 || lo > 0xDFFF) return fail(msg::kLoneLeadingSurrogateHex);
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              return fail(msg::kLoneLeadingSurrogateHex);
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail(msg::kLoneTrailingSurrogateHex);
          }
          put_utf8(cp, out);
          break;
        }
        default: --i; return fail(msg::kInvalidEscape);
      }
    }
  }
  bool string(std::string& out) {
    SecretText t;
    if (!string(t)) return false;
    out.assign(t.view());
    return true;
  }
  bool u32(std::uint32_t& v) {
    ws();
    if (i >= s.size()) return eof_error();
    if (s[i] < '0' || s[i] > '9') return fail(msg::kInvalidTypeExpectedUnsigned);
    std::size_t start = i;
    std::uint64_t acc = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      acc = acc * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (acc > 0xFFFFFFFFull) {
        i = start;
        return fail(msg::kInvalidValueExpectedUnsigned);
      }
      ++i;
    }
    if (s[start] == '0' && i - start > 1) {
      i = start + 1;
      return fail(msg::kInvalidNumber);
    }
    if (i < s.size() && (s[i] == '.' || s[i] == 'e' || s[i] == 'E')) {
      i = start;
      return fail(msg::kInvalidTypeExpectedUnsigned);
    }
    v = static_cast<std::uint32_t>(acc);
    return true;
  }
  bool literal(std::string_view word) {
    if (s.substr(i, word.size()) != word)
      return i + word.size() > s.size() && word.substr(0, s.size() - i) == s.substr(i) ? eof_error()
                                                                                       : fail(msg::kExpectedValue);
    i += word.size();
    return true;
  }
  bool skip_number() {
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size()) return eof_error();
    if (s[i] == '0') {
      ++i;
    } else if (s[i] >= '1' && s[i] <= '9') {
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    } else {
      return fail(msg::kInvalidNumber);
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (i >= s.size() || s[i] < '0' || s[i] > '9') return i >= s.size() ? eof_error() : fail(msg::kInvalidNumber);
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (i >= s.size() || s[i] < '0' || s[i] > '9') return i >= s.size() ? eof_error() : fail(msg::kInvalidNumber);
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    return true;
  }
  bool skip_value(int depth = 0) {
    if (depth > 128) return fail(msg::kRecursionLimitExceeded);
    ws();
    if (i >= s.size()) return eof_error();
    char c = s[i];
    if (c == '"') {
      SecretText t;
      return string(t);
    }
    if (c == '{') {
      ++i;
      ws();
      if (i < s.size() && s[i] == '}') {
        ++i;
        return true;
      }
      for (;;) {
        SecretText k;
        if (!string(k) || !expect(':') || !skip_value(depth + 1)) return false;
        ws();
        if (i >= s.size()) return eof_error();
        if (s[i] == ',') {
          ++i;
          continue;
        }
        if (s[i] == '}') {
          ++i;
          return true;
        }
        return fail(msg::kExpectedCommaOrBrace);
      }
    }
    if (c == '[') {
      ++i;
      ws();
      if (i < s.size() && s[i] == ']') {
        ++i;
        return true;
      }
      for (;;) {
        if (!skip_value(depth + 1)) return false;
        ws();
        if (i >= s.size()) return eof_error();
        if (s[i] == ',') {
          ++i;
          continue;
        }
        if (s[i] == ']') {
          ++i;
          return true;
        }
        return fail(msg::kExpectedCommaOrBracket);
      }
    }
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    if (c == '-' || (c >= '0' && c <= '9')) return skip_number();
    return fail(msg::kExpectedValue);
  }
  bool at_end() {
    ws();
    if (i != s.size()) return fail(msg::kTrailingCharacters);
    return true;
  }
  // Iterates the members of an object; `member` reads the value.
  template <class F>
  bool object(F&& member) {
    ws();
    if (i >= s.size()) return eof_error();
    if (s[i] != '{') return fail(msg::kInvalidTypeExpectedObject);
    ++i;
    ws();
    if (i < s.size() && s[i] == '}') {
      ++i;
      return true;
    }
    for (;;) {
      std::string key;
      if (!string(key) || !expect(':')) return false;
      if (!member(key)) return false;
      ws();
      if (i >= s.size()) return eof_error();
      if (s[i] == ',') {
        ++i;
        continue;
      }
      if (s[i] == '}') {
        ++i;
        return true;
      }
      return fail(msg::kExpectedCommaOrBrace);
    }
  }
};
}  // namespace

bool parse_envelope(std::string_view text, Envelope& out, std::string& error) {
  Reader r{text};
  bool seen[7] = {};
  static const char* names[7] = {"version", "mCost", "tCost", "pCost", "salt", "nonce", "body"};
  bool ok = r.object([&](const std::string& key) {
    int idx = -1;
    for (int k = 0; k < 7; ++k)
      if (key == names[k]) idx = k;
    if (idx < 0) return r.skip_value();
    if (seen[idx]) return r.fail(std::string(msg::kDuplicateField) + names[idx] + "`");
    seen[idx] = true;
    switch (idx) {
      case 0: return r.u32(out.version);
      case 1: return r.u32(out.costs.m_cost);
      case 2: return r.u32(out.costs.t_cost);
      case 3: return r.u32(out.costs.p_cost);
      case 4: return r.string(out.salt);
      case 5: return r.string(out.nonce);
      default: return r.string(out.body);
    }
  });
  if (ok) {
    for (int k = 0; k < 7 && ok; ++k)
      if (!seen[k]) ok = r.fail(std::string(msg::kMissingField) + names[k] + "`");
  }
  if (ok) ok = r.at_end();
  if (!ok) error = r.err;
  return ok;
}

std::string write_envelope(const Envelope& e) {
  std::string o = "{\"version\":" + std::to_string(e.version) + ",\"mCost\":" + std::to_string(e.costs.m_cost) +
                  ",\"tCost\":" + std::to_string(e.costs.t_cost) + ",\"pCost\":" + std::to_string(e.costs.p_cost) +
                  ",\"salt\":\"" + e.salt + "\",\"nonce\":\"" + e.nonce + "\",\"body\":\"" + e.body + "\"}";
  return o;
}

bool read_secret_string(std::string_view text, std::size_t& at, SecretText& out) {
  Reader r{text, at, {}};
  if (!r.string(out)) return false;
  at = r.i;
  return true;
}

bool parse_secret_map(std::string_view text, SecretMap& out, std::string& error) {
  Reader r{text};
  SecretMap m;
  bool ok = r.object([&](const std::string& key) {
    r.ws();
    if (r.i < r.s.size() && r.s[r.i] != '"') return r.fail("invalid type: expected a string");
    SecretText v;
    if (!r.string(v)) return false;
    m.insert_or_assign(key, std::move(v));  // a name given twice keeps the later value
    return true;
  });
  if (ok) ok = r.at_end();
  if (!ok) {
    error = r.err;
    return false;
  }
  out = std::move(m);
  return true;
}

namespace {
void escape_into(std::string_view s, SecretText& o) {
  static const char hex[] = "0123456789abcdef";
  o.append('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': o.append("\\\""); break;
      case '\\': o.append("\\\\"); break;
      case 0x08: o.append("\\b"); break;
      case 0x09: o.append("\\t"); break;
      case 0x0A: o.append("\\n"); break;
      case 0x0C: o.append("\\f"); break;
      case 0x0D: o.append("\\r"); break;
      default:
        if (c < 0x20) {
          o.append("\\u00");
          o.append(hex[c >> 4]);
          o.append(hex[c & 15]);
        } else {
          o.append(static_cast<char>(c));
        }
    }
  }
  o.append('"');
}
}  // namespace

SecretText write_secret_map(const SecretMap& m) {
  SecretText o;
  o.append('{');
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) o.append(',');
    first = false;
    escape_into(k, o);
    o.append(':');
    escape_into(v.view(), o);
  }
  o.append('}');
  return o;
}

}  // namespace qv::secrets::detail
