// The statements grid edits become: each row's update, insert or delete with
// positional values, the read-back by key, the check that a row still holds
// the values an edit was made from, and the preview with values written in.
#include <algorithm>

#include "qv/driver-mysql/mysql.h"

namespace qv::driver::mysql {

namespace {

const EditableResult* editable(const TableFacts& facts) {
  return std::get_if<EditableResult>(&facts.editability.value);
}

std::string name_at(const TableFacts& facts, std::uint32_t index) {
  if (const auto* r = editable(facts))
    for (const auto& c : r->columns)
      if (c.index == index) return c.name;
  return {};
}

CompareKind kind_at(const TableFacts& facts, std::uint32_t index) {
  return index < facts.compare_kinds.size() ? facts.compare_kinds[index] : CompareKind::Plain;
}

std::string column_expression(const std::string& quoted, CompareKind k) {
  switch (k) {
    case CompareKind::AsText: return "cast(" + quoted + " as char)";
    case CompareKind::AsHex: return "hex(cast(" + quoted + " as binary))";
    default: return quoted;
  }
}

std::string key_condition(const std::string& quoted, CompareKind k) {
  if (k == CompareKind::AsHex) return quoted + " = unhex(?)";
  return column_expression(quoted, k) + " = ?";
}

std::string read_back_item(const std::string& quoted, CompareKind k) {
  if (k == CompareKind::Double) return "cast(" + quoted + " as char)";
  return column_expression(quoted, k);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The key conditions, then the comparisons of the compared cells.
std::vector<std::string> conditions(const std::vector<KeyPart>& key, const std::vector<CellPart>* cells,
                                    std::vector<std::optional<std::string>>& values) {
  std::vector<std::string> out;
  for (const auto& k : key) {
    values.push_back(k.value);
    out.push_back(key_condition(backtick_name(k.name), k.kind));
  }
  if (cells)
    for (const auto& c : *cells) {
      if (!c.compare) continue;
      values.push_back(c.old);
      out.push_back(column_expression(backtick_name(c.name), c.kind) + " <=> ?");
    }
  return out;
}

}  // namespace

std::vector<KeyPart> key_parts(const TableFacts& facts, const std::vector<std::optional<std::string>>& key) {
  std::vector<KeyPart> out;
  const auto* r = editable(facts);
  if (!r) return out;
  for (std::size_t i = 0; i < key.size() && i < r->key.size(); ++i)
    out.push_back(KeyPart{key[i], name_at(facts, r->key[i]), kind_at(facts, r->key[i])});
  return out;
}

std::vector<CellPart> cell_parts(const TableFacts& facts, const std::vector<CellEdit>& cells) {
  std::vector<CellPart> out;
  for (const auto& c : cells)
    out.push_back(CellPart{c.value, c.expression, c.compare, c.compare ? c.old : std::nullopt, name_at(facts, c.column),
                           kind_at(facts, c.column)});
  return out;
}

std::optional<RowStatement> row_statement(const TableFacts& facts, const RowEdit& row) {
  const auto* r = editable(facts);
  if (!r) return std::nullopt;
  auto key = key_parts(facts, row.key);
  auto cells = cell_parts(facts, row.cells);
  RowStatement s;
  switch (row.action) {
    case EditAction::Update: {
      if (key.empty() || cells.empty()) return std::nullopt;
      std::vector<std::string> sets;
      for (const auto& c : cells) {
        std::string q = backtick_name(c.name);
        if (c.expression) {
          sets.push_back(q + " = " + (c.value ? *c.value : std::string("null")));
          continue;
        }
        s.values.push_back(c.value);
        sets.push_back(c.kind == CompareKind::AsHex ? q + " = unhex(?)" : q + " = ?");
      }
      auto where = conditions(key, &cells, s.values);
      s.text = "update " + r->relation + " set " + join(sets, ", ") + " where " + join(where, " and ");
      return s;
    }
    case EditAction::Insert: {
      std::vector<std::string> names, marks;
      for (const auto& c : cells) {
        names.push_back(backtick_name(c.name));
        s.values.push_back(c.value);
        marks.push_back(c.kind == CompareKind::AsHex ? "unhex(?)" : "?");
      }
      s.text = "insert into " + r->relation + " (" + join(names, ", ") + ") values (" + join(marks, ", ") + ")";
      return s;
    }
    case EditAction::Delete: {
      if (key.empty()) return std::nullopt;
      auto where = conditions(key, nullptr, s.values);
      s.text = "delete from " + r->relation + " where " + join(where, " and ");
      return s;
    }
  }
  return std::nullopt;
}

RowStatement read_back_statement(const TableFacts& facts, const std::vector<KeyPart>& key) {
  RowStatement s;
  const auto* r = editable(facts);
  if (!r) return s;
  std::vector<std::string> items;
  for (const auto& c : r->columns)
    if (c.reason != RefusalCode::ComputedColumns)
      items.push_back(read_back_item(backtick_name(c.name), kind_at(facts, c.index)));
  auto where = conditions(key, nullptr, s.values);
  s.text = "select " + join(items, ", ") + " from " + r->relation + " where " + join(where, " and ");
  return s;
}

RowStatement existence_statement(const TableFacts& facts, const std::vector<KeyPart>& key,
                                 const std::vector<CellPart>& cells) {
  RowStatement s;
  const auto* r = editable(facts);
  if (!r) return s;
  auto where = conditions(key, &cells, s.values);
  s.text = "select 1 from " + r->relation + " where " + join(where, " and ");
  return s;
}

std::string inline_values(const RowStatement& statement) {
  const std::string& t = statement.text;
  std::string out;
  out.reserve(t.size() + 16);
  std::size_t next = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '`' || c == '\'' || c == '"') {
      // A quoted run is copied whole: a doubled quote stays inside it, and
      // in a string literal so does a backslash with the byte it escapes.
      out += c;
      ++i;
      while (i < t.size()) {
        char d = t[i];
        if (c != '`' && d == '\\' && i + 1 < t.size()) {
          out += d;
          out += t[i + 1];
          i += 2;
          continue;
        }
        out += d;
        if (d == c) {
          if (i + 1 < t.size() && t[i + 1] == c) {
            out += c;
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      continue;
    }
    if (c == '?' && next < statement.values.size()) {
      const auto& v = statement.values[next++];
      out += v ? text_literal(*v) : std::string("null");
      continue;
    }
    out += c;
  }
  return out;
}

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

TxFence tx_fence(bool transaction_open, std::string_view savepoint) {
  if (!transaction_open) return TxFence{"begin", "commit", {"rollback"}};
  std::string name(savepoint);
  return TxFence{
      "savepoint " + name, "release savepoint " + name, {"rollback to savepoint " + name, "release savepoint " + name}};
}

EditFailure many_rows_failure(std::uint32_t row, std::uint64_t affected, const std::optional<AppError>& undo_error) {
  EditFailure f;
  f.row = row;
  f.kind = EditFailureKind::TooManyRows;
  f.message = std::to_string(affected) + " rows answered one key";
  if (undo_error)
    f.message += ", and the change stays applied because undoing it failed: " + display_app_error(*undo_error);
  return f;
}

}  // namespace qv::driver::mysql
