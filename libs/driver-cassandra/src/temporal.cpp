// Calendar arithmetic and decimal rendering for the cell texts: the
// proleptic Gregorian calendar with astronomical year numbering.
#include <cstdio>

#include "qv/core/civil_days.h"
#include "qv/driver-cassandra/cassandra.h"

namespace qv::driver::cassandra {

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The date of a day count from 1970-01-01.
std::string civil_text(std::int64_t days) {
  const CivilDate date = civil_from_days(days);
  const std::int64_t year = date.year, month = date.month, day = date.day;
  char buf[48];
  // Four characters at least, the sign counted in the width.
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day));
  return buf;
}

}  // namespace

std::string fraction_text(std::int64_t nanos, int digits) {
  if (nanos == 0) return {};
  std::int64_t div = 1;
  for (int i = 0; i < 9 - digits; ++i) div *= 10;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", digits, static_cast<long long>(nanos / div));
  std::string s(buf);
  while (!s.empty() && s.back() == '0') s.pop_back();
  return "." + s;
}

// A CQL date counts days from 2^31 at 1970-01-01.
std::string date_text(std::uint32_t day) { return civil_text(static_cast<std::int64_t>(day) - 2147483648LL); }

std::string timestamp_text(std::int64_t millis) {
  // Millisecond counts near the ends of the range would overflow the day
  // product; the quotient and remainder are taken apart instead.
  std::int64_t day = floor_div(millis, 86400000);
  std::int64_t ms = millis - day * 86400000;
  char buf[32];
  std::snprintf(buf, sizeof buf, " %02lld:%02lld:%02lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>((ms / 60000) % 60), static_cast<long long>((ms / 1000) % 60));
  return civil_text(day) + buf + fraction_text((ms % 1000) * 1000000, 3) + "+0000";
}

std::string time_text(std::int64_t nanos) {
  constexpr std::int64_t kDay = 86400000000000LL;
  std::int64_t n = nanos % kDay;
  if (n < 0) n += kDay;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(n / 3600000000000LL),
                static_cast<long long>((n / 60000000000LL) % 60), static_cast<long long>((n / 1000000000LL) % 60));
  return buf + fraction_text(n % 1000000000LL, 9);
}

std::string varint_text(std::string_view bytes, std::int32_t scale) {
  if (bytes.empty()) return "0";
  std::vector<std::uint8_t> mag(bytes.begin(), bytes.end());
  bool negative = mag[0] & 0x80;
  if (negative) {
    for (auto& b : mag) b = static_cast<std::uint8_t>(~b);
    for (std::size_t i = mag.size(); i-- > 0;) {
      if (++mag[i] != 0) break;
    }
  }
  // Base 256 to base 10 by repeated division, least significant digit first.
  std::string digits;
  std::size_t start = 0;
  while (start < mag.size() && mag[start] == 0) ++start;
  while (start < mag.size()) {
    unsigned rem = 0;
    for (std::size_t i = start; i < mag.size(); ++i) {
      unsigned cur = rem * 256 + mag[i];
      mag[i] = static_cast<std::uint8_t>(cur / 10);
      rem = cur % 10;
    }
    digits.push_back(static_cast<char>('0' + rem));
    while (start < mag.size() && mag[start] == 0) ++start;
  }
  if (digits.empty()) digits = "0";
  std::string text(digits.rbegin(), digits.rend());
  if (scale > 0) {
    auto s = static_cast<std::size_t>(scale);
    if (text.size() <= s) text.insert(0, s - text.size() + 1, '0');
    text.insert(text.size() - s, ".");
  } else if (scale < 0) {
    text += "E" + std::to_string(-static_cast<std::int64_t>(scale));
  }
  return negative ? "-" + text : text;
}

}  // namespace qv::driver::cassandra
