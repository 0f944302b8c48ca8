// The catalogue tree, the search of relation names and the diagram, read
// through the catalogue functions on the blocking pool under the lock.
#include <algorithm>

#include "catalog_rules.h"
#include "connection.h"
#include "qv/driver/three_part_name.h"
#include "messages.h"

namespace qv::driver::odbc {

namespace {

using Rows = std::vector<std::vector<std::string>>;

// A text argument of a catalogue function: the empty text goes as a null
// pointer, which means "no restriction".
struct Arg {
  std::u16string w;
  bool null;
  explicit Arg(std::string_view s) : w(to_utf16(s)), null(s.empty()) {}
  SQLWCHAR* ptr() { return null ? nullptr : reinterpret_cast<SQLWCHAR*>(w.data()); }
  SQLSMALLINT len() const { return null ? 0 : static_cast<SQLSMALLINT>(w.size()); }
  bool fits() const { return w.size() <= 32767; }
};

struct Stmt {
  SQLHSTMT h = SQL_NULL_HSTMT;
  ~Stmt() {
    if (h) api().SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
};

AppError too_long() { return AppError::query(std::string(msg::kNameTooLongHand)); }

Result<bool, AppError> alloc(SQLHDBC dbc, Stmt& s) {
  if (!succeeded(api().SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s.h))) {
    s.h = SQL_NULL_HSTMT;
    return err(query_error_from_odbc(failure_of(SQL_HANDLE_DBC, dbc, "SQLAllocHandle")));
  }
  return true;
}

// Every row of the open result, the listed columns as text (NULL as "").
Result<Rows, AppError> read_text_columns(SQLHSTMT h, std::initializer_list<SQLUSMALLINT> cols) {
  Rows rows;
  std::vector<SQLWCHAR> buf(512);
  for (;;) {
    SQLRETURN r = api().SQLFetch(h);
    if (r == SQL_NO_DATA) break;
    if (!succeeded(r)) return err(query_error_from_odbc(failure_of(SQL_HANDLE_STMT, h, "SQLFetch")));
    std::vector<std::string> row;
    for (SQLUSMALLINT c : cols) {
      std::u16string acc;
      for (;;) {
        SQLLEN ind = 0;
        SQLRETURN g =
            api().SQLGetData(h, c, SQL_C_WCHAR, buf.data(), static_cast<SQLLEN>(buf.size() * sizeof(SQLWCHAR)), &ind);
        if (g == SQL_NO_DATA || ind == SQL_NULL_DATA) break;
        if (!succeeded(g)) return err(query_error_from_odbc(failure_of(SQL_HANDLE_STMT, h, "SQLGetData")));
        std::size_t room = buf.size() - 1;
        bool more = g == SQL_SUCCESS_WITH_INFO &&
                    (ind == SQL_NO_TOTAL || static_cast<std::size_t>(ind) / sizeof(SQLWCHAR) > room);
        if (!more) {
          acc.append(reinterpret_cast<const char16_t*>(buf.data()),
                     std::min(static_cast<std::size_t>(ind) / sizeof(SQLWCHAR), room));
          break;
        }
        acc.append(reinterpret_cast<const char16_t*>(buf.data()), room);
        buf.resize(buf.size() * 2);
      }
      row.push_back(from_utf16(reinterpret_cast<const SQLWCHAR*>(acc.data()), acc.size()));
    }
    rows.push_back(std::move(row));
  }
  api().SQLCloseCursor(h);
  return rows;
}

Result<Rows, AppError> list_tables(SQLHDBC dbc, std::string_view catalog, std::string_view schema,
                                   std::string_view types, std::initializer_list<SQLUSMALLINT> cols) {
  Arg c(catalog), s(schema), t(types);
  if (!c.fits() || !s.fits()) return err(too_long());
  Stmt st;
  if (auto a = alloc(dbc, st); !a) return err(std::move(a.error()));
  if (!succeeded(api().SQLTablesW(st.h, c.ptr(), c.len(), s.ptr(), s.len(), nullptr, 0, t.ptr(), t.len())))
    return err(query_error_from_odbc(failure_of(SQL_HANDLE_STMT, st.h, "SQLTables")));
  return read_text_columns(st.h, cols);
}

Result<std::vector<std::string>, AppError> primary_key_columns(SQLHDBC dbc, std::string_view catalog,
                                                               std::string_view schema, std::string_view table) {
  Arg c(catalog), s(schema), t(table);
  if (!c.fits() || !s.fits() || !t.fits()) return err(too_long());
  Stmt st;
  if (auto a = alloc(dbc, st); !a) return err(std::move(a.error()));
  if (!succeeded(api().SQLPrimaryKeysW(st.h, c.ptr(), c.len(), s.ptr(), s.len(), t.ptr(), t.len())))
    return err(query_error_from_odbc(failure_of(SQL_HANDLE_STMT, st.h, "SQLPrimaryKeys")));
  auto rows = read_text_columns(st.h, {4});
  if (!rows) return err(std::move(rows.error()));
  std::vector<std::string> out;
  for (auto& r : *rows) out.push_back(std::move(r[0]));
  return out;
}

// COLUMN_NAME, TYPE_NAME and NULLABLE of every column of one table.
Result<Rows, AppError> table_columns(SQLHDBC dbc, std::string_view catalog, std::string_view schema,
                                     std::string_view table) {
  Arg c(catalog), s(escape_search_pattern(schema)), t(escape_search_pattern(table));
  if (!c.fits() || !s.fits() || !t.fits()) return err(too_long());
  Stmt st;
  if (auto a = alloc(dbc, st); !a) return err(std::move(a.error()));
  if (!succeeded(api().SQLColumnsW(st.h, c.ptr(), c.len(), s.ptr(), s.len(), t.ptr(), t.len(), nullptr, 0)))
    return err(query_error_from_odbc(failure_of(SQL_HANDLE_STMT, st.h, "SQLColumns")));
  return read_text_columns(st.h, {4, 6, 11});
}

bool not_null(const std::string& nullable) {
  auto v = small_integer(nullable);
  return v && *v == SQL_NO_NULLS;
}

// Names in first-seen order, empty and repeated ones dropped.
std::vector<std::string> distinct(const Rows& rows, std::size_t col) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    if (r[col].empty() || std::find(out.begin(), out.end(), r[col]) != out.end()) continue;
    out.push_back(r[col]);
  }
  return out;
}

