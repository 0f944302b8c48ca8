// The pieces both writers of Arrow values use (display.cpp's compact texts
// and cells.cpp's grid texts): integers, half-precision floats, whole
// divisions rounded down, time units, the proleptic Gregorian calendar and
// the decimal digits of a decimal's unscaled integer. Private to this
// library.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "qv/arrow/array.h"
#include "qv/arrow/schema.h"
#include "qv/core/civil_days.h"

namespace qv::arrow::parts {

// The two fields of a day-time interval and the three of a month-day-nano
// one, as the value's bytes hold them.
struct DayTime {
  std::int32_t days, ms;
};
struct MonthDayNano {
  std::int32_t months, days;
  std::int64_t ns;
};

inline DayTime day_time(const ArrayView& v, std::int64_t i) {
  const std::uint8_t* p = v.fixed_bytes(i);
  DayTime d;
  std::memcpy(&d.days, p, 4);
  std::memcpy(&d.ms, p + 4, 4);
  return d;
}

inline MonthDayNano month_day_nano(const ArrayView& v, std::int64_t i) {
  const std::uint8_t* p = v.fixed_bytes(i);
  MonthDayNano d;
  std::memcpy(&d.months, p, 4);
  std::memcpy(&d.days, p + 4, 4);
  std::memcpy(&d.ns, p + 8, 8);
  return d;
}

template <class T>
void append_int(T v, std::string& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

inline float half_to_float(std::uint16_t h) {
  std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
  std::uint32_t exp = (h >> 10) & 0x1F;
  std::uint32_t mant = h & 0x3FF;
  float f;
  if (exp == 0) {
    f = std::ldexp(static_cast<float>(mant), -24);
    return sign ? -f : f;
  }
  std::uint32_t bits = exp == 31 ? (sign | 0x7F800000u | (mant << 13)) : (sign | ((exp + 112) << 23) | (mant << 13));
  std::memcpy(&f, &bits, 4);
  return f;
}

inline std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The remainder that goes with floor_div, from 0 to b - 1. Taken from the
// remainder itself: `a - floor_div(a, b) * b` leaves the range for the
// lowest values.
inline std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  std::int64_t m = a % b;
  return m < 0 ? m + b : m;
}

inline std::int64_t per_second(TimeUnit u) {
  switch (u) {
    case TimeUnit::Second: return 1;
    case TimeUnit::Milli: return 1000;
    case TimeUnit::Micro: return 1000000;
    case TimeUnit::Nano: return 1000000000;
  }
  return 1;
}

inline void two(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

// Days since 1970-01-01 as a date of the proleptic Gregorian calendar.
using qv::civil_from_days;
using qv::CivilDate;

// The magnitude's decimal digits of a little-endian two's-complement
// integer of `width` bytes (4, 8, 16 or 32), and its sign.
inline std::string integer_digits(const std::uint8_t* p, std::size_t width, bool& negative) {
  std::string digits;
  if (width == 16) {
    // The common width, through the compiler's 128-bit arithmetic.
    unsigned __int128 x;
    std::memcpy(&x, p, 16);
    negative = (p[15] & 0x80) != 0;
    if (negative) x = ~x + 1;
    char buf[48];
    char* end = buf + sizeof buf;
    char* at = end;
    do {
      *--at = static_cast<char>('0' + static_cast<unsigned>(x % 10));
      x /= 10;
    } while (x != 0);
    digits.assign(at, end);
    return digits;
  }
  if (width <= 8) {
    std::int64_t x = 0;
    if (width == 4) {
      std::int32_t y;
      std::memcpy(&y, p, 4);
      x = y;
    } else {
      std::memcpy(&x, p, 8);
    }
    negative = x < 0;
    std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
    append_int(mag, digits);
    return digits;
  }
  // Groups of nine digits, least significant first, then reversed.
  std::vector<std::uint32_t> limbs(width / 4);
  for (std::size_t k = 0; k < limbs.size(); ++k) std::memcpy(&limbs[k], p + 4 * k, 4);
  negative = (p[width - 1] & 0x80) != 0;
  if (negative) {
    std::uint64_t carry = 1;
    for (auto& l : limbs) {
      std::uint64_t s = std::uint64_t(~l) + carry;
      l = static_cast<std::uint32_t>(s);
      carry = s >> 32;
    }
  }
  std::vector<std::uint32_t> groups;
  for (;;) {
    bool zero = true;
    std::uint64_t rem = 0;
    for (std::size_t k = limbs.size(); k-- > 0;) {
      std::uint64_t cur = (rem << 32) | limbs[k];
      limbs[k] = static_cast<std::uint32_t>(cur / 1000000000u);
      rem = cur % 1000000000u;
      zero &= limbs[k] == 0;
    }
    groups.push_back(static_cast<std::uint32_t>(rem));
    if (zero) break;
  }
  append_int(groups.back(), digits);
  for (std::size_t k = groups.size() - 1; k-- > 0;) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%09u", static_cast<unsigned>(groups[k]));
    digits += buf;
  }
  return digits;
}

// Lists as "[a, b]", structs as "{name: value, ...}" and maps as
// "{key: value, ...}", each member written by `inner` (the two writers
// differ only in how they write a member). False for any other type.
template <class Inner>
bool append_container(const ArrayView& v, std::int64_t i, std::string& out, Inner&& inner) {
  const DataType& t = v.type();
  switch (t.id) {
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::FixedSizeList: {
      const ArrayView& child = v.children()[0];
      std::int64_t from, to;
      if (t.id == TypeId::FixedSizeList) {
        from = v.struct_slot(i) * t.fixed_size;
        to = from + t.fixed_size;
      } else {
        std::tie(from, to) = v.list_range(i);
      }
      out += '[';
      for (std::int64_t k = from; k < to; ++k) {
        if (k > from) out += ", ";
        inner(child, k);
      }
      out += ']';
      return true;
    }
    case TypeId::Struct: {
      out += '{';
      std::int64_t slot = v.struct_slot(i);
      for (std::size_t c = 0; c < v.children().size(); ++c) {
        if (c) out += ", ";
        out += v.field().children[c].name;
        out += ": ";
        inner(v.children()[c], slot);
      }
      out += '}';
      return true;
    }
    case TypeId::Map: {
      const ArrayView& entries = v.children()[0];
      auto [from, to] = v.list_range(i);
      out += '{';
      for (std::int64_t k = from; k < to; ++k) {
        if (k > from) out += ", ";
        std::int64_t slot = entries.struct_slot(k);
        inner(entries.children()[0], slot);
        out += ": ";
        if (entries.children().size() > 1) inner(entries.children()[1], slot);
      }
      out += '}';
      return true;
    }
    default: return false;
  }
}

}  // namespace qv::arrow::parts
