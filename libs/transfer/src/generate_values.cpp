#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <variant>

#include "qv/transfer/generate.h"
#include "qv/transfer/seeded_generator.h"
#include "qv/core/civil_days.h"
#include "qv/core/text_util.h"
#include "messages.h"

namespace qv::transfer {

namespace {

constexpr std::array<std::string_view, 24> FILLER_WORDS = {
    "lorem", "ipsum",   "dolor",   "sit",        "amet",    "consectetur", "adipiscing", "elit",
    "sed",   "eiusmod", "tempor",  "incididunt", "labore",  "magna",       "aliqua",     "veniam",
    "quis",  "nostrud", "laboris", "aliquip",    "commodo", "consequat",   "duis",       "aute"};

struct Prepared {
  enum class Kind : std::uint8_t { Sequence, Integer, Decimal, Words, Pick, Moment, Bool, Uuid, Nothing };
  Kind kind = Kind::Nothing;
  std::int64_t a = 0;      // start, min or from
  std::int64_t b = 0;      // step, max or to
  std::uint8_t count = 0;  // scale or words
  const std::vector<std::string>* choices = nullptr;
};

Result<std::int64_t, NotWholeNumber> bound(const std::string& text, std::string_view field, std::size_t column) {
  auto v = parse_whole_number(text);
  if (!v) return err(NotWholeNumber{std::string(field), column});
  return *v;
}

Result<Prepared, NotWholeNumber> prepare(const ColumnRule& rule, std::size_t column) {
  using K = Prepared::Kind;
  Prepared p;
  auto pair = [&](const std::string& x, std::string_view xn, const std::string& y,
                  std::string_view yn) -> Result<void, NotWholeNumber> {
    auto first = bound(x, xn, column);
    if (!first) return err(first.error());
    auto second = bound(y, yn, column);
    if (!second) return err(second.error());
    p.a = *first;
    p.b = *second;
    return {};
  };
  Result<void, NotWholeNumber> parsed;
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, ColumnRule::Sequence>) {
          p.kind = K::Sequence;
          parsed = pair(r.start, "start", r.step, "step");
        } else if constexpr (std::is_same_v<R, ColumnRule::Integer>) {
          p.kind = K::Integer;
          parsed = pair(r.min, "min", r.max, "max");
        } else if constexpr (std::is_same_v<R, ColumnRule::Decimal>) {
          p.kind = K::Decimal;
          p.count = r.scale;
          parsed = pair(r.min, "min", r.max, "max");
        } else if constexpr (std::is_same_v<R, ColumnRule::Words>) {
          p.kind = K::Words;
          p.count = r.words;
        } else if constexpr (std::is_same_v<R, ColumnRule::Pick>) {
          p.kind = K::Pick;
          p.choices = &r.from;
        } else if constexpr (std::is_same_v<R, ColumnRule::Moment>) {
          p.kind = K::Moment;
          parsed = pair(r.from, "from", r.to, "to");
        } else if constexpr (std::is_same_v<R, ColumnRule::Bool>) {
          p.kind = K::Bool;
        } else if constexpr (std::is_same_v<R, ColumnRule::Uuid>) {
          p.kind = K::Uuid;
        } else {
          p.kind = K::Nothing;
        }
      },
      rule.value);
  if (!parsed) return err(parsed.error());
  return p;
}

// start + step x r, each step held at the 64-bit limits instead of wrapping:
// a key column that runs off the end repeats its last value and the load
// names the collision, where a wrapped one would quietly restart negative.
std::int64_t sequence_value(std::int64_t start, std::int64_t step, std::uint64_t r) {
  using i128 = __int128;
  constexpr i128 lo = std::numeric_limits<std::int64_t>::min();
  constexpr i128 hi = std::numeric_limits<std::int64_t>::max();
  i128 product = static_cast<i128>(step) * static_cast<i128>(r);
  product = std::clamp(product, lo, hi);
  i128 sum = std::clamp(static_cast<i128>(start) + product, lo, hi);
  return static_cast<std::int64_t>(sum);
}

std::string uuid_text(std::array<std::uint8_t, 16> b) {
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0F]);
  }
  return out;
}

std::uint64_t power_of_ten(int k) {
  std::uint64_t v = 1;
  for (int i = 0; i < k; ++i) v *= 10;
  return v;
}

// A count of 10^-digits written with exactly `digits` digits after the
// point, the sign before the whole number (-0.25 for -25 at two digits).
std::string decimal_text(__int128 units, int digits) {
  const std::uint64_t unit = power_of_ten(digits);
  auto magnitude = static_cast<unsigned __int128>(units < 0 ? -units : units);
  std::string out = units < 0 ? "-" : "";
  out += std::to_string(static_cast<std::uint64_t>(magnitude / unit));
  out.push_back('.');
  std::string f = std::to_string(static_cast<std::uint64_t>(magnitude % unit));
  out.append(static_cast<std::size_t>(digits) - std::min(f.size(), static_cast<std::size_t>(digits)), '0');
  out += f;
  return out;
}

