#include "qv/store/history.h"

#include <charconv>
#include <chrono>

#include "qv/core/ids.h"
#include "qv/store/scrub.h"

namespace qv::store {

std::string_view outcome_name(HistoryOutcome o) {
  switch (o) {
    case HistoryOutcome::Executed: return "executed";
    case HistoryOutcome::Pending: return "pending";
    case HistoryOutcome::RolledBack: return "rolledBack";
    case HistoryOutcome::Failed: break;
  }
  return "failed";
}

HistoryOutcome parse_history_outcome(std::string_view t) {
  if (t == "executed") return HistoryOutcome::Executed;
  if (t == "pending") return HistoryOutcome::Pending;
  if (t == "rolledBack") return HistoryOutcome::RolledBack;
  return HistoryOutcome::Failed;
}

namespace {

std::optional<std::string> count_text(const std::optional<std::uint64_t>& v) {
  if (!v) return std::nullopt;
  return std::to_string(*v);
}

std::int64_t now_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

sql::SqlResult<std::optional<std::uint64_t>> count_column(const sql::Stmt& row, int col) {
  auto t = row.opt_text(col);
  if (!t) return err(std::move(t.error()));
  if (!*t) return std::optional<std::uint64_t>();
  std::uint64_t v = 0;
  const std::string& s = **t;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty())
    return err("column `" + std::to_string(col) + "` holds text that is not a count");
  return std::optional<std::uint64_t>(v);
}

}  // namespace

