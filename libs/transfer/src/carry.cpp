#include "qv/transfer/carry.h"

#include <cstdio>

#include "messages.h"
#include "qv/core/base64.h"
#include "qv/core/civil_days.h"
#include "qv/core/json.h"
#include "qv/driver/hex_text.h"
#include "qv/core/ascii_case.h"

namespace qv::transfer {

namespace {

using driver::BinaryText;
using driver::InstantForm;
using driver::TruthForm;

bool digits_at(std::string_view t, std::size_t at, std::size_t n) {
  if (at + n > t.size()) return false;
  for (std::size_t i = at; i < at + n; ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

int number_at(std::string_view t, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
  return v;
}

int days_in_month(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

void two(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

namespace {

// A moment with its offset as UTC; `bc` reads the year as one before the
// common era (its mark already taken off), counted as astronomers count it
// (1 BC is year 0), so that a shift across a day, a month or the year finds
// the days that year has. Sets `*bc_after` to whether the instant in UTC is
// still before the common era; without `bc` a year before 1 is not placed.
ZonedMoment read_moment(std::string_view t, bool bc, bool* bc_after) {
  ZonedMoment m;
  // The date: four digits of year, month, day.
  if (!digits_at(t, 0, 4) || t.size() < 19 || t[4] != '-' || !digits_at(t, 5, 2) || t[7] != '-' ||
      !digits_at(t, 8, 2) || (t[10] != ' ' && t[10] != 'T') || !digits_at(t, 11, 2) || t[13] != ':' ||
      !digits_at(t, 14, 2) || t[16] != ':' || !digits_at(t, 17, 2))
    return m;
  std::size_t at = 19;
  std::size_t fraction = at;
  if (at < t.size() && t[at] == '.') {
    ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
  }
  std::string_view digits = t.substr(fraction, at - fraction);  // ".123" or empty
  // The offset, written against the time or after a blank.
  if (at + 1 < t.size() && t[at] == ' ' && (t[at + 1] == '+' || t[at + 1] == '-')) ++at;
  if (at >= t.size()) return m;
  int sign = 0, oh = 0, om = 0, os = 0;
  if (t[at] == 'Z') {
    sign = 1;
    ++at;
  } else if (t[at] == '+' || t[at] == '-') {
    sign = t[at] == '-' ? -1 : 1;
    ++at;
    if (!digits_at(t, at, 2)) return m;
    oh = number_at(t, at, 2);
    at += 2;
    auto part = [&](int& v) {
      std::size_t from = at + (at < t.size() && t[at] == ':' ? 1 : 0);
      if (!digits_at(t, from, 2)) return false;
      v = number_at(t, from, 2);
      at = from + 2;
      return true;
    };
    if (part(om)) part(os);
  } else {
    return m;  // something else follows the time of day: not a moment this reads
  }
  m.found = ZonedMoment::Found::Unreadable;
  if (at != t.size() || digits.size() == 1) return m;  // " BC", or a point without digits
  std::int64_t year = number_at(t, 0, 4);
  if (bc) {
    if (year == 0) return m;
    year = 1 - year;
  }
  int month = number_at(t, 5, 2), day = number_at(t, 8, 2);
  int hour = number_at(t, 11, 2), minute = number_at(t, 14, 2), second = number_at(t, 17, 2);
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59 || oh > 23 || om > 59 || os > 59)
    return m;
  std::int64_t seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                         hour * 3600 + minute * 60 + second;
  seconds -= sign * (oh * 3600 + om * 60 + os);
  std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  std::int64_t of_day = seconds - days * 86400;
  const CivilDate date = civil_from_days(days);
  year = date.year;
  const int mo = static_cast<int>(date.month), d = static_cast<int>(date.day);
  if (bc_after) *bc_after = bc && year < 1;
  if (bc && year < 1) year = 1 - year;
  if (year < 1 || year > 9999) return m;
  std::string& out = m.utc;
  char y[8];
  std::snprintf(y, sizeof y, "%04d", static_cast<int>(year));
  out += y;
  out += '-';
  two(out, mo);
  out += '-';
  two(out, d);
  out += ' ';
  two(out, static_cast<int>(of_day / 3600));
  out += ':';
  two(out, static_cast<int>(of_day / 60 % 60));
  out += ':';
  two(out, static_cast<int>(of_day % 60));
  out += digits;
  m.found = ZonedMoment::Found::Instant;
  return m;
}

}  // namespace

ZonedMoment read_zoned_moment(std::string_view t) { return read_moment(t, false, nullptr); }

ZonedMoment wall_clock_in_utc(std::string_view text) {
  std::string t(text);
  if (t.size() == 10 && t[4] == '-' && t[7] == '-') t += " 00:00:00";
  return read_zoned_moment(t + "+00");
}

std::optional<std::string> utc_clock(std::string_view text, driver::EraForm era, std::string_view offset) {
  auto moment = read_zoned_moment(text);
  if (moment.found == ZonedMoment::Found::Instant) return moment.utc + std::string(offset);
  if (moment.found != ZonedMoment::Found::Unreadable) return std::nullopt;
  auto mark = read_era(text, era);
  bool still_bc = false;
  if (!mark.before_common_era) return std::nullopt;
  auto bc = read_moment(mark.text, true, &still_bc);
  if (bc.found != ZonedMoment::Found::Instant) return std::nullopt;
  std::string utc = bc.utc + std::string(offset);
  return still_bc ? with_era(std::move(utc), era) : utc;
}

// A value as a refusal shows it: between double quotes, control characters
// escaped, cut after 40 bytes on a character boundary.
std::string shown_value(std::string_view text) {
  constexpr std::size_t kMost = 40;
  std::size_t end = text.size();
  bool cut = end > kMost;
  if (cut) {
    end = kMost;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  std::string out = "\"";
  for (char ch : text.substr(0, end)) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  out += cut ? "\"..." : "\"";
  return out;
}

EraMark read_era(std::string_view t, driver::EraForm form) {
  if (form == driver::EraForm::Suffix && t.size() > 3 && t.ends_with(" BC"))
    return {std::string(t.substr(0, t.size() - 3)), true};
  if (form == driver::EraForm::AfterDate) {
    // After the date, before any time of day.
    std::size_t end = t.find(' ');
    if (end != std::string_view::npos && t.substr(end).starts_with(" (BC)"))
      return {std::string(t.substr(0, end)) + std::string(t.substr(end + 5)), true};
  }
  return {std::string(t), false};
}

std::string with_era(std::string text, driver::EraForm form) {
  if (form == driver::EraForm::Suffix) return text + " BC";
  if (form == driver::EraForm::AfterDate) {
    std::size_t end = text.find(' ');
    text.insert(end == std::string::npos ? text.size() : end, " (BC)");
  }
  return text;
}

std::optional<bool> read_truth(std::string_view text) {
  const std::string lower = qv::text::ascii_lower(text);
  if (lower == "t" || lower == "true" || lower == "yes" || lower == "on" || lower == "1") return true;
  if (lower == "f" || lower == "false" || lower == "no" || lower == "off" || lower == "0") return false;
  return std::nullopt;
}

// The bytes of a "Binary(0xS, B)" text; none for any other text. The
// subtype says what the bytes are to the source and is no part of them.
std::optional<std::string> subtyped_bytes(std::string_view text) {
  constexpr std::string_view head = "Binary(0x";
  if (!text.starts_with(head) || !text.ends_with(")")) return std::nullopt;
  text.remove_prefix(head.size());
  text.remove_suffix(1);
  const auto comma = text.find(", ");
  if (comma == 0 || comma > 2) return std::nullopt;
  for (char c : text.substr(0, comma))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  auto bytes = qv::text::decode_base64(text.substr(comma + 2));
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> carried_binary(std::string_view text, BinaryText form) {
  std::optional<std::string> bytes;
  if (form == BinaryText::BackslashHex) {
    bytes = driver::bytes_of_hex(text, "\\x");
  } else if (form == BinaryText::Subtyped) {
    bytes = subtyped_bytes(text);
  } else {
    // Printable bytes as they are, the others "\xHH"; a backslash alone is
    // never written so.
    std::string b;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\\') {
        b += text[i];
        continue;
      }
      auto one = i + 3 < text.size() && text[i + 1] == 'x' ? driver::bytes_of_hex(text.substr(i + 2, 2))
                                                           : std::optional<std::string>();
      if (!one) return std::nullopt;
      b += *one;
      i += 3;
    }
    bytes = std::move(b);
  }
  if (!bytes) return std::nullopt;
  return driver::hex_text(*bytes, driver::HexCase::Lower, "\\x");
}

ValueClass compared_class(ValueClass left, ValueClass right) {
  for (ValueClass c :
       {ValueClass::Binary, ValueClass::Boolean, ValueClass::Temporal, ValueClass::Number, ValueClass::Json})
    if (left == c || right == c) return c;
  return ValueClass::Text;
}

namespace {

// A fraction's trailing zeros dropped, and its point with them when none is left.
std::string without_trailing_zeros(std::string t) {
  auto point = t.find('.');
  if (point == std::string::npos) return t;
  std::size_t end = t.size();
  while (end > point + 1 && t[end - 1] == '0') --end;
  if (end == point + 1) end = point;
  return t.substr(0, end);
}

std::string comparable_moment(std::string_view text) {
  // The era first: PostgreSQL's " BC" after the value, DuckDB's " (BC)" after the date.
  auto era = read_era(text, driver::EraForm::Suffix);
  if (!era.before_common_era) era = read_era(text, driver::EraForm::AfterDate);
  std::string t = std::move(era.text);
  const std::string mark = era.before_common_era ? " BC" : "";
  auto moment = read_zoned_moment(t);
  if (moment.found == ZonedMoment::Found::Instant) return without_trailing_zeros(moment.utc) + "Z" + mark;
  if (moment.found == ZonedMoment::Found::Unreadable) return std::string(text);
  // A date and a time of day without a zone, read as UTC, as a copy writes an
  // instant where a kind takes no offset.
  if (t.size() >= 19 && t[4] == '-' && t[7] == '-' && (t[10] == ' ' || t[10] == 'T') && t[13] == ':') {
    t[10] = ' ';
    std::size_t end = 19;
    while (end < t.size() && (t[end] == '.' || (t[end] >= '0' && t[end] <= '9'))) ++end;
    if (end == t.size()) return without_trailing_zeros(t) + "Z" + mark;
  }
  // A time of day alone: its fraction's zeros.
  if (t.size() >= 8 && t[2] == ':' && t[5] == ':') {
    std::size_t end = 8;
    while (end < t.size() && (t[end] == '.' || (t[end] >= '0' && t[end] <= '9'))) ++end;
    return without_trailing_zeros(t.substr(0, end)) + t.substr(end) + mark;
  }
  return t + mark;
}

std::string comparable_bytes(std::string_view text, driver::BinaryText form) {
  std::optional<std::string> bytes;
  if (text.starts_with("\\x")) bytes = driver::bytes_of_hex(text, "\\x");
  if (!bytes && form != driver::BinaryText::BackslashHex) {
    if (auto hex = carried_binary(text, form)) bytes = driver::bytes_of_hex(*hex, "\\x");
  }
  return driver::hex_text(bytes ? *bytes : std::string(text), driver::HexCase::Lower, "");
}

}  // namespace

namespace {

// A JSON text as it is compared: blanks dropped, each string written one
// way, each number by its decimal digits. So numbers compare as the servers'
// binary JSON compares them (1.10 is 1.1) and keep the digits a double would
// round away, which made two documents differing in the 18th digit alike.
// None when the text is no JSON.
std::optional<std::string> comparable_json(std::string_view t) {
  if (!parse_json(t)) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < t.size();) {
    char c = t[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (t[j] != '"') j += t[j] == '\\' ? 2 : 1;
      auto string = parse_json(t.substr(i, j + 1 - i));
      if (!string) return std::nullopt;
      write_json(*string, out);
      i = j + 1;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t j = i;
      while (j < t.size() &&
             (t[j] == '-' || t[j] == '+' || t[j] == '.' || t[j] == 'e' || t[j] == 'E' || (t[j] >= '0' && t[j] <= '9')))
        ++j;
      auto number = t.substr(i, j - i);
      auto digits = decimal_digits(number);
      out += digits ? *digits : std::string(number);
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string comparable_value(std::string_view text, ValueClass cls, driver::BinaryText binary) {
  switch (cls) {
    case ValueClass::Boolean: {
      auto truth = read_truth(text);
      return truth ? std::string(*truth ? "t" : "f") : std::string(text);
    }
    case ValueClass::Number: {
      auto digits = decimal_digits(text);
      return digits ? *digits : std::string(text);
    }
    case ValueClass::Temporal: return comparable_moment(text);
    case ValueClass::Binary: return comparable_bytes(text, binary);
    case ValueClass::Json: {
      auto canon = comparable_json(text);
      return canon ? *canon : std::string(text);
    }
    default: return std::string(text);
  }
}

qv::Result<ValueCarrier, AppError> ValueCarrier::plan(CarryPlan p) {
  using K = ColumnTaking::Kind;
  ValueCarrier c;
  c.names_ = std::move(p.names);
  c.positions_ = std::move(p.positions);
  c.marker_ = p.marker;
  c.target_types_ = std::move(p.target_types);
  c.takings_ = std::move(p.takings);
  c.target_types_.resize(c.positions_.size());
  c.takings_.resize(c.positions_.size());
  if (p.kinds) {
    c.from_ = p.kinds->first;
    c.into_ = p.kinds->second;
  } else if (p.moments) {
    c.from_ = c.into_ = *p.moments;
  }
  for (std::size_t j = 0; j < c.positions_.size(); ++j) {
    const ColumnMeta none;
    const ColumnMeta& meta = j < p.source.size() ? p.source[j] : none;
    const ColumnTaking& taking = c.takings_[j];
    const SourceShape shape = source_shape(meta.type_name);
    Way w;
    if (!p.kinds && p.moments && meta.class_ == ValueClass::Temporal && shape == SourceShape::Plain &&
        c.into_.instants != InstantForm::AsGiven) {
      // One kind: a moment goes as the instant in UTC, and a clock without
      // a zone into a column of instants is read as that clock in UTC.
      w.as = As::Instant;
      w.wall_in_utc = taking.kind == K::Temporal && taking.zoned;
    }
    if (p.kinds) {
      const driver::CopyForms& into = c.into_;
      const bool bits_source = c.from_.bit_strings && bit_string_type(meta.type_name);
      if (bits_source && !into.bit_strings && into.takes_binary && taking.kind != K::Binary &&
          bit_string_type(c.target_types_[j])) {
        // Bits written as "0" and "1" into a BIT that keeps bytes (MariaDB's)
        // go as the bytes whose value they are: that column would read the
        // text "101" as the three characters' bytes, 0x313031.
        w.as = As::BitBytes;
      } else if (meta.class_ == ValueClass::Binary && bits_source) {
        // Bits written as "0" and "1" are no bytes: they go as their text
        // into a kind that reads bits so, and nowhere else, since a column
        // of bytes or another kind's BIT would keep that text's characters.
        w.unreadable = taking.kind == K::Binary || (!into.bit_strings && bit_string_type(c.target_types_[j]));
      } else if (meta.class_ == ValueClass::Binary && qv::text::ascii_lower(meta.type_name) == "bit" &&
                 into.bit_strings && bit_string_type(c.target_types_[j])) {
        // A BIT whose driver writes the bytes that hold it (MariaDB's)
        // goes into a bit string column as its bits, at that column's
        // width: its bytes would be read as the characters "\x05".
        w.as = As::Bits;
        if (j < p.source_types.size()) w.source_bits = bit_width(p.source_types[j]).bits;
        if (w.source_bits < 0 && j < p.source_types.size() && qv::text::ascii_lower(p.source_types[j]) == "bit")
          w.source_bits = 1;
      } else if (meta.class_ == ValueClass::Binary) {
        if (!into.takes_binary)
          return err(AppError::refused(msg::copy_binary_not_taken(j < c.names_.size() ? c.names_[j] : "")));
        w.as = As::Binary;
      } else if (meta.class_ == ValueClass::Boolean && into.truth != TruthForm::AsGiven) {
        w.as = As::Truth;
      } else if (meta.class_ == ValueClass::Temporal && into.instants != InstantForm::AsGiven &&
                 shape != SourceShape::Interval) {
        w.as = As::Instant;
      }
      // A wall clock going into a column of instants: a date and time the
      // source keeps without a zone (a DATETIME, a timestamp without one, a
      // text of SQLite's) is that clock in UTC, never in the target
      // session's zone, which would move it by that zone's offset on the way
      // back from where a copy wrote an instant's UTC clock.
      const bool textual = meta.class_ == ValueClass::Text || meta.class_ == ValueClass::Other;
      if (taking.kind == K::Temporal && taking.zoned && into.instants != InstantForm::AsGiven &&
          shape == SourceShape::Plain && (w.as == As::Instant || (w.as == As::Text && textual))) {
        w.as = As::Instant;
        w.wall_in_utc = true;
      }
      // Each kind marks a date before the common era its own way, and
      // DuckDB reads PostgreSQL's " BC" as no mark at all.
      w.era = meta.class_ == ValueClass::Temporal && shape != SourceShape::Interval &&
              c.from_.era != driver::EraForm::AsGiven && into.era != driver::EraForm::AsGiven &&
              c.from_.era != into.era;
      // Another kind writes its arrays, lists and spans of time in a form of
      // its own: only a column that keeps any text takes them as they are.
      // PostgreSQL's reading of a span of time takes the other kinds' texts.
      bool reads_spans = taking.kind == K::Interval && into.era == driver::EraForm::Suffix;
      if ((shape == SourceShape::Nested || shape == SourceShape::Interval) && taking.kind != K::Unknown &&
          taking.kind != K::Text && !(shape == SourceShape::Interval && reads_spans))
        w.unreadable = true;
      // Bits as "0" and "1" in a column of numbers, dates or bytes would be
      // read as another value (B'1010' as one thousand and ten); a single 0
      // or 1 is still a truth value.
      if (bits_source && w.as != As::BitBytes && taking.kind != K::Unknown && taking.kind != K::Text &&
          taking.kind != K::Boolean && !bit_string_type(c.target_types_[j]))
        w.unreadable = true;
    }
    // A text bound for a column of moments without a zone is read as a
    // load reads a file's field there, since nothing says which zone wrote
    // it and PostgreSQL and DuckDB would keep its clock and drop its zone;
    // so are the moments of a kind whose columns keep whatever they are
    // given (SQLite's), which are texts too. A moment of any other kind's
    // moment column is its driver's own text, carried above.
    const bool texts = meta.class_ == ValueClass::Text || meta.class_ == ValueClass::Other ||
                       (meta.class_ == ValueClass::Temporal && c.from_.reads_stored_as);
    if ((p.kinds || p.moments) && texts && shape == SourceShape::Plain && taking.kind == K::Temporal && !taking.zoned &&
        (w.as == As::Text || w.as == As::Instant) && !w.unreadable) {
      w.as = As::Text;
      w.zoned_text = zoned_text_reading(c.target_types_[j], taking, c.into_);
    }
    // A UNION's text is its member's value alone: read back into a typed
    // column (another DuckDB file's UNION among them) it becomes the first
    // member that takes that text, 7 of an INTEGER member arriving as the
    // text '7' of a VARCHAR one. Only a text column keeps what it showed.
    w.union_member = !w.unreadable && qv::text::ascii_lower(meta.type_name).starts_with("union") &&
                     taking.kind != K::Unknown && taking.kind != K::Text;
    // Money's text carries its currency's marks; a column of another type
    // takes its number.
    w.money =
        shape == SourceShape::Money && taking.kind != K::Money && taking.kind != K::Unknown && taking.kind != K::Text;
    w.number = meta.class_ == ValueClass::Number;
    // A number held in a column of another class (SQLite keeps each value in
    // the class it was given, whatever the column says) is still rounded by
    // a numeric target without a word: DuckDB reads the text 1.5 into an
    // INTEGER as 2. A text that is no plain number is the server's to judge.
    const bool numeric_target =
        taking.kind == K::Integer || taking.kind == K::Decimal || taking.kind == K::Float || taking.kind == K::Double;
    w.fit = w.number || w.money || numeric_target;
    w.cut = taking.kind == K::Text && taking.length > 0;
    w.moment = taking.kind == K::Temporal && (taking.fraction >= 0 || taking.date_only) &&
               shape != SourceShape::Interval && shape != SourceShape::Nested;
    c.ways_.push_back(w);
  }
  return c;
}

qv::Result<ValueCarrier, AppError> ValueCarrier::plan(const std::vector<ColumnMeta>& source,
                                                      const std::vector<std::string>& names,
                                                      const std::vector<std::size_t>& positions,
                                                      std::optional<std::size_t> marker, const driver::CopyForms& from,
                                                      const driver::CopyForms& into) {
  return plan(CarryPlan{source, names, positions, marker, std::pair{from, into}, {}, {}});
}

qv::Result<void, AppError> ValueCarrier::carry(Row& row, std::uint64_t number) const {
  for (std::size_t j = 0; j < ways_.size(); ++j) {
    const Way& w = ways_[j];
    if (w.as == As::Text && !w.money && !w.fit && !w.unreadable && !w.era && !w.cut && !w.moment && !w.union_member &&
        !w.zoned_text.any())
      continue;
    std::size_t p = positions_[j];
    if (p >= row.size() || !row[p]) continue;
    std::string& text = *row[p];
    const std::string& name = names_[j];
    // The marker letter of this value, where the source's rows carry one.
    char letter = 0;
    if (marker_ && *marker_ < row.size() && row[*marker_] && p < row[*marker_]->size()) letter = (*row[*marker_])[p];
    if (w.union_member)
      return err(AppError::refused(msg::copy_union_member_lost(number, name, shown_value(text), target_types_[j])));
    if (w.unreadable)
      return err(AppError::refused(msg::copy_value_unreadable(number, name, shown_value(text), target_types_[j])));
    switch (w.as) {
      case As::Text:
        if (auto refused = read_zoned_text(text, w.zoned_text, into_.era, number, name))
          return err(std::move(*refused));
        break;
      case As::Binary: {
        // A marker letter says how this one value is written: "b" as "\x"
        // and digits, "x" as digits alone, any other letter a value that is
        // not stored as binary at all, whose own bytes are carried.
        std::optional<std::string> carried;
        if (!marker_) carried = carried_binary(text, from_.binary_text);
        else if (letter == 'b') carried = carried_binary(text, BinaryText::BackslashHex);
        else if (letter == 'x') carried = carried_binary("\\x" + text, BinaryText::BackslashHex);
        else carried = driver::hex_text(text, driver::HexCase::Lower, "\\x");
        if (!carried)
          return err(AppError::refused(msg::copy_value_not_read(number, name, shown_value(text), "a binary value")));
        text = std::move(*carried);
        break;
      }
      case As::Bits: {
        // Only a value the source wrote as its bytes; one of another
        // letter (a number in a column declared BIT) goes as it is.
        std::optional<std::string> bytes;
        if (!marker_) bytes = carried_binary(text, from_.binary_text);
        else if (letter == 'b') bytes = carried_binary(text, BinaryText::BackslashHex);
        else if (letter == 'x') bytes = carried_binary("\\x" + text, BinaryText::BackslashHex);
        else break;
        if (bytes) bytes = driver::bytes_of_hex(*bytes, "\\x");
        if (!bytes)
          return err(AppError::refused(msg::copy_value_not_read(number, name, shown_value(text), "a binary value")));
        std::string bits;
        bits.reserve(bytes->size() * 8);
        for (unsigned char b : *bytes)
          for (int k = 7; k >= 0; --k) bits += (b >> k) & 1 ? '1' : '0';
        // The bits of the value's own width, then the target's: zeros in
        // front where it holds more, and no bit but a leading zero dropped.
        auto width = static_cast<std::size_t>(w.source_bits);
        if (w.source_bits > 0 && width < bits.size() && bits.find('1') >= bits.size() - width)
          bits.erase(0, bits.size() - width);
        const BitWidth into = bit_width(target_types_[j]);
        if (into.bits > 0) {
          auto room = static_cast<std::size_t>(into.bits);
          if (bits.size() > room) {
            if (bits.find('1') < bits.size() - room)
              return err(AppError::refused(msg::copy_number_too_large(number, name, bits, target_types_[j])));
            bits.erase(0, bits.size() - room);
          }
          if (into.exact && bits.size() < room) bits.insert(0, room - bits.size(), '0');
        }
        text = std::move(bits);
        break;
      }
      case As::BitBytes: {
        if (text.empty() || text.find_first_not_of("01") != std::string::npos)
          return err(AppError::refused(msg::copy_value_unreadable(number, name, shown_value(text), target_types_[j])));
        // Leading zeros hold no value; what is left must fit the column.
        auto first = text.find('1');
        std::string_view bits =
            first == std::string::npos ? std::string_view("0") : std::string_view(text).substr(first);
        const BitWidth room = bit_width(target_types_[j]);
        if (room.bits > 0 && bits.size() > static_cast<std::size_t>(room.bits))
          return err(AppError::refused(msg::copy_number_too_large(number, name, text, target_types_[j])));
        std::string bytes((bits.size() + 7) / 8, '\0');
        std::size_t shift = bytes.size() * 8 - bits.size();
        for (std::size_t k = 0; k < bits.size(); ++k)
          if (bits[k] == '1') {
            std::size_t at = shift + k;
            bytes[at / 8] = static_cast<char>(static_cast<unsigned char>(bytes[at / 8]) | (0x80u >> (at % 8)));
          }
        text = driver::hex_text(bytes, driver::HexCase::Lower, "\\x");
        break;
      }
      case As::Truth: {
        auto truth = read_truth(text);
        if (!truth)
          return err(AppError::refused(msg::copy_value_not_read(number, name, shown_value(text), "a truth value")));
        text = into_.truth == TruthForm::Digits ? (*truth ? "1" : "0") : (*truth ? "true" : "false");
        break;
      }
      case As::Instant: {
        auto moment = read_zoned_moment(text);
        // "z" marks a moment the source wrote in UTC without its offset.
        if (letter == 'z' && moment.found == ZonedMoment::Found::NoZone)
          if (auto utc = read_zoned_moment(text + "+00"); utc.found == ZonedMoment::Found::Instant) moment = utc;
        if (w.wall_in_utc && moment.found == ZonedMoment::Found::NoZone) {
          if (auto utc = wall_clock_in_utc(text); utc.found == ZonedMoment::Found::Instant) {
            moment = std::move(utc);
          } else {
            // A clock before the common era: the same clock in UTC, its
            // era's mark kept where the source writes it, for the step below.
            auto era = read_era(text, from_.era);
            if (era.before_common_era && into_.instants == InstantForm::Utc)
              if (auto bc = wall_clock_in_utc(era.text); bc.found == ZonedMoment::Found::Instant)
                text = with_era(bc.utc + "+00", from_.era);
          }
        }
        if (moment.found == ZonedMoment::Found::Unreadable && into_.instants == InstantForm::Utc) {
          // An instant before the common era: its clock in UTC, with the
          // mark where the source writes it, for the step below; a column
          // without a zone would keep the source session's clock.
          auto era = read_era(text, from_.era);
          bool still_bc = false;
          if (era.before_common_era)
            if (auto bc = read_moment(era.text, true, &still_bc); bc.found == ZonedMoment::Found::Instant) {
              text = still_bc ? with_era(bc.utc + "+00", from_.era) : bc.utc + "+00";
              break;
            }
        }
        if (moment.found == ZonedMoment::Found::Instant) {
          text = into_.instants == InstantForm::Utc ? moment.utc + "+00" : std::move(moment.utc);
        } else if (moment.found == ZonedMoment::Found::Unreadable && into_.instants == InstantForm::UtcWithoutOffset) {
          return err(AppError::refused(msg::copy_moment_not_placed(number, name, shown_value(text))));
        }
        break;
      }
    }
    if (w.era) {
      auto mark = read_era(text, from_.era);
      if (mark.before_common_era) {
        if (into_.era == driver::EraForm::None)
          return err(AppError::refused(msg::copy_era_not_kept(number, name, shown_value(text))));
        text = with_era(std::move(mark.text), into_.era);
      }
    }
    if (w.money) {
      auto amount = money_number(text);
      if (!amount)
        return err(AppError::refused(msg::copy_value_not_read(number, name, shown_value(text), "a sum of money")));
      text = std::move(*amount);
    }
    if (w.moment)
      if (auto lost = moment_cut(text, takings_[j]))
        return err(AppError::refused(
            msg::copy_moment_cut(number, name, shown_value(text), target_types_[j], *lost == MomentLoss::TimeOfDay)));
    if (w.cut)
      if (auto cut = text_cut(text, takings_[j]))
        return err(AppError::refused(
            msg::copy_text_cut(number, name, shown_value(text), *cut, target_types_[j], takings_[j].length)));
    if (w.fit) {
      auto fit = fit_number(text, takings_[j]);
      if (fit.verdict == NumberFit::Verdict::Rounded)
        return err(AppError::refused(msg::copy_number_rounded(number, name, text, target_types_[j], fit.kept)));
      if (fit.verdict == NumberFit::Verdict::TooLarge)
        return err(AppError::refused(msg::copy_number_too_large(number, name, text, target_types_[j])));
    }
  }
  return {};
}

std::string ValueCarrier::stored_as(const Row& row) const {
  std::string out(ways_.size(), 'c');
  const std::string* letters = marker_ && *marker_ < row.size() && row[*marker_] ? &*row[*marker_] : nullptr;
  for (std::size_t j = 0; j < ways_.size(); ++j) {
    char letter = letters && positions_[j] < letters->size() ? (*letters)[positions_[j]] : 0;
    if (ways_[j].as == As::Binary || ways_[j].as == As::BitBytes) out[j] = 'b';
    else if (letter == 'i' || letter == 'r' || letter == 'b' || letter == 'c') out[j] = letter;
    else if (ways_[j].number) out[j] = 'd';
  }
  return out;
}

std::vector<bool> ValueCarrier::clocks_in_utc() const {
  std::vector<bool> out;
  out.reserve(ways_.size());
  for (const Way& w : ways_) out.push_back(w.zoned_text.server);
  return out;
}

AppError ValueCarrier::unplaced(std::uint64_t number, std::size_t column, std::string_view text,
                                std::string_view why) const {
  return zoned_text_unplaced(number, column < names_.size() ? names_[column] : "", text,
                             column < target_types_.size() ? target_types_[column] : "", why);
}

std::vector<bool> ValueCarrier::binary_columns() const {
  std::vector<bool> out;
  out.reserve(ways_.size());
  for (const Way& w : ways_) out.push_back(w.as == As::Binary || w.as == As::BitBytes);
  return out;
}

bool ValueCarrier::instants_in_utc() const {
  if (into_.instants != InstantForm::UtcWithoutOffset) return false;
  for (const Way& w : ways_)
    if (w.as == As::Instant) return true;
  return false;
}

}  // namespace qv::transfer
