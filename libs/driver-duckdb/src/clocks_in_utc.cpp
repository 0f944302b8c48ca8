#include "clocks_in_utc.h"

#include "qv/driver-duckdb/messages.h"

namespace qv::driver::duckdb {

namespace {

std::string text_literal(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string first_line(const Failure& f) { return f.substr(0, f.find('\n')); }

struct Read {
  std::optional<std::string> wall, utc, utc_ns;
  bool same = false;
};

Result<std::vector<Read>, Failure> read_all(duckdb_connection con, const std::vector<ZonedText>& texts,
                                            const std::vector<bool>& nanoseconds) {
  std::string values;
  std::vector<Param> params;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const bool ns = texts[i].column < nanoseconds.size() && nanoseconds[texts[i].column];
    values += (i ? ", (" : "(") + std::to_string(i) + ", ?::varchar, " + (ns ? "true" : "false") + ")";
    params.emplace_back(std::string(texts[i].text));
  }
  // A zone's offset is whole seconds, so the nanoseconds the TIMESTAMP_NS
  // keeps past the TIMESTAMPTZ's microseconds move with the clock as it is.
  auto rows = query_rows(
      con,
      "select n, w::varchar, u::varchar, u is not distinct from w, case when ns and isfinite(u) and isfinite(w) and "
      "wns is not null then make_timestamp_ns(epoch_ns(wns) - (epoch_us(w) - epoch_us(u)) * 1000)::varchar end "
      "from (select n, ns, try_cast(t as timestamp) as w, try_cast(try_cast(t as timestamptz) as timestamp) as u, "
      "try_cast(t as timestamp_ns) as wns from (values " +
          values + ") as v(n, t, ns)) order by n",
      params);
  if (!rows) return err(rows.error());
  std::vector<Read> out(texts.size());
  for (;;) {
    auto more = rows->next_row();
    if (!more) return err(more.error());
    if (!*more) break;
    auto n = rows->integer_at(0);
    auto wall = rows->optional_text_at(1);
    auto utc = rows->optional_text_at(2);
    auto same = rows->boolean_at(3);
    auto ns = rows->optional_text_at(4);
    if (!n) return err(n.error());
    if (!wall) return err(wall.error());
    if (!utc) return err(utc.error());
    if (!same) return err(same.error());
    if (!ns) return err(ns.error());
    if (*n < 0 || static_cast<std::size_t>(*n) >= out.size()) continue;
    out[static_cast<std::size_t>(*n)] = Read{std::move(*wall), std::move(*utc), std::move(*ns), *same};
  }
  return out;
}

}  // namespace

Result<std::optional<std::string>, Failure> session_zone(duckdb_connection con) {
  // Asked of the settings' list, which names TimeZone only with ICU loaded,
  // rather than of current_setting, whose refusal would spoil a transaction.
  auto rows = query_rows(con, "select value from duckdb_settings() where name = 'TimeZone'", {});
  if (!rows) return err(rows.error());
  auto more = rows->next_row();
  if (!more) return err(more.error());
  if (!*more) return std::optional<std::string>{};
  auto zone = rows->optional_text_at(0);
  if (!zone) return err(zone.error());
  return *zone;
}

Result<std::vector<ZonedReading>, Failure> read_clocks_in_utc(duckdb_connection con,
                                                              const std::vector<ZonedText>& texts,
                                                              const std::optional<std::string>& zone,
                                                              const std::vector<bool>& nanoseconds) {
  std::vector<ZonedReading> out(texts.size());
  if (texts.empty()) return out;
  if (zone)
    if (auto set = exec(con, "set TimeZone = 'UTC'"); !set) return err(set.error());
  auto read = read_all(con, texts, nanoseconds);
  // The person's zone is back before anything else is asked, whatever the
  // reading answered.
  if (zone)
    if (auto back = exec(con, "set TimeZone = " + text_literal(*zone)); !back) return err(back.error());
  if (!read) return err(read.error());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Read& r = (*read)[i];
    if (r.utc && !r.same) {
      out[i] = ZonedReading{ZonedReading::Is::Utc, r.utc_ns ? std::move(*r.utc_ns) : std::move(*r.utc)};
    } else if (!r.utc && r.wall) {
      // DuckDB's own words on the zone it does not read. The cast fails,
      // and the load is rolled back after this.
      auto why = query_rows(con, "select ?::varchar::timestamptz", {Param(std::string(texts[i].text))});
      out[i] = ZonedReading{ZonedReading::Is::Unplaced, why ? std::string(kReadsNoZone) : first_line(why.error())};
      return out;
    }
  }
  return out;
}

}  // namespace qv::driver::duckdb
