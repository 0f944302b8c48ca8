// Loads: the rows sent in batches of one multi-row insert with positional
// values each, within a transaction of their own or a savepoint.
#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

#include "catalog_rows.h"
#include "clocks_in_session.h"
#include "connection.h"
#include "join.h"
#include "messages.h"
#include "qv/core/debug_quote.h"
#include "qv/driver/hex_text.h"
#include "qv/driver/load_rows.h"
#include "qv/driver/refusal.h"
#include "qv/driver/zoned_texts.h"

namespace qv::driver::mysql {

namespace {
bool has_duty(Flavour f, Duty d) {
  auto duties = flavour_duties(f);
  return std::find(duties.begin(), duties.end(), d) != duties.end();
}

// The row of its statement a server's refusal ends by naming ("... for
// column `t`.`c` at row 100"), from 1; none where it names none.
std::optional<std::uint64_t> statement_row(std::string_view message) {
  constexpr std::string_view kAt = " at row ";
  const auto at = message.rfind(kAt);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = message.substr(at + kAt.size());
  if (digits.empty() || digits.size() > 18 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  return n == 0 ? std::nullopt : std::optional<std::uint64_t>(n);
}
}  // namespace

std::string load_statement(std::string_view table, const std::vector<std::string>& columns, std::size_t rows) {
  std::vector<std::string> names;
  for (const auto& c : columns) names.push_back(backtick_name(c));
  std::string group = "(";
  for (std::size_t i = 0; i < columns.size(); ++i) group += i ? ", ?" : "?";
  group += ")";
  std::string groups;
  for (std::size_t i = 0; i < rows; ++i) {
    if (i) groups += ", ";
    groups += group;
  }
  return "insert into " + std::string(table) + " (" + join(names, ", ") + ") values " + groups;
}

std::size_t load_batch_rows(std::uint64_t requested, std::size_t columns) {
  constexpr std::uint64_t kMostPlaceholders = 65535;
  std::uint64_t rows = requested == 0 ? 1 : requested;
  if (columns > 0) rows = std::min<std::uint64_t>(rows, std::max<std::uint64_t>(1, kMostPlaceholders / columns));
  return static_cast<std::size_t>(rows);
}

Answer<LoadTotals> MysqlConnection::load(const TableLoadRequest& request) {
  if (!has_duty(flavour_, Duty::Load)) co_return err(refuse(phrase::kLoadOfRows));
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  const auto& path = request.table.value;
  if (path.size() != 3)
    co_return err(
        AppError::internal(std::string(msg::kLoadNeedsTablePath) + std::to_string(path.size()) + " levels deep"));
  auto& c = held->c();
  std::string table = backtick_path(path[0], path[2]);
  // The undo of a failed load takes back nothing in a table whose engine
  // keeps no transactions (MyISAM, Aria, MEMORY, ...): the rows before the
  // failure would stay while the load says it failed, so such a table is
  // refused before a row is written. A view or a server that does not say
  // goes on, for the server to judge.
  {
    auto engine = co_await c.query_all(
        "select t.engine from information_schema.tables t join information_schema.engines e on e.engine = t.engine "
        "where t.table_schema = " +
        text_literal(path[0]) + " and t.table_name = " + text_literal(path[2]) + " and e.transactions <> 'YES'");
    if (engine && !engine->rows.empty())
      co_return err(AppError::refused(msg::load_without_transactions(cell_text(engine->rows.front(), 0))));
  }
  // Which columns hold bytes, as the server describes them.
  std::vector<bool> binary;
  {
    std::string list;
    for (const auto& col : request.columns) list += (list.empty() ? "" : ", ") + backtick_name(col);
    auto described = co_await c.describe("select " + list + " from " + table);
    if (!described) co_return err(to_app_error(described.error()));
    for (const auto& col : *described)
      binary.push_back(column_value_class(col.type, col.charset) == ValueClass::Binary);
  }
  // Inside a transaction the person has open the load is a savepoint of it:
  // "begin" would commit their work first, behind their back.
  const TxFence fence = tx_fence(c.in_transaction(), "quorvantel_load");
  auto undo = [&]() -> boost::asio::awaitable<void> {
    for (const auto& st : fence.undo) (void)co_await c.execute(st);
  };
  // Moments a copy wrote in UTC are read in UTC by a TIMESTAMP column; a
  // file's text without a zone bound for one is read by the server in the
  // session's own zone first, as the session's statements read it, and one
  // that zone cannot place (outside what a TIMESTAMP keeps, or a clock of
  // the hour it skips) is refused by its row. A session that is not strict
  // keeps a value its column cannot hold (a text too long, a number past the
  // column's range) cut down to what fits, with a warning nobody reads: the
  // load runs strict, so such a value is refused.
  // A 0 in an AUTO_INCREMENT column would be taken for "the next number" and
  // arrive as another: the load keeps it a 0. A server without these
  // settings (some of the kind's relatives) loads as it always did. The
  // session's own zone and mode are put back however the load ends.
  std::optional<std::string> zone, mode;
  if (request.instants_in_utc) {
    auto now = co_await c.query_all("select @@session.time_zone");
    if (!now) co_return err(AppError::internal(client_text(now.error())));
    if (!now->rows.empty()) zone = cell_text(now->rows.front(), 0);
    auto set = co_await c.execute("set time_zone = '+00:00'");
    if (!set) co_return err(AppError::internal(client_text(set.error())));
  }
  mode = co_await add_sql_mode_flags(c, {"STRICT_ALL_TABLES", "NO_AUTO_VALUE_ON_ZERO"});
  auto restore_session = [&]() -> boost::asio::awaitable<void> {
    if (zone) (void)co_await c.execute("set time_zone = " + text_literal(*zone));
    if (mode) (void)co_await c.execute("set sql_mode = " + text_literal(*mode));
  };
  auto begun = co_await c.execute(fence.open);
  if (!begun) {
    co_await restore_session();
    co_return err(AppError::internal(client_text(begun.error())));
  }
  const std::vector<bool>& in_session = request.clocks_in_session;
  const bool reads_clocks =
      zone && *zone != "+00:00" && std::find(in_session.begin(), in_session.end(), true) != in_session.end();
  LoadRows source(request, load_batch_rows(request.batch_rows, request.columns.size()));
  const std::size_t batch = source.batch_rows();
  const std::size_t width = request.columns.size();
  // Every row gives exactly one value per column, so a short or long row
  // cannot shift values into its neighbours' columns: missing cells are
  // NULL and extra cells are dropped.
  auto values_of = [&](std::span<const Row> rows) {
    std::vector<client::Param> values;
    values.reserve(rows.size() * width);
    for (const Row& row : rows)
      for (std::size_t k = 0; k < width; ++k) {
        if (k >= row.size() || !row[k]) {
          values.push_back(std::nullopt);
        } else if (auto bytes = k < binary.size() && binary[k] ? bytes_of_hex(*row[k], "\\x") : std::nullopt) {
          // A binary value written as "\x" and hexadecimal digits (an
          // export's form, a copy's) goes as the bytes it stands for.
          values.push_back(std::move(*bytes));
        } else if (auto utc = k < in_session.size() && in_session[k] ? utc_marked_clock(*row[k]) : std::nullopt) {
          values.push_back(std::string(*utc));
        } else {
          values.push_back(row[k]);
        }
      }
    return values;
  };
  // Every full batch has the same text, prepared at the first and executed
  // again with each batch's values; the next batch is read from the file,
  // and its values made, while the server inserts the one before it. A
  // shorter last batch is prepared, run and closed alone.
  client::KeptStatement full;
  auto close_full = [&]() -> boost::asio::awaitable<void> { co_await c.close_kept(full); };
  // A load that ends before its last batch leaves nothing of itself behind.
  auto abandon = [&]() -> boost::asio::awaitable<void> {
    co_await close_full();
    co_await undo();
    co_await restore_session();
  };
  LoadTotals totals;
  auto rows = source.next();
  std::vector<client::Param> values = values_of(rows), next_values;
  while (!rows.empty()) {
    const std::size_t n = rows.size();
    const std::uint64_t at = totals.rows;
    if (request.cancel.is_cancelled()) {
      co_await abandon();
      co_return err(AppError::cancelled());
    }
    if (auto texts = reads_clocks ? clocks_to_read(rows, in_session) : std::vector<ZonedText>{}; !texts.empty()) {
      auto read = co_await read_clocks_in_session(c, texts, *zone, request.skipped_clocks_move_on);
      std::optional<AppError> refusal;
      if (!read) refusal = to_app_error(read.error());
      for (std::size_t i = 0; read && i < texts.size() && !refusal; ++i) {
        const ZonedText& t = texts[i];
        const ZonedReading& r = (*read)[i];
        if (r.is == ZonedReading::Is::Utc) values[t.row * width + t.column] = r.text;
        if (r.is == ZonedReading::Is::Unplaced)
          refusal = AppError::refused(
              msg::clock_not_placed(at + t.row + 1, request.columns[t.column], qv::text::debug_quote(t.text), r.text));
      }
      if (refusal) {
        co_await abandon();
        co_return err(std::move(*refusal));
      }
    }
    std::span<const Row> next;
    Result<void, ClientFailure> done{};
    if (n == batch) {
      if (!full.stmt) {
        auto prepared = co_await c.prepare_kept(load_statement(table, request.columns, n));
        if (prepared) full = std::move(*prepared);
        else done = err(prepared.error());
      }
      if (full.stmt)
        done = co_await c.execute_kept(full, values, [&] {
          next = source.next();
          next_values = values_of(next);
        });
    } else {
      auto answered = co_await c.run_prepared(load_statement(table, request.columns, n), values);
      if (!answered) done = err(answered.error());
    }
    if (!done) {
      co_await abandon();
      // A link that went (the server shut down or ended the session) is no
      // refusal of the batch: it is said as the connection's loss, which the
      // window reads as the session lost.
      if (!from_server(done.error())) co_return err(to_app_error(done.error()));
      std::string where = std::string(msg::kServerRefusedBatchStarting) + std::to_string(at + 1);
      if (auto row = statement_row(done.error().message); row && at > 0 && *row <= n)
        where += msg::statement_row_is_load_row(*row, at + *row);
      co_return err(AppError::internal(where + ": " + client_text(done.error())));
    }
    totals.rows += n;
    totals.batches += 1;
    if (request.progress) request.progress(totals.rows);
    // The last, shorter batch read nothing beside it.
    if (n == batch) {
      rows = next;
      values.swap(next_values);
    } else {
      rows = source.next();
      values = values_of(rows);
    }
  }
  co_await close_full();
  if (const auto& failed = source.failure()) {
    co_await undo();
    co_await restore_session();
    co_return err(*failed);
  }
  auto committed = co_await c.execute(fence.keep);
  if (!committed) {
    // The load must not stay open on the connection after a failed commit;
    // the undo's own failure changes nothing about the answer.
    co_await undo();
    co_await restore_session();
    co_return err(AppError::internal(client_text(committed.error())));
  }
  co_await restore_session();
  co_return totals;
}

}  // namespace qv::driver::mysql
