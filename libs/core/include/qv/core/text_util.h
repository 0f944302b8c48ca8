// Small UTF-8 helpers: decoding one scalar at a time, Unicode white space
// and counting characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::text {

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
