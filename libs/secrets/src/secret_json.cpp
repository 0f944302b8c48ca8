#include "qv/secrets/secret_json.h"

namespace qv::secrets {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hexadecimal digits at `p`, or -1.
long hex4(std::string_view s, std::size_t p) {
  if (p + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    int d = hex_digit(s[p + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

void append_utf8(SecretText& out, unsigned long c) {
  if (c < 0x80) {
    out.append(char(c));
  } else if (c < 0x800) {
    out.append(char(0xC0 | (c >> 6)));
    out.append(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.append(char(0xE0 | (c >> 12)));
    out.append(char(0x80 | ((c >> 6) & 0x3F)));
    out.append(char(0x80 | (c & 0x3F)));
  } else {
    out.append(char(0xF0 | (c >> 18)));
    out.append(char(0x80 | ((c >> 12) & 0x3F)));
    out.append(char(0x80 | ((c >> 6) & 0x3F)));
    out.append(char(0x80 | (c & 0x3F)));
  }
}

// A string's text between its quotes, its escapes read as JSON reads them
// (a lone surrogate becomes U+FFFD), into a zeroing holder and nowhere else.
SecretText unescaped(std::string_view inner) {
  SecretText out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c != '\\' || i + 1 >= inner.size()) {
      out.append(c);
      continue;
    }
    const char e = inner[++i];
    switch (e) {
      case 'b': out.append('\b'); break;
      case 'f': out.append('\f'); break;
      case 'n': out.append('\n'); break;
      case 'r': out.append('\r'); break;
      case 't': out.append('\t'); break;
      case 'u': {
        long u = hex4(inner, i + 1);
        if (u < 0) {
          out.append('u');
          break;
        }
        i += 4;
        unsigned long code = static_cast<unsigned long>(u);
        if (code >= 0xD800 && code <= 0xDBFF) {
          long low = i + 2 < inner.size() && inner[i + 1] == '\\' && inner[i + 2] == 'u' ? hex4(inner, i + 3) : -1;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<unsigned long>(low) - 0xDC00);
            i += 6;
          } else {
            code = 0xFFFD;
          }
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
          code = 0xFFFD;
        }
        append_utf8(out, code);
        break;
      }
      default: out.append(e); break;  // ", \ and /
    }
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, SecretText>> take_secret_strings(
    SecretText& json, const std::function<bool(std::string_view)>& is_secret) {
  std::vector<std::pair<std::string, SecretText>> out;
  // The text is written in place through its own buffer: the holder keeps
  // its size, so nothing moves.
  char* text = json.data();
  const std::size_t n = json.size();
  std::string key;          // the key of the value that may follow
  bool value_next = false;  // a ":" came after that key
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c != '"') {
      if (c == ':') continue;
      if (!blank(c)) {
        value_next = false;
        key.clear();
      }
      continue;
    }
    // A string: from i + 1 to its closing quote.
    std::size_t end = i + 1;
    while (end < n && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    if (end >= n) break;
    const std::string_view inner(text + i + 1, end - i - 1);
    std::size_t after = end + 1;
    while (after < n && blank(text[after])) ++after;
    if (value_next) {
      if (is_secret(key)) {
        out.emplace_back(key, unescaped(inner));
        for (std::size_t k = i + 1; k < end; ++k) text[k] = 'x';
      }
      value_next = false;
      key.clear();
    } else if (after < n && text[after] == ':') {
      key.assign(inner);
      value_next = true;
      i = after;
      continue;
    }
    i = end;
  }
  return out;
}

std::optional<SecretText> take_nth_string(SecretText& json, std::size_t nth) {
  char* text = json.data();
  const std::size_t n = json.size();
  std::size_t seen = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] != '"') continue;
    std::size_t end = i + 1;
    while (end < n && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    if (end >= n) break;
    if (seen++ == nth) {
      SecretText value = unescaped(std::string_view(text + i + 1, end - i - 1));
      for (std::size_t k = i + 1; k < end; ++k) text[k] = 'x';
      return value;
    }
    i = end;
  }
  return std::nullopt;
}

}  // namespace qv::secrets
