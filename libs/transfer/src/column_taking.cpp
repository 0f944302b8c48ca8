#include "qv/transfer/column_taking.h"

#include <charconv>
#include <vector>

#include "messages.h"
#include "qv/transfer/carry.h"
#include "qv/core/ascii_case.h"
#include "qv/driver/zoned_texts.h"

namespace qv::transfer {

namespace {

std::string lower(std::string_view s) { return qv::text::ascii_lower(s); }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (s == n) return true;
  return false;
}

// The numbers between the parentheses after the type's name: "(12,2)" gives 12 and 2.
std::vector<int> type_arguments(std::string_view args) {
  std::vector<int> out;
  if (args.empty() || args.front() != '(' || args.back() != ')') return out;
  args = args.substr(1, args.size() - 2);
  while (!args.empty()) {
    auto comma = args.find(',');
    std::string_view one = trimmed(args.substr(0, comma));
    int v = 0;
    auto [p, ec] = std::from_chars(one.data(), one.data() + one.size(), v);
    if (ec != std::errc() || p != one.data() + one.size()) return {};
    out.push_back(v);
    if (comma == std::string_view::npos) break;
    args.remove_prefix(comma + 1);
  }
  return out;
}

// A number text as sign, whole digits (no leading zeros) and fraction
// digits (no trailing zeros); none when it is not a plain decimal number.
struct Decimal {
  bool negative = false;
  std::string whole;
  std::string fraction;
};
std::optional<Decimal> read_decimal(std::string_view t) {
  Decimal d;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) d.negative = t[i++] == '-';
  std::string digits;
  std::size_t point = std::string::npos;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') digits += t[i];
    else if (t[i] == '.' && point == std::string::npos) point = digits.size();
    else break;
  }
  if (digits.empty()) return std::nullopt;
  if (point == std::string::npos) point = digits.size();
  long long exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - from < 6) exponent = exponent * 10 + (t[i++] - '0');
    if (i == from) return std::nullopt;
    if (neg) exponent = -exponent;
  }
  if (i != t.size()) return std::nullopt;
  long long at = static_cast<long long>(point) + exponent;
  if (at < 0) {
    digits.insert(0, static_cast<std::size_t>(-at), '0');
    at = 0;
  } else if (at > static_cast<long long>(digits.size())) {
    digits.append(static_cast<std::size_t>(at) - digits.size(), '0');
  }
  d.whole = digits.substr(0, static_cast<std::size_t>(at));
  d.fraction = digits.substr(static_cast<std::size_t>(at));
  while (!d.whole.empty() && d.whole.front() == '0') d.whole.erase(d.whole.begin());
  while (!d.fraction.empty() && d.fraction.back() == '0') d.fraction.pop_back();
  if (d.whole.empty() && d.fraction.empty()) d.negative = false;
  return d;
}

// Rounded half away from zero to `scale` fraction digits, as the servers round.
Decimal rounded(Decimal d, int scale) {
  if (static_cast<int>(d.fraction.size()) <= scale) return d;
  bool up = d.fraction[static_cast<std::size_t>(scale)] >= '5';
  std::string digits = d.whole + d.fraction.substr(0, static_cast<std::size_t>(scale));
  if (up) {
    std::size_t k = digits.size();
    while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
    if (k == 0) digits.insert(digits.begin(), '1');
    else ++digits[k - 1];
  }
  std::size_t whole = digits.size() - static_cast<std::size_t>(scale);
  d.whole = digits.substr(0, whole);
  d.fraction = digits.substr(whole);
  while (!d.whole.empty() && d.whole.front() == '0') d.whole.erase(d.whole.begin());
  while (!d.fraction.empty() && d.fraction.back() == '0') d.fraction.pop_back();
  if (d.whole.empty() && d.fraction.empty()) d.negative = false;
  return d;
}

std::string written(const Decimal& d, int scale) {
  std::string out = d.negative ? "-" : "";
  out += d.whole.empty() ? "0" : d.whole;
  if (scale > 0) {
    out += '.';
    out += d.fraction;
    out.append(static_cast<std::size_t>(scale) - std::min<std::size_t>(d.fraction.size(), scale), '0');
  }
  return out;
}

