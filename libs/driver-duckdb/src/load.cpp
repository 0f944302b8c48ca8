// Loads: rows inserted in one transaction, as multi-row INSERT statements
// whose values travel as parameters.
#include <algorithm>

#include "clocks_in_utc.h"
#include "connection.h"
#include "qv/driver/hex_text.h"
#include "qv/driver/load_rows.h"
#include "qv/driver/sql_names.h"
#include "qv/driver/zoned_texts.h"
#include "qv/driver-duckdb/messages.h"

namespace qv::driver::duckdb {

namespace {

// A cell of a BLOB column written as "\x" and hexadecimal digits (how this
// driver shows a BLOB, so how an export writes it, and how a copy carries
// one) as the text DuckDB casts into those bytes: every byte "\xHH". Any
// other text goes as it is, in DuckDB's own escapes.
std::string blob_text_of(const std::string& cell) {
  auto bytes = bytes_of_hex(cell, "\\x");
  if (!bytes) return cell;
  std::string out;
  out.reserve(bytes->size() * 4);
  for (unsigned char b : *bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Per load column: the table's column's type as its catalogue names it
// (empty when it has none of that name).
Result<std::vector<std::string>, AppError> column_types(duckdb_connection con, const TableLoadRequest& req) {
  const auto& p = req.table.value;
  auto rows = query_rows(con,
                         "select column_name, data_type from information_schema.columns where table_catalog = ?1 "
                         "and table_schema = ?2 and table_name = ?3",
                         {Param(p[0]), Param(p[1]), Param(p[2])});
  if (!rows) return err(AppError::internal(rows.error()));
  std::vector<std::pair<std::string, std::string>> declared;
  for (;;) {
    auto more = rows->next_row();
    if (!more) return err(AppError::internal(more.error()));
    if (!*more) break;
    auto name = rows->text_at(0);
    auto type = rows->text_at(1);
    if (!name || !type) return err(AppError::internal(!name ? name.error() : type.error()));
    declared.emplace_back(std::move(*name), std::move(*type));
  }
  std::vector<std::string> out;
  for (const auto& c : req.columns) {
    std::string type;
    for (const auto& [name, t] : declared)
      if (name == c) type = t;
    out.push_back(std::move(type));
  }
  return out;
}

Result<LoadTotals, AppError> run_load(duckdb_connection con, const TableLoadRequest& req) {
  const auto& p = req.table.value;
  if (p.size() != 3)
    return err(AppError::internal(std::string(kLoadNeedsTablePath) + std::to_string(p.size()) + " levels deep"));
  std::string target = quoted_path(p);
  auto types = column_types(con, req);
  if (!types) return err(types.error());
  std::vector<bool> blobs, nanoseconds;
  for (const auto& t : *types) {
    blobs.push_back(t == "BLOB");
    nanoseconds.push_back(t == "TIMESTAMP_NS");
  }
  // Texts bound for a TIMESTAMP that are not plainly a wall clock are read
  // by DuckDB first, in UTC, batch by batch.
  std::optional<std::string> zone;
  if (std::find(req.clocks_in_utc.begin(), req.clocks_in_utc.end(), true) != req.clocks_in_utc.end()) {
    auto own = session_zone(con);
    if (!own) return err(AppError::internal(own.error()));
    zone = std::move(*own);
  }
  if (auto b = exec(con, "begin"); !b) return err(AppError::internal(b.error()));
  auto roll_back = [&] { (void)exec(con, "rollback"); };
  LoadRows source(req);
  LoadTotals totals;
  for (auto rows = source.next(); !rows.empty(); rows = source.next()) {
    const std::size_t take = rows.size();
    if (req.cancel.is_cancelled()) {
      roll_back();
      return err(AppError::cancelled());
    }
    std::string columns;
    for (std::size_t i = 0; i < req.columns.size(); ++i) {
      if (i) columns += ", ";
      columns += quote_identifier(req.columns[i]);
    }
    std::string tuple = "(";
    for (std::size_t i = 0; i < req.columns.size(); ++i) tuple += i ? ", ?" : "?";
    tuple += ")";
    std::string values;
    for (std::size_t r = 0; r < take; ++r) {
      if (r) values += ", ";
      values += tuple;
    }
    std::string sql = "insert into " + target + " (" + columns + ") values " + values;
    ZonedBatch clocks;
    if (auto zoned = texts_to_read(rows, req.clocks_in_utc); !zoned.empty()) {
      auto read = read_clocks_in_utc(con, zoned, zone, nanoseconds);
      if (!read) {
        roll_back();
        return err(AppError::internal(read.error()));
      }
      clocks = ZonedBatch(std::move(zoned), std::move(*read));
      if (auto no = clocks.refusal(req, totals.rows)) {
        roll_back();
        return err(std::move(*no));
      }
    }
    std::vector<Param> params;
    for (std::size_t r = 0; r < rows.size(); ++r)
      for (std::size_t k = 0; k < rows[r].size(); ++k) {
        const auto& cell = rows[r][k];
        if (!cell) params.emplace_back(std::monostate{});
        else if (k < blobs.size() && blobs[k]) params.emplace_back(blob_text_of(*cell));
        else if (const std::string* utc = clocks.replacement(r, k)) params.emplace_back(*utc);
        else params.emplace_back(*cell);
      }
    auto refused = [&](const Failure& f) {
      roll_back();
      return err(
          AppError::internal(std::string(kDatabaseRefusedBatchStarting) + std::to_string(totals.rows + 1) + ": " + f));
    };
    auto prepared = prepare(con, sql);
    if (!prepared) return refused(prepared.error());
    if (auto b = bind_all(prepared->get(), params); !b) return refused(b.error());
    duckdb_result r;
    duckdb_state st = duckdb_execute_prepared(prepared->get(), &r);
    Failure f;
    if (st == DuckDBError) f = error_text(duckdb_result_error(&r));
    duckdb_destroy_result(&r);
    if (st == DuckDBError) return refused(f);
    totals.rows += take;
    totals.batches += 1;
    if (req.progress) req.progress(totals.rows);
  }
  if (const auto& failed = source.failure()) {
    roll_back();
    return err(*failed);
  }
  if (auto c = exec(con, "commit"); !c) {
    // A failed commit leaves the transaction open (and aborted); it is
    // ended here so the connection does not stay inside it.
    (void)exec(con, "rollback");
    return err(AppError::internal(c.error()));
  }
  return totals;
}

}  // namespace

Answer<LoadTotals> DuckdbConnection::load(const TableLoadRequest& request) {
  // The request is borrowed for the call; the work on the blocking pool gets its own copy.
  auto copy = std::make_shared<TableLoadRequest>(request);
  return locked<LoadTotals>([copy](duckdb_connection con) { return run_load(con, *copy); });
}

}  // namespace qv::driver::duckdb
