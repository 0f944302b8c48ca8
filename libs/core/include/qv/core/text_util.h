// Small UTF-8 helpers: decoding one scalar at a time, Unicode white space
// and counting characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::text {

// The UTF-8 encoder, the program's one: hands the one to four bytes of a
// scalar to `put`, one char at a time, so that any writer can take them (a
// string, a buffer written through a pointer, a secret's own storage). A
// surrogate half goes out as its three bytes, as CESU-8 writes the halves of
// a pair; a writer of UTF-8 alone never passes one.
template <class Put>
constexpr void put_utf8(char32_t c, Put&& put) {
  if (c < 0x80) {
    put(static_cast<char>(c));
  } else if (c < 0x800) {
    put(static_cast<char>(0xC0 | (c >> 6)));
    put(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    put(static_cast<char>(0xE0 | (c >> 12)));
    put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    put(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    put(static_cast<char>(0xF0 | (c >> 18)));
    put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    put(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Writes the UTF-8 bytes of one scalar at `d`; answers the place after them.
constexpr char* write_utf8(char* d, char32_t c) {
  put_utf8(c, [&d](char b) { *d++ = b; });
  return d;
}

// Appends the UTF-8 bytes of one scalar.
void append_utf8(std::string& out, char32_t c);

// Decodes one scalar at s[i]; advances i. Invalid bytes decode as U+FFFD, one byte each.
char32_t next_scalar(std::string_view s, std::size_t& i);

// Decodes one scalar at s[i]; advances i. None for an invalid byte, which is
// passed over alone; an encoded U+FFFD decodes as itself.
std::optional<char32_t> next_valid_scalar(std::string_view s, std::size_t& i);

// Unicode White_Space.
bool is_white_space(char32_t c);

// Empty, or made only of Unicode white space.
bool is_blank(std::string_view s);

// The text without the Unicode white space at either end.
std::string_view trim_white_space(std::string_view s);

// The number of Unicode scalars (invalid bytes count one each).
std::size_t scalar_count(std::string_view s);

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace qv::text