template <class F>
NumberFit fit_binary_float(std::string_view text, const Decimal& d) {
  F v{};
  std::string_view t = text;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec == std::errc::result_out_of_range) return {NumberFit::Verdict::TooLarge, {}};
  if (ec != std::errc() || p != t.data() + t.size()) return {NumberFit::Verdict::NotANumber, {}};
  // The shortest digits that read back as the value, with an exponent where
  // that is shorter: a value past 2^53 written out in full shows digits of
  // its binary expansion that no text of it ever held (1e300 would read as
  // kept as 1000000000000000052504760255204420248704468581108159...).
  char buf[64];
  auto shortest = std::to_chars(buf, buf + sizeof buf, v);
  std::string back(buf, shortest.ptr);
  auto again = read_decimal(back);
  if (again && again->negative == d.negative && again->whole == d.whole && again->fraction == d.fraction) return {};
  if constexpr (std::is_same_v<F, float>) {
    // A single-precision value read out as the double it holds
    // (0.10000000149011612 for 0.1) names that very value: nothing rounds.
    // Only where the double is the text's own number: 9223372036854775807
    // reads as the double 2^63, which is a float too, yet neither keeps it.
    double wide{};
    auto [q, wec] = std::from_chars(t.data(), t.data() + t.size(), wide);
    if (wec == std::errc() && q == t.data() + t.size() && static_cast<double>(v) == wide &&
        fit_binary_float<double>(text, d).verdict == NumberFit::Verdict::Fits)
      return {};
  }
  return {NumberFit::Verdict::Rounded, back};
}

}  // namespace

ColumnTaking column_taking(std::string_view declared, DbKind kind) {
  using K = ColumnTaking::Kind;
  std::string t = lower(trimmed(declared));
  for (std::string_view tail : {" unsigned zerofill", " unsigned", " zerofill"})
    if (t.size() > tail.size() && t.ends_with(tail)) t.resize(t.size() - tail.size());
  if (t.empty()) return {};
  if (t.back() == ']' || t.starts_with("_") || t.starts_with("struct(") || t.starts_with("map(") ||
      t.starts_with("union(") || t.starts_with("list("))
    return {K::Nested};
  auto open = t.find('(');
  std::string name = std::string(trimmed(std::string_view(t).substr(0, open)));
  std::vector<int> args = open == std::string::npos ? std::vector<int>{} : type_arguments(trimmed(t.substr(open)));
  if (one_of(name, {"bool", "boolean", "logical"})) return {K::Boolean};
  if (kind == DbKind::Mysql && name == "tinyint" && args.size() == 1 && args[0] == 1) return {K::Boolean};
  // SQLite keeps what it is given under an affinity; its driver's own load
  // checks the numbers it would change.
  if (kind == DbKind::Sqlite) {
    if (one_of(name, {"blob", "bytea", "binary", "varbinary"})) return {K::Binary};
    return {};
  }
  if (one_of(name, {"numeric", "decimal", "dec", "number", "fixed"})) {
    if (args.empty()) {
      // PostgreSQL's bare numeric keeps any number; MariaDB's and DuckDB's
      // bare forms are their defaults, which their catalogues spell out.
      if (kind == DbKind::Mysql) return {K::Decimal, 10, 0};
      if (kind == DbKind::Duckdb) return {K::Decimal, 18, 3};
      return {K::Decimal, 0, 0};
    }
    return {K::Decimal, args[0], args.size() > 1 ? args[1] : 0};
  }
  if (name == "money") return {K::Money, 0, 2};
  if (one_of(name, {"smallint", "integer",     "int",       "bigint",    "tinyint",  "mediumint", "int2",
                    "int4",     "int8",        "hugeint",   "uhugeint",  "utinyint", "usmallint", "uinteger",
                    "ubigint",  "smallserial", "serial",    "bigserial", "serial2",  "serial4",   "serial8",
                    "int1",     "int3",        "middleint", "long",      "short",    "signed"}))
    return {K::Integer};
  // PostgreSQL's float is double precision; MariaDB's and DuckDB's single.
  if (one_of(name, {"real", "float4"}) || (name == "float" && kind != DbKind::Postgres)) return {K::Float};
  if (one_of(name, {"double", "double precision", "float8", "float"})) return {K::Double};
  if (one_of(name, {"text", "varchar", "character varying", "char", "character", "bpchar", "nvarchar", "nchar",
                    "string", "clob", "tinytext", "mediumtext", "longtext", "citext", "name", "national char",
                    "national character varying", "nvarchar2", "varchar2"})) {
    ColumnTaking text{K::Text};
    if ((kind == DbKind::Postgres || kind == DbKind::Mysql) && args.size() == 1 && args[0] > 0 &&
        one_of(name, {"varchar", "character varying", "char", "character", "bpchar", "nvarchar", "nchar",
                      "national char", "national character varying"}))
      text.length = args[0];
    return text;
  }
  if (one_of(name, {"bytea", "blob", "tinyblob", "mediumblob", "longblob", "binary", "varbinary", "bytes"}))
    return {K::Binary};
  if (one_of(name, {"json", "jsonb"})) return {K::Json};
  if (name.starts_with("interval")) return {K::Interval};
  if (name.starts_with("date") || name.starts_with("time")) {
    ColumnTaking moment{K::Temporal};
    if (kind == DbKind::Mysql) moment.zoned = name == "timestamp";
    if (kind == DbKind::Postgres || kind == DbKind::Duckdb)
      moment.zoned = name == "timestamptz" || (name.starts_with("timestamp") && t.ends_with(" with time zone"));
    if (kind == DbKind::Postgres || kind == DbKind::Mysql) {
      moment.date_only = name == "date";
      if (!moment.date_only) {
        // PostgreSQL keeps microseconds unless told fewer; MariaDB keeps
        // whole seconds unless told more. Either says so in parentheses,
        // before PostgreSQL's " with time zone".
        auto close = t.find(')', open == std::string::npos ? 0 : open);
        int digits = kind == DbKind::Postgres ? 6 : 0;
        if (open != std::string::npos && close != std::string::npos) {
          auto inside = trimmed(std::string_view(t).substr(open + 1, close - open - 1));
          auto [p, ec] = std::from_chars(inside.data(), inside.data() + inside.size(), digits);
          if (ec != std::errc() || p != inside.data() + inside.size()) digits = -1;
        }
        moment.fraction = digits;
      }
    }
    if (kind == DbKind::Duckdb) {
      // DuckDB keeps microseconds in its timestamps and times, whole
      // seconds, milliseconds or nanoseconds in the timestamps named so,
      // and a day alone in a date; it rounds or drops the rest unsaid.
      moment.date_only = name == "date";
      if (name == "timestamp_s") moment.fraction = 0;
      else if (name == "timestamp_ms") moment.fraction = 3;
      else if (name == "timestamp_ns" || name == "time_ns") moment.fraction = 9;
      else if (one_of(name, {"timestamp", "datetime", "timestamptz", "timestamp with time zone", "time", "timetz",
                             "time with time zone"}))
        moment.fraction = 6;
    }
    return moment;
  }
  return {};
}

