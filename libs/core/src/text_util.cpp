#include "qv/core/text_util.h"

#include <cstdio>

#include "qv/core/debug_quote.h"

namespace qv::text {

char32_t next_scalar(std::string_view s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
  else {
    ++i;
    return 0xFFFD;
  }
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

std::optional<char32_t> next_valid_scalar(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  char32_t c = next_scalar(s, i);
  // An invalid byte is always passed over alone; U+FFFD itself takes three.
  if (c == 0xFFFD && i - start == 1) return std::nullopt;
  return c;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size())
    if (!is_white_space(next_scalar(s, i))) return false;
  return true;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t start = 0;
  std::size_t end = 0;  // one past the last scalar that is not white space
  std::size_t i = 0;
  bool seen = false;
  while (i < s.size()) {
    std::size_t at = i;
    if (!is_white_space(next_scalar(s, i))) {
      if (!seen) start = at;
      seen = true;
      end = i;
    }
  }
  return seen ? s.substr(start, end - start) : std::string_view();
}

std::size_t scalar_count(std::string_view s) {
  std::size_t i = 0, n = 0;
  while (i < s.size()) {
    next_scalar(s, i);
    ++n;
  }
  return n;
}

void append_utf8(std::string& out, char32_t c) {
  put_utf8(c, [&out](char b) { out.push_back(b); });
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

}  // namespace qv::text
