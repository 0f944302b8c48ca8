// Snowflake's wire forms of dates, times, timestamps and booleans, in the
// JSON rowset and in the Arrow one, read into the texts the program's Arrow
// display gives such values: 2024-01-02, 03:04:05.123, 2024-01-02
// 03:04:05.123, an instant (timestamp_ltz) in UTC marked "Z", a zoned one
// (timestamp_tz) at its own offset marked "+02:00", true and false. The
// service writes a date as its day count, a time and a timestamp as seconds
// with the column's scale of fraction digits (a zoned one followed by its
// offset in minutes plus 1440), a boolean as 1 or 0; as Arrow, a time or
// timestamp as its scaled integer, or as a struct of epoch seconds and
// nanoseconds (and the zone). A cell in any other form stays as it came.
#include <charconv>

#include "qv/arrow/array.h"
#include "qv/core/civil_days.h"
#include "qv/driver-snowflake/snowflake.h"

namespace qv::driver::snowflake {

namespace {

enum class Kind { Date, Time, Ntz, Ltz, Tz, Boolean, Other };

Kind kind_of(const RowTypeColumn* c) {
  if (!c) return Kind::Other;
  if (c->type == "date") return Kind::Date;
  if (c->type == "time") return Kind::Time;
  if (c->type == "timestamp_ntz") return Kind::Ntz;
  if (c->type == "timestamp_ltz") return Kind::Ltz;
  if (c->type == "timestamp_tz") return Kind::Tz;
  if (c->type == "boolean") return Kind::Boolean;
  return Kind::Other;
}

constexpr std::int64_t kNanos = 1000000000;

std::int64_t pow10(std::uint32_t n) {
  std::int64_t v = 1;
  while (n--) v *= 10;
  return v;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void append_digits(std::int64_t v, int width, std::string& out) {
  std::string d = std::to_string(v);
  if (static_cast<int>(d.size()) < width) out.append(static_cast<std::size_t>(width) - d.size(), '0');
  out += d;
}

// The proleptic Gregorian date of a day count from 1970-01-01.
void append_date(std::int64_t days, std::string& out) {
  const CivilDate date = civil_from_days(days);
  std::int64_t y = date.year;
  const std::int64_t m = date.month, d = date.day;
  if (y < 0) {
    out += '-';
    y = -y;
  }
  append_digits(y, 4, out);
  out += '-';
  append_digits(m, 2, out);
  out += '-';
  append_digits(d, 2, out);
}

// HH:MM:SS and, for a scale above 0, that many digits of the fraction.
void append_clock(std::int64_t second_of_day, std::int64_t nanos, std::uint32_t scale, std::string& out) {
  append_digits(second_of_day / 3600, 2, out);
  out += ':';
  append_digits(second_of_day / 60 % 60, 2, out);
  out += ':';
  append_digits(second_of_day % 60, 2, out);
  if (scale > 0) {
    out += '.';
    append_digits(nanos / pow10(9 - scale), static_cast<int>(scale), out);
  }
}

// The text of an instant `secs` + `nanos` (0 to 1e9 - 1); a zoned one is
// shown at its offset's wall time.
std::optional<std::string> stamp_text(Kind k, std::int64_t secs, std::int64_t nanos, std::uint32_t scale,
                                      std::optional<std::int64_t> offset_minutes) {
  if (offset_minutes && __builtin_add_overflow(secs, *offset_minutes * 60, &secs)) return std::nullopt;
  // Beyond year 9999 or before year -9999 the reading is left to the wire form.
  if (secs > 253402300799LL || secs < -377705116800LL) return std::nullopt;
  std::int64_t days = floor_div(secs, 86400);
  std::string out;
  append_date(days, out);
  out += ' ';
  append_clock(secs - days * 86400, nanos, scale, out);
  if (k == Kind::Ltz) out += 'Z';
  if (offset_minutes) {
    std::int64_t m = *offset_minutes;
    out += m < 0 ? '-' : '+';
    if (m < 0) m = -m;
    append_digits(m / 60, 2, out);
    out += ':';
    append_digits(m % 60, 2, out);
  }
  return out;
}

std::optional<std::int64_t> integer(std::string_view t) {
  std::int64_t v = 0;
  if (t.empty() || t.front() == '+') return std::nullopt;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// "-123.456": whole seconds (rounded down) and nanoseconds.
std::optional<std::pair<std::int64_t, std::int64_t>> seconds(std::string_view t) {
  bool negative = !t.empty() && t.front() == '-';
  if (negative) t.remove_prefix(1);
  std::string_view whole = t.substr(0, t.find('.'));
  std::string_view fraction = whole.size() < t.size() ? t.substr(whole.size() + 1) : std::string_view();
  if (whole.empty() || whole.size() > 15 || fraction.size() > 9 || (whole.size() < t.size() && fraction.empty()))
    return std::nullopt;
  for (char c : whole)
    if (c < '0' || c > '9') return std::nullopt;
  for (char c : fraction)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t s = *integer(whole);
  std::int64_t n = fraction.empty() ? 0 : *integer(fraction) * pow10(9 - static_cast<std::uint32_t>(fraction.size()));
  if (!negative) return std::make_pair(s, n);
  return n ? std::make_pair(-s - 1, kNanos - n) : std::make_pair(-s, std::int64_t(0));
}

std::optional<std::string> clock_text(std::int64_t secs, std::int64_t nanos, std::uint32_t scale) {
  if (secs < 0 || secs >= 86400) return std::nullopt;
  std::string out;
  append_clock(secs, nanos, scale, out);
  return out;
}

// A scaled integer as whole seconds and nanoseconds.
std::pair<std::int64_t, std::int64_t> unscaled(std::int64_t v, std::uint32_t scale) {
  std::int64_t per = pow10(scale);
  std::int64_t secs = floor_div(v, per);
  return {secs, (v - secs * per) * pow10(9 - scale)};
}

std::optional<std::int64_t> integer_slot(const arrow::ArrayView& v, std::int64_t i) {
  switch (v.type().id) {
    case arrow::TypeId::Int8: return v.value<std::int8_t>(i);
    case arrow::TypeId::Int16: return v.value<std::int16_t>(i);
    case arrow::TypeId::Int32: return v.value<std::int32_t>(i);
    case arrow::TypeId::Int64: return v.value<std::int64_t>(i);
    default: return std::nullopt;
  }
}

const arrow::ArrayView* member(const arrow::ArrayView& v, std::string_view name) {
  for (const auto& c : v.children())
    if (c.field().name == name) return &c;
  return nullptr;
}

}  // namespace

std::optional<std::string> json_value_text(std::optional<std::string> cell, const RowTypeColumn* column) {
  Kind k = kind_of(column);
  if (!cell || k == Kind::Other) return cell;
  const std::string& t = *cell;
  std::uint32_t scale = column->scale <= 9 ? column->scale : 9;
  std::optional<std::string> text;
  switch (k) {
    case Kind::Boolean:
      if (t == "1" || t == "true" || t == "TRUE") text = "true";
      else if (t == "0" || t == "false" || t == "FALSE") text = "false";
      break;
    case Kind::Date:
      if (auto days = integer(t); days && *days > -4000000 && *days < 3000000) {
        text.emplace();
        append_date(*days, *text);
      }
      break;
    case Kind::Time:
      if (auto s = seconds(t)) text = clock_text(s->first, s->second, scale);
      break;
    case Kind::Ntz:
    case Kind::Ltz:
      if (auto s = seconds(t)) text = stamp_text(k, s->first, s->second, scale, std::nullopt);
      break;
    case Kind::Tz: {
      auto space = t.rfind(' ');
      if (space == std::string::npos) break;
      auto s = seconds(std::string_view(t).substr(0, space));
      auto index = integer(std::string_view(t).substr(space + 1));
      if (s && index && *index >= 0 && *index <= 2880) text = stamp_text(k, s->first, s->second, scale, *index - 1440);
      break;
    }
    case Kind::Other: break;
  }
  return text ? text : cell;
}

std::optional<std::string> arrow_value_text(const arrow::ArrayView& v, std::int64_t i, const RowTypeColumn* column) {
  Kind k = kind_of(column);
  if (k == Kind::Other || k == Kind::Boolean || column->scale > 9 || v.is_null(i)) return std::nullopt;
  std::uint32_t scale = column->scale;
  if (auto n = integer_slot(v, i)) {
    if (k == Kind::Date) {
      std::string out;
      append_date(*n, out);
      return out;
    }
    auto [secs, nanos] = unscaled(*n, scale);
    if (k == Kind::Time) return clock_text(secs, nanos, scale);
    if (k == Kind::Ntz || k == Kind::Ltz) return stamp_text(k, secs, nanos, scale, std::nullopt);
    return std::nullopt;
  }
  if (v.type().id != arrow::TypeId::Struct || (k != Kind::Ntz && k != Kind::Ltz && k != Kind::Tz)) return std::nullopt;
  std::int64_t slot = v.struct_slot(i);
  const arrow::ArrayView* epoch = member(v, "epoch");
  const arrow::ArrayView* fraction = member(v, "fraction");
  const arrow::ArrayView* zone = member(v, "timezone");
  auto e = epoch ? integer_slot(*epoch, slot) : std::nullopt;
  if (!e || (k == Kind::Tz) != (zone != nullptr)) return std::nullopt;
  std::int64_t secs = *e, nanos = 0;
  if (fraction) {
    // Seconds and nanoseconds.
    auto f = integer_slot(*fraction, slot);
    if (!f || *f < 0 || *f >= kNanos) return std::nullopt;
    nanos = *f;
  } else {
    // The epoch scaled, as a zoned timestamp of a small scale comes.
    std::tie(secs, nanos) = unscaled(*e, scale);
  }
  std::optional<std::int64_t> offset;
  if (zone) {
    auto z = integer_slot(*zone, slot);
    if (!z || *z < 0 || *z > 2880) return std::nullopt;
    offset = *z - 1440;
  }
  return stamp_text(k, secs, nanos, scale, offset);
}

}  // namespace qv::driver::snowflake