std::optional<MomentLoss> moment_cut(std::string_view text, const ColumnTaking& taking) {
  if (taking.kind != ColumnTaking::Kind::Temporal || (taking.fraction < 0 && !taking.date_only)) return std::nullopt;
  auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  // The first time of day in the text: HH:MM:SS and a fraction after a point.
  for (std::size_t i = 0; i + 8 <= text.size(); ++i) {
    if (!(digit(i) && digit(i + 1) && text[i + 2] == ':' && digit(i + 3) && digit(i + 4) && text[i + 5] == ':' &&
          digit(i + 6) && digit(i + 7)))
      continue;
    if (i > 0 && digit(i - 1)) continue;
    std::size_t end = i + 8, significant = 0;
    if (end < text.size() && text[end] == '.') {
      std::size_t at = end + 1;
      for (std::size_t k = at; digit(k); ++k)
        if (text[k] != '0') significant = k - at + 1;
    }
    if (taking.date_only) {
      for (std::size_t k = i; k < end; ++k)
        if (digit(k) && text[k] != '0') return MomentLoss::TimeOfDay;
      return significant ? std::optional<MomentLoss>(MomentLoss::TimeOfDay) : std::nullopt;
    }
    if (significant > static_cast<std::size_t>(taking.fraction)) return MomentLoss::Fraction;
    return std::nullopt;
  }
  return std::nullopt;
}

bool bit_string_type(std::string_view type_name) {
  const std::string t = lower(trimmed(type_name));
  const std::string_view name = trimmed(std::string_view(t).substr(0, t.find('(')));
  return name == "bit" || name == "bit varying" || name == "varbit";
}

BitWidth bit_width(std::string_view type_name) {
  if (!bit_string_type(type_name)) return {};
  const std::string t = lower(trimmed(type_name));
  auto open = t.find('(');
  if (open == std::string::npos) return {};
  auto args = type_arguments(trimmed(std::string_view(t).substr(open)));
  if (args.size() != 1 || args.front() <= 0) return {};
  return {args.front(), trimmed(std::string_view(t).substr(0, open)) == "bit"};
}