Result<std::vector<TreeNode>, AppError> read_children(SQLHDBC dbc, const std::vector<std::string>& p) {
  std::vector<TreeNode> out;
  auto folder = [&](NodeKind kind, std::vector<std::string> path, std::string name) {
    TreeNode n;
    path.push_back(name);
    n.path.value = std::move(path);
    n.kind = kind;
    n.name = std::move(name);
    n.has_children = true;
    out.push_back(std::move(n));
  };
  if (p.size() == 0) {
    auto rows = list_tables(dbc, "%", "", kListedTableTypes, {1, 2, 3, 4});
    if (!rows) return err(std::move(rows.error()));
    for (auto& name : distinct(*rows, 0)) folder(NodeKind::Database, {}, name);
    if (!out.empty()) return out;
    // A source without catalogues (SQLite's, a text-file driver's) files its
    // relations under none: its schemas, or where it has none either, its
    // relations themselves stand at the top, rather than a tree left empty.
    auto schemas = list_tables(dbc, "", "%", kListedTableTypes, {1, 2, 3, 4});
    if (!schemas) return err(std::move(schemas.error()));
    for (auto& name : distinct(*schemas, 1)) folder(NodeKind::Schema, {""}, name);
    if (!out.empty()) return out;
    return read_children(dbc, {"", ""});
  } else if (p.size() == 1) {
    auto rows = list_tables(dbc, escape_search_pattern(p[0]), "%", kListedTableTypes, {1, 2, 3, 4});
    if (!rows) return err(std::move(rows.error()));
    for (auto& name : distinct(*rows, 1)) folder(NodeKind::Schema, p, name);
  } else if (p.size() == 2) {
    auto rows =
        list_tables(dbc, escape_search_pattern(p[0]), escape_search_pattern(p[1]), kListedTableTypes, {1, 2, 3, 4});
    if (!rows) return err(std::move(rows.error()));
    for (auto& r : *rows) {
      TreeNode n;
      n.path.value = {p[0], p[1], r[2]};
      n.kind = node_kind_for_table_type(r[3]);
      n.name = r[2];
      n.qualified = quote_three_part_name(p[0], p[1], r[2]);
      n.has_children = true;
      n.detail = r[3];
      out.push_back(std::move(n));
    }
    std::stable_sort(out.begin(), out.end(), [](const TreeNode& a, const TreeNode& b) { return a.name < b.name; });
  } else if (p.size() == 3) {
    auto keys = primary_key_columns(dbc, p[0], p[1], p[2]);
    if (!keys) return err(std::move(keys.error()));
    auto cols = table_columns(dbc, p[0], p[1], p[2]);
    if (!cols) return err(std::move(cols.error()));
    for (auto& r : *cols) {
      TreeNode n;
      n.path.value = {p[0], p[1], p[2], r[0]};
      n.kind = NodeKind::Column;
      n.name = r[0];
      n.has_children = false;
      n.detail = r[1];
      if (std::find(keys->begin(), keys->end(), r[0]) != keys->end()) n.badges.push_back(NodeBadge::PrimaryKey);
      if (not_null(r[2])) n.badges.push_back(NodeBadge::NotNull);
      out.push_back(std::move(n));
    }
  }
  return out;
}

