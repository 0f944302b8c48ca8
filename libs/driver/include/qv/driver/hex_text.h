// Bytes shown as hexadecimal, two digits a byte, for the drivers that show a
// binary cell that way. Header-only: it is on every binary cell's path.
#pragma once

#include <string>
#include <string_view>

namespace qv::driver {

enum class HexCase { Lower, Upper };

// Appends two digits per byte of `bytes` to `out`.
inline void append_hex(std::string& out, std::string_view bytes, HexCase letters) {
  const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::size_t at = out.size();
  out.resize(at + bytes.size() * 2);
  for (unsigned char b : bytes) {
    out[at++] = digits[b >> 4];
    out[at++] = digits[b & 15];
  }
}

// `prefix`, then two digits per byte.
inline std::string hex_text(std::string_view bytes, HexCase letters, std::string_view prefix = {}) {
  std::string out;
  out.reserve(prefix.size() + bytes.size() * 2);
  out += prefix;
  append_hex(out, bytes, letters);
  return out;
}

}  // namespace qv::driver
