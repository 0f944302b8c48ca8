#include "clocks_in_session.h"

#include <algorithm>
#include <cstdio>

#include "catalog_rows.h"
#include "messages.h"
#include "qv/core/civil_days.h"

namespace qv::driver::mysql {

namespace asio = boost::asio;

namespace {

// Texts read by one statement: a batch may hold tens of thousands.
constexpr std::size_t kTextsPerReading = 1000;

using Readings = std::vector<ZonedReading>;

// The reading of each text in `zone`, by the seconds since 1970 of the
// instant the zone gives it, the moment it reads at all, and whether that
// instant reads back as the text's own clock. The zero date reads as a
// moment with no seconds, and a TIMESTAMP keeps it as it is. A clock of the
// hour the zone skips when its clocks go forward is given the instant after
// that hour, whose clock is another: a statement of the session refuses
// such a clock, and so does the load.
ZonedReading reading_of(const CatalogRow& row, std::string_view zone, bool skipped_move_on) {
  const auto& seconds = row.size() > 1 ? row[1] : std::nullopt;
  const auto& moment = row.size() > 2 ? row[2] : std::nullopt;
  const auto& comes_back = row.size() > 3 ? row[3] : std::nullopt;
  if (seconds) {
    if (comes_back && *comes_back == "0" && !skipped_move_on)
      return {ZonedReading::Is::Unplaced, msg::clock_skipped(zone)};
    if (auto utc = utc_clock_of_seconds(*seconds)) return {ZonedReading::Is::Utc, std::move(*utc)};
  }
  if (moment && !moment->starts_with("0000-00-00 00:00:00"))
    return {ZonedReading::Is::Unplaced, msg::outside_timestamp(zone)};
  return {};
}

asio::awaitable<Result<std::uint64_t, ClientFailure>> warning_count(client::Connection& c) {
  auto counted = co_await c.query_all("show count(*) warnings");
  if (!counted) co_return err(counted.error());
  std::uint64_t n = 0;
  if (!counted->rows.empty())
    for (char d : cell_text(counted->rows.front(), 0))
      if (d >= '0' && d <= '9') n = n * 10 + static_cast<std::uint64_t>(d - '0');
  co_return n;
}

// One statement's reading of `texts`. A text the server reads only by
// dropping what follows it (a zone's name, a word) draws a warning, and
// the insert, which runs strict, would refuse it: where any text drew one,
// each is read again alone, and those that draw one go as they are.
asio::awaitable<Result<Readings, ClientFailure>> read_some(client::Connection& c, std::span<const ZonedText> texts,
                                                           std::string_view zone, bool skipped_move_on) {
  std::string from;
  std::vector<client::Param> values;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    from += i ? " union all select " + std::to_string(i) + ", ?" : "select 0 as n, ? as t";
    values.emplace_back(std::string(texts[i].text));
  }
  auto read = co_await c.run_prepared(
      "select n, unix_timestamp(t), cast(cast(t as datetime(6)) as char), "
      "from_unixtime(unix_timestamp(t)) = cast(t as datetime(6)) from (" +
          from + ") as v order by n",
      values);
  if (!read) co_return err(read.error());
  Readings out(texts.size());
  for (const auto& row : read->rows) {
    std::size_t n = 0;
    for (char d : cell_text(row, 0)) n = n * 10 + static_cast<std::size_t>(d - '0');
    if (n < out.size()) out[n] = reading_of(row, zone, skipped_move_on);
  }
  auto warned = co_await warning_count(c);
  if (!warned) co_return err(warned.error());
  if (*warned == 0 || texts.size() == 1) {
    if (*warned != 0) out.front() = {};
    co_return out;
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto alone = co_await read_some(c, texts.subspan(i, 1), zone, skipped_move_on);
    if (!alone) co_return err(alone.error());
    out[i] = std::move(alone->front());
  }
  co_return out;
}

}  // namespace

std::vector<ZonedText> clocks_to_read(std::span<const Row> rows, const std::vector<bool>& columns) {
  return texts_to_read(rows, columns, [](std::string_view text) { return utc_marked_clock(text).has_value(); });
}

asio::awaitable<Result<Readings, ClientFailure>> read_clocks_in_session(client::Connection& c,
                                                                        const std::vector<ZonedText>& texts,
                                                                        std::string_view zone, bool skipped_move_on) {
  Readings out;
  if (texts.empty()) co_return out;
  if (auto set = co_await c.execute("set time_zone = " + text_literal(zone)); !set) co_return err(set.error());
  std::optional<ClientFailure> failed;
  for (std::size_t at = 0; at < texts.size() && !failed; at += kTextsPerReading) {
    auto some = co_await read_some(c, std::span(texts).subspan(at, std::min(kTextsPerReading, texts.size() - at)), zone,
                                   skipped_move_on);
    if (!some) failed = some.error();
    else out.insert(out.end(), std::make_move_iterator(some->begin()), std::make_move_iterator(some->end()));
  }
  // The load goes on in UTC, whatever the reading answered.
  auto back = co_await c.execute("set time_zone = '+00:00'");
  if (failed) co_return err(*failed);
  if (!back) co_return err(back.error());
  co_return out;
}

std::optional<std::string> utc_clock_of_seconds(std::string_view seconds) {
  const auto point = seconds.find('.');
  const std::string_view whole = seconds.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : seconds.substr(point + 1);
  auto all_digits = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char d) { return d >= '0' && d <= '9'; });
  };
  if (whole.empty() || whole.size() > 12 || !all_digits(whole) || !all_digits(fraction)) return std::nullopt;
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  std::int64_t s = 0;
  for (char d : whole) s = s * 10 + (d - '0');
  const CivilDate date = civil_from_days(s / 86400);
  const std::int64_t of_day = s % 86400;
  char clock[40];
  std::snprintf(clock, sizeof clock, "%04lld-%02u-%02u %02lld:%02lld:%02lld", static_cast<long long>(date.year),
                date.month, date.day, static_cast<long long>(of_day / 3600), static_cast<long long>(of_day / 60 % 60),
                static_cast<long long>(of_day % 60));
  std::string out = clock;
  if (!fraction.empty()) out += "." + std::string(fraction);
  return out;
}

}  // namespace qv::driver::mysql
