// What depends on a relation, a schema's diagram, dump plans and the table an
// INSERT script of a result writes into: catalogue reads that put names into
// their text only as text literals.
#include "connection.h"
#include "qv/driver/refusal.h"
#include "messages.h"

namespace qv::driver::mysql {

namespace {

std::string cell_text(const CatalogRow& row, std::size_t i) { return i < row.size() && row[i] ? *row[i] : ""; }

ObjectPath path_of(std::initializer_list<std::string> segments) {
  return ObjectPath{std::vector<std::string>(segments)};
}

}  // namespace

std::string usages_statement(std::string_view schema, std::string_view relation,
                             std::optional<std::string_view> column) {
  std::string s = text_literal(schema), r = text_literal(relation);
  std::string filter = column ? "where found.col = " + text_literal(*column) + " or found.col is null" : "";
  auto pad = [](int n) { return std::string(static_cast<std::size_t>(n), ' '); };
  return "select kind, db, nm, owner, col from (\n" + pad(12) +
         "select 'view' as kind, u.view_schema as db, u.view_name as nm,\n" + pad(19) +
         "cast(null as char(64)) as owner, cast(null as char(64)) as col\n" + pad(14) +
         "from information_schema.view_table_usage u\n" + pad(13) + "where u.table_schema = " + s +
         " and u.table_name = " + r + "\n" + pad(12) + "union all\n" + pad(12) +
         "select 'constraint', k.constraint_schema, k.constraint_name, k.table_name,\n" + pad(19) +
         "k.referenced_column_name\n" + pad(14) + "from information_schema.key_column_usage k\n" + pad(13) +
         "where k.referenced_table_schema = " + s + " and k.referenced_table_name = " + r + "\n" + pad(8) +
         ") found\n" + pad(8) + filter + "\n" + pad(8) + "order by kind, db, nm, col";
}

std::vector<Usage> usages_of_rows(const CatalogRows& rows) {
  std::vector<Usage> out;
  for (const auto& row : rows.rows) {
    Usage u;
    std::string db = cell_text(row, 1), nm = cell_text(row, 2);
    u.name = nm;
    if (cell_text(row, 0) == "constraint") {
      u.kind = NodeKind::Constraint;
      u.path = path_of({db, "tables", cell_text(row, 3), "constraints", nm});
      if (row.size() > 4 && row[4]) u.column = row[4];
    } else {
      u.kind = NodeKind::View;
      u.path = path_of({db, "views", nm});
    }
    out.push_back(std::move(u));
  }
  return out;
}

std::string diagram_columns_statement(std::string_view schema) {
  std::string p(9, ' ');
  return "select col.TABLE_NAME, col.COLUMN_NAME, col.COLUMN_TYPE, col.IS_NULLABLE, col.COLUMN_KEY\n" + p +
         "from information_schema.COLUMNS col\n" + p + "join information_schema.TABLES tab\n" + std::string(14, ' ') +
         "on tab.TABLE_SCHEMA = col.TABLE_SCHEMA and tab.TABLE_NAME = col.TABLE_NAME\n" + p +
         "where col.TABLE_SCHEMA = " + text_literal(schema) + " and tab.TABLE_TYPE = 'BASE TABLE'\n" + p +
         "order by col.TABLE_NAME, col.ORDINAL_POSITION";
}

std::string diagram_keys_statement(std::string_view schema) {
  std::string p(9, ' ');
  return "select CONSTRAINT_NAME, TABLE_NAME, COLUMN_NAME,\n" + std::string(16, ' ') +
         "REFERENCED_TABLE_SCHEMA, REFERENCED_TABLE_NAME, REFERENCED_COLUMN_NAME\n" + p +
         "from information_schema.KEY_COLUMN_USAGE\n" + p + "where TABLE_SCHEMA = " + text_literal(schema) +
         " and REFERENCED_TABLE_NAME is not null\n" + p + "order by TABLE_NAME, CONSTRAINT_NAME, ORDINAL_POSITION";
}

Diagram diagram_of_rows(std::string_view schema, const CatalogRows& columns, const CatalogRows& keys) {
  Diagram d;
  for (const auto& row : columns.rows) {
    std::string table = cell_text(row, 0);
    std::string name = std::string(schema) + "." + table;
    if (d.tables.empty() || d.tables.back().name != name) {
      DiagramTable t;
      t.name = name;
      t.path = {std::string(schema), "tables", table};
      t.outside = false;
      d.tables.push_back(std::move(t));
    }
    DiagramColumn c;
    c.name = cell_text(row, 1);
    c.type_name = cell_text(row, 2);
    c.nullable = cell_text(row, 3) == "YES";
    c.primary_key = cell_text(row, 4) == "PRI";
    d.tables.back().columns.push_back(std::move(c));
  }
  for (const auto& row : keys.rows) {
    std::string name = cell_text(row, 0);
    if (d.links.empty() || d.links.back().name != name) {
      DiagramLink l;
      l.name = name;
      l.from = std::string(schema) + "." + cell_text(row, 1);
      l.to = cell_text(row, 3) + "." + cell_text(row, 4);
      d.links.push_back(std::move(l));
    }
    d.links.back().from_columns.push_back(cell_text(row, 2));
    d.links.back().to_columns.push_back(cell_text(row, 5));
  }
  return d;
}

Answer<std::vector<Usage>> MysqlConnection::usages(ObjectPath object, std::optional<std::string> column) {
  if (flavour_ != Flavour::Mysql) co_return err(refuse(phrase::kUsages));
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  if (object.value.size() != 3) co_return err(AppError::internal(std::string(msg::kUsagesAreAskedRelation)));
  auto got = co_await held->c().query_all(usages_statement(
      object.value[0], object.value[2], column ? std::optional<std::string_view>(*column) : std::nullopt));
  if (!got) co_return err(to_app_error(got.error()));
  co_return usages_of_rows(CatalogRows{std::move(got->rows)});
}

Answer<Diagram> MysqlConnection::diagram(ObjectPath schema) {
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  if (schema.value.size() != 1) co_return err(AppError::internal(std::string(msg::kDiagramDrawnSchema)));
  auto& c = held->c();
  auto cols = co_await c.query_all(diagram_columns_statement(schema.value[0]));
  if (!cols) co_return err(to_app_error(cols.error()));
  auto keys = co_await c.query_all(diagram_keys_statement(schema.value[0]));
  if (!keys) co_return err(to_app_error(keys.error()));
  co_return diagram_of_rows(schema.value[0], CatalogRows{std::move(cols->rows)}, CatalogRows{std::move(keys->rows)});
}

std::string dump_select(const std::vector<std::string>& names, const std::vector<ValueClass>& classes,
                        std::string_view qualified) {
  std::vector<std::string> items;
  std::string marker;
  std::size_t n = std::min(names.size(), classes.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::string q = backtick_name(names[i]);
    if (classes[i] == ValueClass::Binary) {
      items.push_back("concat('\\\\x', hex(cast(" + q + " as binary)))");
      marker += 'b';
    } else {
      items.push_back(q);
      marker += 'e';
    }
  }
  items.push_back(text_literal(marker));
  std::string list;
  for (std::size_t i = 0; i < items.size(); ++i) list += (i ? ", " : "") + items[i];
  return "select " + list + " from " + std::string(qualified);
}

Answer<DumpPlan> MysqlConnection::dump_plan(ObjectPath node) {
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  auto& c = held->c();
  const auto& seg = node.value;
  std::vector<std::string> tables;
  if (seg.size() == 3) {
    tables.push_back(seg[2]);
  } else if (seg.size() == 1) {
    auto got = co_await c.query_all("select table_name from information_schema.tables where table_schema = " +
                                    text_literal(seg[0]) + " and table_type = 'BASE TABLE' order by table_name");
    if (!got) co_return err(to_app_error(got.error()));
    for (const auto& row : got->rows) tables.push_back(cell_text(row, 0));
  } else {
    co_return err(
        AppError::internal(std::string(msg::kDumpNeedsTableSchema) + std::to_string(seg.size()) + " is neither"));
  }
  const std::string& s = seg[0];
  DumpPlan plan;
  for (const auto& t : tables) {
    auto cols = co_await c.query_all(
        "select c.column_name, c.data_type from information_schema.columns c join information_schema.tables t on "
        "t.table_schema = c.table_schema and t.table_name = c.table_name where c.table_schema = " +
        text_literal(s) + " and c.table_name = " + text_literal(t) +
        " and t.table_type = 'BASE TABLE' and coalesce(c.generation_expression, '') = '' order by "
        "c.ordinal_position");
    if (!cols) co_return err(to_app_error(cols.error()));
    if (cols->rows.empty()) {
      auto any = co_await c.query_all(
          "select 1 from information_schema.tables          where table_schema = " + text_literal(s) +
          " and table_name = " + text_literal(t) + " and table_type = 'BASE TABLE'");
      if (!any) co_return err(to_app_error(any.error()));
      co_return err(AppError::internal(any->rows.empty() ? "there is no table of that name here"
                                                         : "that object has no column a dump could write"));
    }
    std::vector<std::string> names;
    for (const auto& row : cols->rows) names.push_back(cell_text(row, 0));
    std::string qualified = backtick_path(s, t);
    std::string probe;
    for (std::size_t i = 0; i < names.size(); ++i) probe += (i ? ", " : "") + backtick_name(names[i]);
    auto described = co_await c.describe("select " + probe + " from " + qualified);
    if (!described) co_return err(to_app_error(described.error()));
    std::vector<ValueClass> classes;
    for (const auto& col : *described) classes.push_back(column_value_class(col.type, col.charset));
    auto create = co_await c.query_all("show create table " + qualified);
    if (!create) co_return err(to_app_error(create.error()));
    if (create->rows.empty()) co_return err(AppError::internal(std::string(msg::kServerWouldNotSay)));
    DumpRelation r;
    r.path = path_of({s, "tables", t});
    r.relation = qualified;
    r.create_sql = cell_text(create->rows.front(), 1);
    r.name = backtick_name(t);
    for (std::size_t i = 0; i < std::min(names.size(), classes.size()); ++i)
      r.columns.push_back(backtick_name(names[i]));
    r.qualified = qualified;
    r.select = dump_select(names, classes, qualified);
    r.row_form = kMarkerColumn;
    plan.relations.push_back(std::move(r));
  }
  if (plan.relations.empty()) co_return err(AppError::internal(std::string(msg::kThereNoTableHere)));
  // The file is UTF-8 through and through; a client that reads it in
  // another character set refuses or mangles every character past it.
  plan.setup = {"set names utf8mb4"};
  co_return plan;
}

Answer<std::optional<InsertTarget>> MysqlConnection::insert_script(std::string sql) {
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  auto described = co_await held->c().describe(sql);
  if (!described) co_return err(to_app_error(described.error()));
  std::vector<ColumnOrigin> origins;
  for (const auto& col : *described) origins.push_back(col.origin);
  auto relation = common_relation(origins);
  if (!relation) co_return std::optional<InsertTarget>{};
  InsertTarget target;
  target.relation = backtick_path(relation->first, relation->second);
  // The server reads a backslash inside '...' as an escape, so the script's
  // text values need their backslashes doubled to come back as they were.
  target.literal = LiteralKind::BackslashText;
  // A binary value is shown as its hexadecimal digits, which as a text would
  // go into the column as those digits: it is written as x'...' instead.
  target.binary_literal = LiteralKind::BackslashHex;
  target.preamble = {"set names utf8mb4"};
  for (const auto& o : origins) {
    if (!o.has_origin()) co_return std::optional<InsertTarget>{};
    target.columns.push_back(backtick_name(o.column));
  }
  co_return std::optional<InsertTarget>(std::move(target));
}

}  // namespace qv::driver::mysql
