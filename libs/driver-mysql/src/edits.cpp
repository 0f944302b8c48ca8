// Editability of a result and the grid edits: the table facts are read anew
// on every call, each row runs as its own statement with positional values,
// and what the server then holds is read back.
#include "connection.h"
#include "qv/driver/edit_checks.h"
#include "qv/driver/refusal.h"

namespace qv::driver::mysql {

namespace {

constexpr std::string_view kSavepoint = "quorvantel_edit";

client::Io<CatalogRows> rows_of(client::Connection& c, std::string_view sql) {
  auto got = co_await c.query_all(sql);
  if (!got) co_return err(std::move(got).error());
  co_return CatalogRows{std::move(got->rows)};
}

EditFailure rejected_failure(const AppError& e, std::uint32_t row) {
  EditFailure f;
  f.row = row;
  f.kind = EditFailureKind::Rejected;
  if (const auto* q = std::get_if<AppError::Query>(&e.value)) {
    f.message = q->message;
    f.sqlstate = q->sqlstate;
  } else {
    f.message = display_app_error(e);
  }
  return f;
}

EditFailure failure(std::uint32_t row, EditFailureKind kind, std::string message) {
  EditFailure f;
  f.row = row;
  f.kind = kind;
  f.message = std::move(message);
  return f;
}

std::string too_many(std::uint64_t n) { return std::to_string(n) + " rows answered one key"; }

using Outcome = std::variant<EditApplied, EditFailure>;

boost::asio::awaitable<Outcome> read_back_row(client::Connection& c, const TableFacts& facts,
                                              const std::vector<KeyPart>& key, std::uint32_t row) {
  auto st = read_back_statement(facts, key);
  auto got = co_await c.run_prepared(st.text, st.values);
  if (!got) co_return rejected_failure(to_app_error(got.error()), row);
  if (got->rows.empty()) co_return failure(row, EditFailureKind::RowGone, "no row answered this key");
  if (got->rows.size() > 1) co_return failure(row, EditFailureKind::TooManyRows, too_many(got->rows.size()));
  EditApplied a;
  a.row = row;
  for (const auto& col : std::get<EditableResult>(facts.editability.value).columns)
    if (col.reason != RefusalCode::ComputedColumns) a.columns.push_back(col.index);
  a.values = std::move(got->rows.front());
  co_return a;
}

// An update or delete that may touch more than one row runs where it can be
// undone: in a transaction of its own, or in a savepoint of the one the
// person has open. More than one row is then undone, never left applied; an
// undo the server refused is reported as the change it left.
struct Guarded {
  std::optional<client::StatementAnswer> answer;
  std::optional<AppError> error;
  bool many = false;
  std::optional<AppError> undo_error;
};

// Runs the undo statements in order; answers the first failure.
boost::asio::awaitable<std::optional<AppError>> undo(client::Connection& c, const TxFence& fence) {
  std::optional<AppError> first;
  for (const auto& st : fence.undo) {
    auto done = co_await c.execute(st);
    if (!done && !first) first = to_app_error(done.error());
  }
  co_return first;
}

boost::asio::awaitable<Guarded> run_guarded(client::Connection& c, const RowStatement& st) {
  Guarded g;
  const TxFence fence = tx_fence(c.in_transaction(), kSavepoint);
  auto begun = co_await c.execute(fence.open);
  if (!begun) {
    g.error = to_app_error(begun.error());
    co_return g;
  }
  auto got = co_await c.run_prepared(st.text, st.values);
  if (!got) {
    g.error = to_app_error(got.error());
    (void)co_await undo(c, fence);
    co_return g;
  }
  if (got->affected > 1) {
    g.many = true;
    g.undo_error = co_await undo(c, fence);
    g.answer = std::move(*got);
    co_return g;
  }
  auto ended = co_await c.execute(fence.keep);
  if (!ended) {
    g.error = to_app_error(ended.error());
    co_return g;
  }
  g.answer = std::move(*got);
  co_return g;
}

// The key an updated row is found by afterwards: a key column the update
// assigned a value holds that value now.
std::vector<std::optional<std::string>> key_after_update(const TableFacts& facts, const RowEdit& row) {
  std::vector<std::optional<std::string>> key = row.key;
  const auto& r = std::get<EditableResult>(facts.editability.value);
  for (std::size_t i = 0; i < key.size() && i < r.key.size(); ++i)
    for (const auto& cell : row.cells)
      if (cell.column == r.key[i] && !cell.expression) {
        key[i] = cell.value;
        break;
      }
  return key;
}

}  // namespace

Answer<TableFacts> MysqlConnection::read_table_facts(client::Connection& c, const std::string& sql) {
  if (auto refused = statement_refusal(sql)) co_return TableFacts{std::move(*refused), {}};
  auto described = co_await c.describe(sql);
  if (!described) co_return err(to_app_error(described.error()));
  std::vector<ColumnOrigin> origins;
  std::vector<CompareKind> kinds;
  for (const auto& col : *described) {
    origins.push_back(col.origin);
    kinds.push_back(compare_kind(col.type, col.charset));
  }
  auto relation = common_relation(origins);
  if (!relation) co_return TableFacts{build_editability(origins, std::nullopt, {}), std::move(kinds)};
  auto cols = co_await rows_of(c, facts_columns_statement(relation->first, relation->second));
  if (!cols) co_return err(to_app_error(cols.error()));
  auto catalog = catalog_columns(*cols);
  if (catalog.empty()) co_return TableFacts{build_editability(origins, std::nullopt, {}), std::move(kinds)};
  auto idx = co_await rows_of(c, facts_indexes_statement(relation->first, relation->second));
  if (!idx) co_return err(to_app_error(idx.error()));
  auto key = key_columns(index_entries(*idx));
  co_return TableFacts{build_editability(origins, catalog, key), std::move(kinds)};
}

Answer<Editability> MysqlConnection::editability(std::string sql) {
  if (auto refused = statement_refusal(sql)) co_return std::move(*refused);
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  auto facts = co_await read_table_facts(held->c(), sql);
  if (!facts) co_return err(std::move(facts).error());
  co_return std::move(facts->editability);
}

Answer<std::pair<TableFacts, EditableResult>> MysqlConnection::editable_for(client::Connection& c,
                                                                            const std::string& sql,
                                                                            const EditSet& set) {
  auto facts = co_await read_table_facts(c, sql);
  if (!facts) co_return err(std::move(facts).error());
  const auto* r = std::get_if<EditableResult>(&facts->editability.value);
  if (!r) co_return err(refuse_edit(qv::driver::msg::kResultNotEditable));
  if (auto bad = check_row_edit(*r, set.rows)) co_return err(std::move(*bad));
  EditableResult copy = *r;
  co_return std::make_pair(std::move(*facts), std::move(copy));
}

Answer<EditReport> MysqlConnection::write_edits(const EditRequest& request) {
  auto duties = flavour_duties(flavour_);
  if (std::find(duties.begin(), duties.end(), Duty::Edit) == duties.end()) co_return err(refuse(phrase::kEditOfRows));
  std::string sql = request.sql;
  EditSet set = request.set;
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  auto& c = held->c();
  auto ready = co_await editable_for(c, sql, set);
  if (!ready) co_return err(std::move(ready).error());
  const TableFacts& facts = ready->first;
  const EditableResult& result = ready->second;
  EditReport report;
  for (const auto& row : set.rows) {
    auto st = row_statement(facts, row);
    if (!st) continue;
    if (row.action == EditAction::Insert) {
      auto got = co_await c.run_prepared(st->text, st->values);
      if (!got) {
        report.failed.push_back(rejected_failure(to_app_error(got.error()), row.row));
        continue;
      }
      std::vector<std::optional<std::string>> key;
      for (auto k : result.key) {
        std::optional<std::string> v;
        for (const auto& cell : row.cells)
          if (cell.column == k) {
            v = cell.value;
            break;
          }
        if (!v && got->insert_id != 0) v = std::to_string(got->insert_id);
        key.push_back(std::move(v));
      }
      auto parts = key_parts(facts, key);
      auto out = co_await read_back_row(c, facts, parts, row.row);
      if (auto* a = std::get_if<EditApplied>(&out)) report.applied.push_back(std::move(*a));
      else report.failed.push_back(std::get<EditFailure>(std::move(out)));
      continue;
    }
    auto g = co_await run_guarded(c, *st);
    if (g.error) {
      report.failed.push_back(rejected_failure(*g.error, row.row));
      continue;
    }
    std::uint64_t affected = g.answer->affected;
    if (g.many) {
      report.failed.push_back(many_rows_failure(row.row, affected, g.undo_error));
      continue;
    }
    if (row.action == EditAction::Delete) {
      if (affected == 0)
        report.failed.push_back(failure(row.row, EditFailureKind::RowGone, "no row answered this key"));
      else report.deleted.push_back(row.row);
      continue;
    }
    auto parts = key_parts(facts, key_after_update(facts, row));
    auto out = co_await read_back_row(c, facts, parts, row.row);
    if (auto* f = std::get_if<EditFailure>(&out)) {
      report.failed.push_back(std::move(*f));
      continue;
    }
    if (affected != 0) {
      report.applied.push_back(std::get<EditApplied>(std::move(out)));
      continue;
    }
    auto check = existence_statement(facts, key_parts(facts, row.key), cell_parts(facts, row.cells));
    auto found = co_await c.run_prepared(check.text, check.values);
    if (!found) report.failed.push_back(rejected_failure(to_app_error(found.error()), row.row));
    else if (!found->rows.empty()) report.applied.push_back(std::get<EditApplied>(std::move(out)));
    else
      report.failed.push_back(failure(row.row, EditFailureKind::RowChanged,
                                      "the row is there and does not hold the values this edit was made from"));
  }
  co_return report;
}

Answer<std::vector<std::string>> MysqlConnection::render_edits(std::string sql, EditSet set) {
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  auto ready = co_await editable_for(held->c(), sql, set);
  if (!ready) co_return err(std::move(ready).error());
  std::vector<std::string> out;
  for (const auto& row : set.rows)
    if (auto st = row_statement(ready->first, row)) out.push_back(inline_values(*st));
  co_return out;
}

}  // namespace qv::driver::mysql