SourceShape source_shape(std::string_view type_name) {
  std::string t = lower(trimmed(type_name));
  if (t.empty()) return SourceShape::Plain;
  if (t.back() == ']' || t.starts_with("_") || t.starts_with("struct") || t.starts_with("map") ||
      t.starts_with("union") || t == "list" || t.starts_with("list(") || t == "array")
    return SourceShape::Nested;
  if (t.starts_with("interval")) return SourceShape::Interval;
  if (t == "money") return SourceShape::Money;
  return SourceShape::Plain;
}

NumberFit fit_number(std::string_view text, const ColumnTaking& taking) {
  using K = ColumnTaking::Kind;
  if (taking.kind != K::Decimal && taking.kind != K::Integer && taking.kind != K::Float && taking.kind != K::Double &&
      taking.kind != K::Money)
    return {};
  auto d = read_decimal(text);
  if (!d) return {NumberFit::Verdict::NotANumber, {}};
  if (taking.kind == K::Float) return fit_binary_float<float>(text, *d);
  if (taking.kind == K::Double) return fit_binary_float<double>(text, *d);
  int scale = taking.kind == K::Integer ? 0 : taking.scale;
  bool bounded = taking.kind == K::Integer || taking.kind == K::Money || taking.precision > 0;
  if (!bounded) return {};
  Decimal kept = rounded(*d, scale);
  if (taking.precision > 0 && static_cast<int>(kept.whole.size()) > taking.precision - scale)
    return {NumberFit::Verdict::TooLarge, {}};
  if (static_cast<int>(d->fraction.size()) > scale) return {NumberFit::Verdict::Rounded, written(kept, scale)};
  return {};
}

std::optional<std::size_t> text_cut(std::string_view text, const ColumnTaking& taking) {
  if (taking.kind != ColumnTaking::Kind::Text || taking.length <= 0) return std::nullopt;
  const auto bound = static_cast<std::size_t>(taking.length);
  if (text.size() <= bound) return std::nullopt;
  // Characters, as both servers count them: every byte that does not
  // continue a UTF-8 sequence begins one.
  std::size_t characters = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  if (characters <= bound) return std::nullopt;
  return characters;
}

std::optional<std::string> decimal_digits(std::string_view text) {
  auto d = read_decimal(text);
  if (!d) return std::nullopt;
  std::string out = d->negative ? "-" : "";
  out += d->whole.empty() ? "0" : d->whole;
  if (!d->fraction.empty()) out += "." + d->fraction;
  return out;
}

