// Decimal digits laid out two at a time from a table, for the drivers that
// write numbers and moments of every cell themselves. Header-only: it is on
// every such cell's path.
#pragma once

#include <cstdint>
#include <cstring>

namespace qv::driver {

// "00" to "99", two characters each.
inline constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The decimal digits of `v` written backwards two at a time, ending just
// before `end`; answers where they begin (at most 20 characters). Nothing
// counts the digits first, as the standard form does.
inline char* digits_before(char* end, std::uint64_t v) {
  while (v >= 100) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * v, 2);
  } else {
    *--end = static_cast<char>('0' + v);
  }
  return end;
}

}  // namespace qv::driver
