// UTF-8 checks the driver's texts need. Private to this library.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::driver::redis {

// The length of the well-formed character at `i`, or 0 when the bytes there
// do not begin one.
inline std::size_t utf8_char_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t left = s.size() - i;
  auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i + k < s.size() && b(i + k) >= lo && b(i + k) <= hi;
  };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
  if (c == 0xE0) return left >= 3 && cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return left >= 3 && cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return left >= 3 && cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return left >= 4 && cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return left >= 4 && cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return left >= 4 && cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

inline bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_char_at(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

inline constexpr char kHex[] = "0123456789abcdef";

}  // namespace qv::driver::redis
