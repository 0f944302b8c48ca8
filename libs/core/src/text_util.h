// Small UTF-8 helpers private to the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv::text {

// Decodes one scalar at s[i]; advances i. Invalid bytes decode as U+FFFD, one byte each.
char32_t next_scalar(std::string_view s, std::size_t& i);

// Unicode White_Space.
bool is_white_space(char32_t c);

// Empty, or made only of Unicode white space.
bool is_blank(std::string_view s);

// The number of Unicode scalars (invalid bytes count one each).
std::size_t scalar_count(std::string_view s);

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace qv::text
