// Bytes shown as hexadecimal, two digits a byte, for the drivers that show a
// binary cell that way. Header-only: it is on every binary cell's path.
#pragma once

#include <optional>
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

// The bytes of a text of hexadecimal digits, two a byte in either case
// (after `prefix`, which must stand first); none for any other text.
inline std::optional<std::string> bytes_of_hex(std::string_view text, std::string_view prefix = {}) {
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  if (text.size() % 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

}  // namespace qv::driver