std::optional<std::string> money_number(std::string_view t) {
  std::string out;
  if (!t.empty() && t.front() == '-') {
    out += '-';
    t.remove_prefix(1);
  }
  if (t.empty() || t.front() != '$') return std::nullopt;
  t.remove_prefix(1);
  bool digits = false, point = false;
  for (char c : t) {
    if (c >= '0' && c <= '9') {
      out += c;
      digits = true;
    } else if (c == ',' && !point && digits) {
      continue;
    } else if (c == '.' && !point && digits) {
      out += c;
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digits || out.back() == '.') return std::nullopt;
  return out;
}

ZonedTextReading zoned_text_reading(std::string_view declared, const ColumnTaking& taking,
                                    const driver::CopyForms& into) {
  ZonedTextReading r;
  if (taking.kind != ColumnTaking::Kind::Temporal) return r;
  r.instant = into.instants == driver::InstantForm::UtcWithoutOffset;
  // A PostgreSQL or DuckDB timestamp without a zone drops a text's offset
  // and keeps the clock as written: a zoned moment goes in as its clock in
  // UTC, as a copy writes an instant there.
  r.clock = !taking.zoned && !taking.date_only && into.instants == driver::InstantForm::Utc;
  // The server reads every other zoned form for a timestamp; a time of
  // day, with or without a zone, is no moment it places.
  const std::string type = lower(trimmed(declared));
  r.server = r.clock && (type.starts_with("timestamp") || type.starts_with("datetime"));
  r.offset = taking.zoned && into.instants == driver::InstantForm::Utc;
  return r;
}

std::optional<AppError> read_zoned_text(std::string& text, const ZonedTextReading& reading, driver::EraForm era,
                                        std::uint64_t row, std::string_view column) {
  if (reading.clock)
    if (auto utc = utc_clock(text, era)) text = std::move(*utc);
  if (reading.offset)
    if (auto utc = utc_clock(text, era, driver::kUtcMark)) text = std::move(*utc);
  if (reading.instant) {
    auto moment = read_zoned_moment(text);
    if (moment.found == ZonedMoment::Found::Instant)
      text = reading.session ? moment.utc + std::string(driver::kUtcMark) : std::move(moment.utc);
    else if (moment.found == ZonedMoment::Found::Unreadable)
      return AppError::refused(msg::copy_moment_not_placed(row, column, shown_value(text)));
  }
  return std::nullopt;
}

AppError zoned_text_unplaced(std::uint64_t row, std::string_view column, std::string_view text, std::string_view type,
                             std::string_view why) {
  return AppError::refused(msg::moment_unplaced(row, column, shown_value(text), type, why));
}

FieldReading::FieldReading(std::vector<std::string> names, const std::vector<std::string>& declared, DbKind kind,
                           const driver::CopyForms& forms)
    : names_(std::move(names)), declared_(declared), era_(forms.era) {
  declared_.resize(names_.size());
  for (const auto& d : declared_) {
    takings_.push_back(column_taking(d, kind));
    truth_.push_back(takings_.back().kind == ColumnTaking::Kind::Boolean && forms.truth == driver::TruthForm::Digits);
    zoned_.push_back(zoned_text_reading(d, takings_.back(), forms));
    // A file's wall clock bound for a column of instants is read as a
    // statement of the session reads it, in the session's zone, where the
    // kind's load would otherwise read it in UTC.
    zoned_.back().session = zoned_.back().instant && takings_.back().zoned;
    server_clock_.push_back(zoned_.back().server);
  }
}

AppError FieldReading::unplaced(std::uint64_t number, std::size_t column, std::string_view text,
                                std::string_view why) const {
  return zoned_text_unplaced(number, column < names_.size() ? names_[column] : "", text,
                             column < declared_.size() ? declared_[column] : "", why);
}

std::vector<bool> FieldReading::clocks_in_session() const {
  std::vector<bool> out;
  out.reserve(zoned_.size());
  for (const auto& z : zoned_) out.push_back(z.session);
  return out;
}

bool FieldReading::instants_in_utc() const {
  for (const auto& z : zoned_)
    if (z.instant) return true;
  return false;
}

bool FieldReading::reads_anything() const {
  for (std::size_t k = 0; k < takings_.size(); ++k) {
    auto kind = takings_[k].kind;
    if (truth_[k] || zoned_[k].any() || kind == ColumnTaking::Kind::Decimal || kind == ColumnTaking::Kind::Integer ||
        kind == ColumnTaking::Kind::Float || kind == ColumnTaking::Kind::Double || kind == ColumnTaking::Kind::Money ||
        takings_[k].length > 0 || takings_[k].fraction >= 0 || takings_[k].date_only)
      return true;
  }
  return false;
}

qv::Result<void, AppError> FieldReading::read(Row& row, std::uint64_t number) const {
  for (std::size_t k = 0; k < takings_.size() && k < row.size(); ++k) {
    if (!row[k]) continue;
    std::string& text = *row[k];
    if (truth_[k]) {
      // A digit already is the form; a word is read.
      if (text == "1" || text == "0") continue;
      auto truth = read_truth(text);
      if (!truth) return err(AppError::refused(msg::load_not_a_truth_value(number, names_[k], shown_value(text))));
      text = *truth ? "1" : "0";
      continue;
    }
    if (auto lost = moment_cut(text, takings_[k]))
      return err(AppError::refused(
          msg::copy_moment_cut(number, names_[k], shown_value(text), declared_[k], *lost == MomentLoss::TimeOfDay)));
    if (auto refused = read_zoned_text(text, zoned_[k], era_, number, names_[k])) return err(std::move(*refused));
    if (zoned_[k].instant) continue;
    if (auto cut = text_cut(text, takings_[k]))
      return err(AppError::refused(
          msg::copy_text_cut(number, names_[k], shown_value(text), *cut, declared_[k], takings_[k].length)));
    auto fit = fit_number(text, takings_[k]);
    if (fit.verdict == NumberFit::Verdict::Rounded)
      return err(AppError::refused(msg::copy_number_rounded(number, names_[k], text, declared_[k], fit.kept)));
    if (fit.verdict == NumberFit::Verdict::TooLarge)
      return err(AppError::refused(msg::copy_number_too_large(number, names_[k], text, declared_[k])));
  }
  return {};
}

}  // namespace qv::transfer
