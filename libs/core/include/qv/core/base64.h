// Base64 (RFC 4648) text of bytes and back: the standard alphabet with "=" padding
// for credentials, certificates and binary cells, the URL-safe one without
// padding for names. Header-only: it is on the path of every binary cell of
// the drivers that show them this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv/core/result.h"

namespace qv::text {

enum class Base64Alphabet { Standard, Url };

// Appends the Base64 text of `bytes` to `out` (a std::string, or any
// container of char with push_back), writing into `out` alone (a caller
// that wipes its secret input afterwards leaves no other copy).
template <class Out>
void append_base64(Out& out, std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard,
                   bool pad = true) {
  static constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const char* digits = alphabet == Base64Alphabet::Url ? kUrl : kStandard;
  auto at = [&](std::size_t k) { return std::uint32_t(static_cast<unsigned char>(bytes[k])); };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(digits[(v >> 18) & 63]);
    out.push_back(digits[(v >> 12) & 63]);
    out.push_back(digits[(v >> 6) & 63]);
    out.push_back(digits[v & 63]);
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = at(i) << 16;
    if (rest == 2) v |= at(i + 1) << 8;
    out.push_back(digits[(v >> 18) & 63]);
    out.push_back(digits[(v >> 12) & 63]);
    if (rest == 2) out.push_back(digits[(v >> 6) & 63]);
    if (pad) {
      out.push_back('=');
      if (rest == 1) out.push_back('=');
    }
  }
}

inline std::string base64_text(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard,
                               bool pad = true) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  append_base64(out, bytes, alphabet, pad);
  return out;
}

// The value of one digit of the standard alphabet, or -1.
constexpr int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Why a text is not padded Base64 of the standard alphabet.
struct Base64Fault {
  enum class Kind {
    Length,        // not a multiple of 4 characters
    Alphabet,      // a character outside the alphabet at `offset`
    Padding,       // "=" followed by more text, at `offset`
    NotCanonical,  // the bits the padding leaves over are not zero
  };
  Kind kind = Kind::Length;
  std::size_t offset = 0;
};

// The bytes of padded standard Base64. `canonical`: also refuse a last group
// whose left-over bits are not zero (RFC 4648 3.5).
inline Result<std::string, Base64Fault> decode_base64(std::string_view text, bool canonical = true) {
  if (text.size() % 4 != 0) return err(Base64Fault{Base64Fault::Kind::Length, text.size()});
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    const bool last = i + 4 == text.size();
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && last && k >= 2 && (k == 3 || text[i + 3] == '=')) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return err(Base64Fault{Base64Fault::Kind::Padding, i + k});
      v[k] = base64_value(c);
      if (v[k] < 0) return err(Base64Fault{Base64Fault::Kind::Alphabet, i + k});
    }
    std::uint32_t n =
        (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    if (canonical && ((pad == 1 && (n & 0xFF)) || (pad == 2 && (n & 0xFFFF))))
      return err(Base64Fault{Base64Fault::Kind::NotCanonical, i});
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

// The bytes of standard Base64 read the loose way OpenSSH reads its
// known_hosts: padding optional (and not counted), left-over bits dropped.
// None for a character outside the alphabet, or anything but "=" after the
// first "=".
inline std::optional<std::string> decode_base64_loose(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != '='; ++i) {
    const int v = base64_value(text[i]);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  for (; i < text.size(); ++i)
    if (text[i] != '=') return std::nullopt;
  return out;
}

}  // namespace qv::text
