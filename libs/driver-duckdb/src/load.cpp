// Loads: rows inserted in one transaction, as multi-row INSERT statements
// whose values travel as parameters.
#include "connection.h"
#include "qv/driver/load_rows.h"
#include "qv/driver/sql_names.h"

namespace qv::driver::duckdb {

namespace {

// A binary value of a copy ("\x" and hexadecimal digits) as the text DuckDB
// casts into a BLOB: every byte written "\xHH".
std::string blob_escapes(std::string_view hex) {
  std::string out;
  if (hex.starts_with("\\x")) hex.remove_prefix(2);
  out.reserve(hex.size() * 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += "\\x";
    out += hex[i];
    out += hex[i + 1];
  }
  return out;
}

Result<LoadTotals, AppError> run_load(duckdb_connection con, const TableLoadRequest& req) {
  const auto& p = req.table.value;
  if (p.size() != 3)
    return err(AppError::internal("a load needs a table, and that path is " + std::to_string(p.size()) +
                                  " levels deep"));
  std::string target = quoted_path(p);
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
    std::vector<Param> params;
    for (const Row& row : rows)
      for (std::size_t k = 0; k < row.size(); ++k) {
        const auto& cell = row[k];
        if (!cell) params.emplace_back(std::monostate{});
        else if (k < req.binary.size() && req.binary[k]) params.emplace_back(blob_escapes(*cell));
        else params.emplace_back(*cell);
      }
    auto refused = [&](const Failure& f) {
      roll_back();
      return err(AppError::internal("the database refused the batch starting at row " +
                                    std::to_string(totals.rows + 1) + ": " + f));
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