StoreResult<std::optional<std::string>> record_history_entry(Store& store, HistoryEntry entry) {
  std::string id = new_uuid_string();
  std::int64_t started_at = now_millis();

  auto guard = lock_store(store);
  sql::Db& db = *guard;
  {
    auto st = db.prepare("SELECT no_history FROM connections WHERE id = ?1");
    if (!st) return err(sql_error(std::move(st.error())));
    if (auto b = st->bind(1, entry.connection_id.value); !b) return err(sql_error(std::move(b.error())));
    auto row = st->step();
    if (!row) return err(sql_error(std::move(row.error())));
    if (*row) {
      auto flag = st->integer(0);
      if (!flag) return err(sql_error(std::move(flag.error())));
      if (*flag != 0) return std::optional<std::string>();
    }
  }
  std::optional<std::string> machine_name;
  if (entry.machine) {
    auto st = db.prepare("SELECT name FROM machines WHERE id = ?1");
    if (!st) return err(sql_error(std::move(st.error())));
    if (auto b = st->bind(1, entry.machine->value); !b) return err(sql_error(std::move(b.error())));
    auto row = st->step();
    if (!row) return err(sql_error(std::move(row.error())));
    if (*row) {
      auto name = st->text(0);
      if (!name) return err(sql_error(std::move(name.error())));
      machine_name = std::move(*name);
    }
  }
  std::string statement = scrub_statement(entry.statement);

  auto st = db.prepare(
      "INSERT INTO history (id, started_at, project_id, connection_id, statement, outcome, tx_id, "
      "rows, affected, elapsed_ms, error_code, device, machine) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  if (!st) return err(sql_error(std::move(st.error())));
  sql::SqlResult<void> b;
  if (b = st->bind(1, id); b) b = st->bind(2, started_at);
  if (b) b = st->bind(3, entry.project_id.value);
  if (b) b = st->bind(4, entry.connection_id.value);
  if (b) b = st->bind(5, statement);
  if (b) b = st->bind(6, outcome_name(entry.outcome));
  if (b) b = st->bind_opt(7, entry.tx_id);
  if (b) b = st->bind_opt(8, count_text(entry.rows));
  if (b) b = st->bind_opt(9, count_text(entry.affected));
  if (b) b = st->bind(10, static_cast<std::int64_t>(entry.elapsed_ms));
  if (b) b = st->bind_opt(11, entry.error_code);
  if (b) b = st->bind_opt(12, entry.device);
  if (b) b = st->bind_opt(13, machine_name);
  if (!b) return err(sql_error(std::move(b.error())));
  if (auto r = st->run(); !r) return err(sql_error(std::move(r.error())));
  return std::optional<std::string>(std::move(id));
}

sql::SqlResult<HistoryRow> read_history_row(const sql::Stmt& row) {
  HistoryRow r;
  auto id = row.text(0);
  if (!id) return err(std::move(id.error()));
  r.id = std::move(*id);
  auto started = row.integer(1);
  if (!started) return err(std::move(started.error()));
  // The record carries an unsigned time: a clock before 1970 reads as 0.
  r.started_at = *started < 0 ? 0 : static_cast<std::uint64_t>(*started);
  auto project = row.text(2);
  if (!project) return err(std::move(project.error()));
  r.project_id.value = std::move(*project);
  auto conn = row.text(3);
  if (!conn) return err(std::move(conn.error()));
  r.connection_id.value = std::move(*conn);
  auto statement = row.text(4);
  if (!statement) return err(std::move(statement.error()));
  r.statement = std::move(*statement);
  auto outcome = row.text(5);
  if (!outcome) return err(std::move(outcome.error()));
  r.outcome = parse_history_outcome(*outcome);
  auto rows = count_column(row, 6);
  if (!rows) return err(std::move(rows.error()));
  r.rows = *rows;
  auto affected = count_column(row, 7);
  if (!affected) return err(std::move(affected.error()));
  r.affected = *affected;
  auto elapsed = row.integer(8);
  if (!elapsed) return err(std::move(elapsed.error()));
  r.elapsed_ms = (*elapsed >= 0 && *elapsed < 4294967295LL) ? static_cast<std::uint32_t>(*elapsed)
                                                             : 4294967295U;
  auto code = row.opt_text(9);
  if (!code) return err(std::move(code.error()));
  r.error_code = std::move(*code);
  auto device = row.opt_text(10);
  if (!device) return err(std::move(device.error()));
  r.device = std::move(*device);
  auto machine = row.opt_text(11);
  if (!machine) return err(std::move(machine.error()));
  r.machine = std::move(*machine);
  return r;
}

std::size_t needle_length(std::string_view needle) {
  std::size_t n = 0;
  for (char c : needle)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string fts_phrase(std::string_view needle) {
  std::string out = "\"";
  for (char c : needle) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string like_pattern(std::string_view needle) {
  std::string out = "%";
  for (char c : needle) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

StoreResult<HistoryPage> read_history_page(Store& store, const HistoryFilter& filter) {
  std::string sql = "SELECT " + std::string(history_columns) + " FROM history WHERE 1 = 1";
  std::vector<std::string> texts;
  if (filter.project_id) {
    sql += " AND project_id = ?" + std::to_string(texts.size() + 1);
    texts.push_back(filter.project_id->value);
  }
  if (filter.outcome) {
    sql += " AND outcome = ?" + std::to_string(texts.size() + 1);
    texts.emplace_back(outcome_name(*filter.outcome));
  }
  if (auto needle = effective_needle(filter)) {
    if (needle_length(*needle) >= 3) {
      sql += " AND rowid IN (SELECT rowid FROM history_fts WHERE history_fts MATCH ?" +
             std::to_string(texts.size() + 1) + ")";
      texts.push_back(fts_phrase(*needle));
    } else {
      sql += " AND statement LIKE ?" + std::to_string(texts.size() + 1) + " ESCAPE '\\'";
      texts.push_back(like_pattern(*needle));
    }
  }
  int limit_param = static_cast<int>(texts.size()) + 1;
  sql += " ORDER BY started_at DESC, rowid DESC LIMIT ?" + std::to_string(limit_param) + " OFFSET ?" +
         std::to_string(limit_param + 1);

  auto guard = lock_store(store);
  auto st = guard->prepare(sql);
  if (!st) return err(sql_error(std::move(st.error())));
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (auto b = st->bind(static_cast<int>(i + 1), texts[i]); !b) return err(sql_error(std::move(b.error())));
  if (auto b = st->bind(limit_param, static_cast<std::int64_t>(filter.limit) + 1); !b)
    return err(sql_error(std::move(b.error())));
  if (auto b = st->bind(limit_param + 1, static_cast<std::int64_t>(filter.offset)); !b)
    return err(sql_error(std::move(b.error())));
  std::vector<HistoryRow> rows;
  for (;;) {
    auto step = st->step();
    if (!step) return err(sql_error(std::move(step.error())));
    if (!*step) break;
    auto row = read_history_row(*st);
    if (!row) return err(sql_error(std::move(row.error())));
    rows.push_back(std::move(*row));
  }
  return page_of(std::move(rows), filter.limit);
}

}  // namespace qv::store
