// Whether a text is a plain decimal number: what an INSERT script may write
// bare, and what a CSV formula guard leaves alone.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::transfer {

// Optional sign, digits with an optional fraction (at least one digit in
// all), optional exponent with digits; nothing else, not even a blank.
inline bool is_decimal_number(std::string_view t) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t n = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++n;
    return n;
  };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < t.size() && t[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == t.size();
}

}  // namespace qv::transfer
