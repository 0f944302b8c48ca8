#include "qv/store/history.h"

#include <charconv>
#include <chrono>
#include <initializer_list>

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
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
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
  r.elapsed_ms = (*elapsed >= 0 && *elapsed < 4294967295LL) ? static_cast<std::uint32_t>(*elapsed) : 4294967295U;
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

namespace {

// Binds the texts from ?1 on, then the numbers after them.
sql::SqlResult<void> bind_all(sql::Stmt& st, const std::vector<std::string>& texts,
                              std::initializer_list<std::int64_t> numbers) {
  int at = 1;
  for (const auto& t : texts)
    if (auto b = st.bind(at++, t); !b) return b;
  for (std::int64_t n : numbers)
    if (auto b = st.bind(at++, n); !b) return b;
  return {};
}

sql::SqlResult<std::vector<HistoryRow>> read_rows(sql::Stmt& st) {
  std::vector<HistoryRow> rows;
  for (;;) {
    auto step = st.step();
    if (!step) return err(std::move(step.error()));
    if (!*step) break;
    auto row = read_history_row(st);
    if (!row) return err(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
  return rows;
}

// history_columns, each named through `h.` (the full-text table has a
// `statement` column of its own).
std::string joined_history_columns() {
  std::string out;
  std::string_view rest = history_columns;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view name = rest.substr(0, comma);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    if (!out.empty()) out += ", ";
    out += "h.";
    out += name;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return out;
}

// The rowid above which rows are in the history's order; none when the store
// keeps no mark.
sql::SqlResult<std::optional<std::int64_t>> unordered_upto(sql::Db& db) {
  auto st = db.prepare("SELECT unordered_upto FROM history_order WHERE id = 1");
  if (!st) return err(std::move(st.error()));
  auto row = st->step();
  if (!row) return err(std::move(row.error()));
  if (!*row) return std::optional<std::int64_t>();
  auto v = st->integer(0);
  if (!v) return err(std::move(v.error()));
  return std::optional<std::int64_t>(*v);
}

// The page of a full-text needle read from the index newest rowid first,
// stopping at the page instead of collecting every match. Exact only where
// rowid order is the history's order (rows above the mark); answers none when
// the page reaches below the mark, for the sorted query to answer instead.
sql::SqlResult<std::optional<std::vector<HistoryRow>>> fts_page_newest_first(sql::Db& db, const HistoryFilter& filter,
                                                                             const std::string& phrase) {
  auto mark = unordered_upto(db);
  if (!mark) return err(std::move(mark.error()));
  if (!*mark) return std::optional<std::vector<HistoryRow>>();
  // CROSS JOIN keeps the index as the outer loop, so its rowid order is the
  // order the rows come in and the LIMIT ends the walk.
  std::string sql = "SELECT " + joined_history_columns() +
                    " FROM history_fts CROSS JOIN history h ON h.rowid = history_fts.rowid"
                    " WHERE history_fts MATCH ?1";
  std::vector<std::string> texts = {phrase};
  if (filter.project_id) {
    sql += " AND h.project_id = ?" + std::to_string(texts.size() + 1);
    texts.push_back(filter.project_id->value);
  }
  if (filter.outcome) {
    sql += " AND h.outcome = ?" + std::to_string(texts.size() + 1);
    texts.emplace_back(outcome_name(*filter.outcome));
  }
  const std::size_t n = texts.size();
  sql += " AND history_fts.rowid > ?" + std::to_string(n + 1) + " ORDER BY history_fts.rowid DESC LIMIT ?" +
         std::to_string(n + 2) + " OFFSET ?" + std::to_string(n + 3);
  auto st = db.prepare(sql);
  if (!st) return err(std::move(st.error()));
  const std::int64_t wanted = static_cast<std::int64_t>(filter.limit) + 1;
  if (auto b = bind_all(*st, texts, {**mark, wanted, static_cast<std::int64_t>(filter.offset)}); !b)
    return err(std::move(b.error()));
  auto rows = read_rows(*st);
  if (!rows) return err(std::move(rows.error()));
  // A short page with rows below the mark may owe rows from down there.
  if (**mark > 0 && static_cast<std::int64_t>(rows->size()) < wanted) return std::optional<std::vector<HistoryRow>>();
  return std::optional<std::vector<HistoryRow>>(std::move(*rows));
}

}  // namespace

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
  std::optional<std::string> phrase;
  if (auto needle = effective_needle(filter)) {
    if (needle_length(*needle) >= 3) {
      phrase = fts_phrase(*needle);
      sql += " AND rowid IN (SELECT rowid FROM history_fts WHERE history_fts MATCH ?" +
             std::to_string(texts.size() + 1) + ")";
      texts.push_back(*phrase);
    } else {
      sql += " AND statement LIKE ?" + std::to_string(texts.size() + 1) + " ESCAPE '\\'";
      texts.push_back(like_pattern(*needle));
    }
  }
  sql += " ORDER BY started_at DESC, rowid DESC LIMIT ?" + std::to_string(texts.size() + 1) + " OFFSET ?" +
         std::to_string(texts.size() + 2);

  auto guard = lock_store(store);
  if (phrase) {
    auto fast = fts_page_newest_first(*guard, filter, *phrase);
    if (!fast) return err(sql_error(std::move(fast.error())));
    if (*fast) return page_of(std::move(**fast), filter.limit);
  }
  // Every match collected and sorted: the answer wherever the rowid order
  // cannot be trusted.
  auto st = guard->prepare(sql);
  if (!st) return err(sql_error(std::move(st.error())));
  if (auto b =
          bind_all(*st, texts, {static_cast<std::int64_t>(filter.limit) + 1, static_cast<std::int64_t>(filter.offset)});
      !b)
    return err(sql_error(std::move(b.error())));
  auto rows = read_rows(*st);
  if (!rows) return err(sql_error(std::move(rows.error())));
  return page_of(std::move(*rows), filter.limit);
}

}  // namespace qv::store
