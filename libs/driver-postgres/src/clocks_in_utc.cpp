#include "clocks_in_utc.h"

#include <variant>

namespace qv::driver::postgres {

namespace {

namespace asio = boost::asio;

constexpr const char* kUndo = "rollback to savepoint quorvantel_clocks; release savepoint quorvantel_clocks";

std::string message_of(const AppError& e) {
  if (auto* q = std::get_if<AppError::Query>(&e.value)) return q->message;
  if (auto* k = std::get_if<AppError::Connection>(&e.value)) return k->message;
  return "internal error";
}

std::string literal(PGconn* c, std::string_view text) {
  char* quoted = PQescapeLiteral(c, text.data(), text.size());
  if (!quoted) return "null";
  std::string out(quoted);
  PQfreemem(quoted);
  return out;
}

// One statement's reading of the first n texts (as literals), run in a savepoint under UTC and
// undone: per text its clock in UTC where that differs from the clock the
// timestamp keeps; or the server's refusal of one of them.
struct Probe {
  std::vector<std::optional<std::string>> utc;
  std::optional<AppError> refused;
};

asio::awaitable<Result<Probe, AppError>> probe(PGconn* c, std::size_t n, const std::vector<std::string>& literals) {
  std::string values;
  for (std::size_t i = 0; i < n; ++i) values += (i ? ", (" : "(") + std::to_string(i) + ", " + literals[i] + "::text)";
  // DateStyle ISO sets only how a timestamp is written (the order a date's
  // fields are read in stays the person's), in a form any order reads back.
  std::string sql =
      "savepoint quorvantel_clocks; select set_config('TimeZone', 'UTC', true), set_config('DateStyle', 'ISO', "
      "true); select n, case when u is distinct from w then u::text end from (select n, t::timestamptz at time "
      "zone 'UTC' as u, t::timestamp as w from (values " +
      values + ") as v(n, t)) as x order by n";
  auto read = co_await pq::exec(c, sql, {}, true);
  auto undone = co_await pq::exec(c, kUndo, {}, true);
  if (!undone) co_return err(undone.error());
  Probe p;
  if (!read) {
    if (PQstatus(c) == CONNECTION_BAD) co_return err(read.error());
    p.refused = read.error();
    co_return p;
  }
  const PGresult* r = read->get();
  p.utc.resize(n);
  for (int row = 0; row < PQntuples(r); ++row) {
    auto at = pq::cell(r, row, 0);
    if (!at) continue;
    std::size_t i = std::stoul(*at);
    if (i < n) p.utc[i] = pq::cell(r, row, 1);
  }
  co_return p;
}

// Whether the timestamp itself reads the text.
asio::awaitable<Result<bool, AppError>> wall_clock_reads(PGconn* c, const std::string& literal) {
  auto read = co_await pq::exec(c, "savepoint quorvantel_clocks; select " + literal + "::text::timestamp", {}, true);
  auto undone = co_await pq::exec(c, kUndo, {}, true);
  if (!undone) co_return err(undone.error());
  if (!read && PQstatus(c) == CONNECTION_BAD) co_return err(read.error());
  co_return read.ok();
}

}  // namespace

asio::awaitable<Result<std::vector<ZonedReading>, AppError>> read_clocks_in_utc(PGconn* c,
                                                                                const std::vector<ZonedText>& texts) {
  std::vector<ZonedReading> out(texts.size());
  // A text holding a zero byte cannot be written inside a statement; it
  // goes as it is, and the insert refuses it.
  std::vector<std::size_t> where;
  std::vector<std::string> literals;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].text.find('\0') != std::string_view::npos) continue;
    where.push_back(i);
    literals.push_back(literal(c, texts[i].text));
  }
  if (where.empty()) co_return out;
  auto all = co_await probe(c, where.size(), literals);
  if (!all) co_return err(all.error());
  if (!all->refused) {
    for (std::size_t i = 0; i < where.size(); ++i)
      if (all->utc[i]) out[where[i]] = ZonedReading{ZonedReading::Is::Utc, std::move(*all->utc[i])};
    co_return out;
  }
  // One text spoils the statement: the first, in row order, is found by
  // halves (the shortest refused run of texts from the first ends with it),
  // so a refusal costs a few statements rather than one per text.
  std::size_t good = 0, bad = where.size();
  AppError why = *all->refused;
  while (bad - good > 1) {
    std::size_t mid = good + (bad - good) / 2;
    auto part = co_await probe(c, mid, literals);
    if (!part) co_return err(part.error());
    if (part->refused) {
      bad = mid;
      why = *part->refused;
    } else {
      good = mid;
    }
  }
  // The run ending with it holds no other text the server refuses, so
  // `why` is about this one.
  const std::size_t first = bad - 1;
  auto wall = co_await wall_clock_reads(c, literals[first]);
  if (!wall) co_return err(wall.error());
  // Neither reading takes it: no moment at all, the insert's to refuse.
  if (!*wall) co_return out;
  out[where[first]] = ZonedReading{ZonedReading::Is::Unplaced, message_of(why)};
  co_return out;
}

}  // namespace qv::driver::postgres