// One of the numbers from `a` to `b` (either order, both included) that
// have `digits` digits after the point, uniformly: the bounds hold for the
// whole value, so "at most 1000" never gives 1000.81. Counted in units of
// 10^-digits, a range as wide as the 64-bit bounds at 18 digits still fits
// 128 bits.
std::string decimal_between(SeededGenerator& g, std::int64_t a, std::int64_t b, int digits) {
  const __int128 unit = power_of_ten(digits);
  const __int128 low = static_cast<__int128>(std::min(a, b)) * unit;
  const __int128 high = static_cast<__int128>(std::max(a, b)) * unit;
  const auto span = static_cast<unsigned __int128>(high - low);  // the count of values, less one
  unsigned __int128 offset;
  if (span < std::numeric_limits<std::uint64_t>::max()) {
    offset = draw_below(g, static_cast<std::uint64_t>(span) + 1, 64);
  } else {
    // Wider than 64 bits: two draws, reduced once. Its bias is below one
    // part in 2^64 for any range short of 2^64 times 10^18 values.
    unsigned __int128 x = static_cast<unsigned __int128>(g.next64()) << 64;
    x |= g.next64();
    offset = x % (span + 1);
  }
  return decimal_text(low + static_cast<__int128>(offset), digits);
}

GeneratedCell make_value(const Prepared& p, SeededGenerator& g) {
  using K = Prepared::Kind;
  switch (p.kind) {
    case K::Sequence: return std::nullopt;  // made by the caller, no draws
    case K::Integer: return std::to_string(int_between(g, p.a, p.b));
    case K::Decimal:
      if (p.count == 0) return std::to_string(int_between(g, p.a, p.b));
      return decimal_between(g, p.a, p.b, std::min<int>(p.count, 18));
    case K::Words: {
      int n = std::max<int>(p.count, 1);
      std::string out;
      for (int i = 0; i < n; ++i) {
        if (i) out.push_back(' ');
        out += FILLER_WORDS[draw_below(g, FILLER_WORDS.size(), 32)];
      }
      return out;
    }
    case K::Pick: {
      const auto& from = *p.choices;
      if (from.empty()) return std::nullopt;
      int width = from.size() > 0xFFFFFFFFull ? 64 : 32;
      return from[draw_below(g, from.size(), width)];
    }
    case K::Moment: return moment_text(int_between(g, p.a, p.b));
    case K::Bool: return std::string(g.next64() < (1ull << 63) ? "true" : "false");
    case K::Uuid: return uuid_text(g.next16());
    case K::Nothing: return std::nullopt;
  }
  return std::nullopt;
}

std::string two(std::int64_t v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

}  // namespace

std::string describe(const NotWholeNumber& e) { return msg::not_whole_number(e.column, e.field); }

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
  std::string_view t = text::trim_white_space(text);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  // Read as the magnitude so that -9223372036854775808 fits.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  constexpr std::uint64_t most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > most + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > most) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::string moment_text(std::int64_t seconds) {
  std::int64_t s = std::max<std::int64_t>(seconds, 0);
  std::int64_t days = s / 86400;
  std::int64_t t = s % 86400;
  const CivilDate date = civil_from_days(days);
  const std::int64_t year = date.year;
  const std::int64_t month = date.month, day = date.day;
  std::string y = std::to_string(year);
  if (y.size() < 4) y.insert(0, 4 - y.size(), '0');
  return y + "-" + two(month) + "-" + two(day) + " " + two(t / 3600) + ":" + two((t % 3600) / 60) + ":" + two(t % 60);
}

Result<std::vector<GeneratedRow>, NotWholeNumber> generate_values(const GenerateSpec& spec) {
  std::vector<GeneratedRow> rows;
  if (spec.rules.empty()) return rows;
  std::vector<Prepared> prepared;
  prepared.reserve(spec.rules.size());
  for (std::size_t i = 0; i < spec.rules.size(); ++i) {
    auto p = prepare(spec.rules[i], i + 1);
    if (!p) return err(p.error());
    prepared.push_back(*p);
  }
  SeededGenerator g(seed_from_text(spec.seed));
  rows.reserve(spec.rows);
  for (std::uint64_t r = 0; r < spec.rows; ++r) {
    GeneratedRow row;
    row.reserve(prepared.size());
    for (const auto& p : prepared) {
      if (p.kind == Prepared::Kind::Sequence) {
        row.emplace_back(std::to_string(sequence_value(p.a, p.b, r)));
        continue;
      }
      if (draw_below(g, 100, 32) < spec.null_percent) {
        row.emplace_back(std::nullopt);
        continue;
      }
      row.push_back(make_value(p, g));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace qv::transfer