Result<std::vector<TreeNode>, AppError> search_tables(SQLHDBC dbc, const std::string& needle, std::uint32_t limit) {
  auto rows = list_tables(dbc, "%", "", kListedTableTypes, {1, 2, 3, 4});
  if (!rows) return err(std::move(rows.error()));
  std::vector<ListedRelation> listed;
  for (const auto& r : *rows) listed.push_back({r[0], r[1], r[2]});
  std::vector<TreeNode> out;
  for (std::size_t i : search_relation_names(listed, needle, limit)) {
    const auto& r = (*rows)[i];
    TreeNode n;
    n.path.value = {r[0], r[1], r[2]};
    n.kind = node_kind_for_table_type(r[3]);
    n.name = r[2];
    n.qualified = quote_three_part_name(r[0], r[1], r[2]);
    n.has_children = true;
    n.detail = r[0] + "." + r[1];
    out.push_back(std::move(n));
  }
  return out;
}

Result<Diagram, AppError> read_odbc_diagram(SQLHDBC dbc, const std::vector<std::string>& p) {
  if (p.size() != 2) return err(AppError::internal(std::string(msg::kDiagramDrawnSchema)));
  const std::string& cat = p[0];
  const std::string& schema = p[1];
  auto tables = list_tables(dbc, escape_search_pattern(cat), escape_search_pattern(schema), "TABLE", {3});
  if (!tables) return err(std::move(tables.error()));
  std::vector<std::string> names;
  for (auto& r : *tables) names.push_back(std::move(r[0]));
  std::stable_sort(names.begin(), names.end());
  Diagram d;
  for (const auto& t : names) {
    auto keys = primary_key_columns(dbc, cat, schema, t);
    if (!keys) return err(std::move(keys.error()));
    auto cols = table_columns(dbc, cat, schema, t);
    if (!cols) return err(std::move(cols.error()));
    DiagramTable table;
    table.name = schema + "." + t;
    table.path = {cat, schema, t};
    for (auto& r : *cols) {
      DiagramColumn c;
      c.name = r[0];
      c.type_name = r[1];
      c.nullable = !not_null(r[2]);
      c.primary_key = std::find(keys->begin(), keys->end(), r[0]) != keys->end();
      table.columns.push_back(std::move(c));
    }
    d.tables.push_back(table);
    Arg c(cat), s(schema), n(t);
    if (!c.fits() || !s.fits() || !n.fits()) return err(too_long());
    Stmt st;
    if (auto a = alloc(dbc, st); !a) return err(std::move(a.error()));
    if (!succeeded(api().SQLForeignKeysW(st.h, nullptr, 0, nullptr, 0, nullptr, 0, c.ptr(), c.len(), s.ptr(), s.len(),
                                         n.ptr(), n.len())))
      return err(query_error_from_odbc(failure_of(SQL_HANDLE_STMT, st.h, "SQLForeignKeys")));
    auto fks = read_text_columns(st.h, {2, 3, 4, 8, 9, 12});
    if (!fks) return err(std::move(fks.error()));
    std::vector<ForeignKeyRow> rows;
    for (auto& r : *fks) {
      ForeignKeyRow k;
      k.to_table = r[0] + "." + r[1];
      k.pk_column = r[2];
      k.fk_column = r[3];
      k.key_seq = small_integer(r[4]).value_or(0);
      k.fk_name = r[5];
      rows.push_back(std::move(k));
    }
    for (auto& l : links_of(table.name, std::move(rows))) d.links.push_back(std::move(l));
  }
  return d;
}

}  // namespace

Answer<std::vector<TreeNode>> OdbcConnection::children(ObjectPath node, bool) {
  return on_pool<std::vector<TreeNode>>("catalogue",
                                        [p = std::move(node.value)](SQLHDBC dbc) { return read_children(dbc, p); });
}

Answer<std::vector<TreeNode>> OdbcConnection::search(std::string needle, std::uint32_t limit) {
  return on_pool<std::vector<TreeNode>>(
      "search", [needle = std::move(needle), limit](SQLHDBC dbc) { return search_tables(dbc, needle, limit); });
}

Answer<Diagram> OdbcConnection::diagram(ObjectPath schema) {
  return on_pool<Diagram>("diagram", [p = std::move(schema.value)](SQLHDBC dbc) { return read_odbc_diagram(dbc, p); });
}

}  // namespace qv::driver::odbc
