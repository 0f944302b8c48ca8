// Days since 1970-01-01 to and from a date of the proleptic Gregorian
// calendar, with astronomical year numbering (year 0 is 1 BC), by 400-year
// eras so that any year takes the same few steps (Howard Hinnant's
// days_from_civil and civil_from_days). Header-only: every date cell of
// several drivers passes through here.
#pragma once

#include <cstdint>

namespace qv {

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  friend constexpr bool operator==(const CivilDate&, const CivilDate&) = default;
};

// The day count of a date. A day past its month's end counts on into the
// next month (February 31 is March 3 or 2), which a reader that must refuse
// such dates checks by going back with civil_from_days.
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The date of a day count.
constexpr CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

static_assert(civil_from_days(0) == CivilDate{1970, 1, 1});
static_assert(civil_from_days(-719468) == CivilDate{0, 3, 1});
static_assert(days_from_civil(2000, 2, 29) == 11016);
static_assert(days_from_civil(1, 1, 1) == -719162);

}  // namespace qv
