// The object tree, the completion outline and the search by name, read from
// each database's sys catalogue views through three-part names. The tree is
// lazy: each level costs at most one query, folder levels none.
#include "connection.h"
#include "qv/driver-mssql/messages.h"

namespace qv::driver::mssql {

namespace {

ObjectPath child(const ObjectPath& parent, std::string name) {
  ObjectPath p = parent;
  p.value.push_back(std::move(name));
  return p;
}

TreeNode folder(const ObjectPath& parent, NodeKind kind, std::string_view wire) {
  TreeNode n;
  n.path = child(parent, std::string(wire));
  n.kind = kind;
  n.has_children = true;
  return n;
}

std::optional<std::string> non_empty(std::optional<std::string> s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

std::string object_query(std::string_view db, std::string_view schema, std::string_view kinds) {
  std::string d = bracket_quote(db);
  return "select o.name, o.type, (select sum(p.row_count) from " + d +
         ".sys.dm_db_partition_stats p where p.object_id = o.object_id and p.index_id in (0, 1)), " +
         description_subquery(db, "o.object_id", "0") + " from " + d + ".sys.objects o join " + d +
         ".sys.schemas s on s.schema_id = o.schema_id where s.name = " + unicode_literal(schema) + " and o.type in (" +
         std::string(kinds) + ") order by o.name";
}

std::string sequence_query(std::string_view db, std::string_view schema) {
  std::string d = bracket_quote(db);
  return "select q.name, t.name, cast(q.start_value as nvarchar(40)), cast(q.increment as nvarchar(40)), "
         "cast(q.minimum_value as nvarchar(40)), cast(q.maximum_value as nvarchar(40)), cast(q.current_value as "
         "nvarchar(40)), q.is_cycling, " +
         description_subquery(db, "q.object_id", "0") + " from " + d + ".sys.sequences q join " + d +
         ".sys.types t on t.user_type_id = q.user_type_id join " + d +
         ".sys.schemas s on s.schema_id = q.schema_id where s.name = " + unicode_literal(schema) + " order by q.name";
}

std::string type_query(std::string_view db, std::string_view schema) {
  std::string d = bracket_quote(db);
  return "select t.name, b.name, t.is_table_type, t.is_assembly_type, t.is_nullable, " +
         description_subquery(db, "t.user_type_id", "0") + " from " + d + ".sys.types t left join " + d +
         ".sys.types b on b.user_type_id = t.system_type_id join " + d +
         ".sys.schemas s on s.schema_id = t.schema_id where t.is_user_defined = 1 and s.name = " +
         unicode_literal(schema) + " order by t.name";
}

std::string index_query(std::string_view db, std::string_view schema, std::string_view table) {
  std::string d = bracket_quote(db);
  return "select i.name, i.type_desc, i.is_primary_key, i.is_unique, i.is_unique_constraint, string_agg(c.name, ', ') "
         "within group (order by ic.key_ordinal) from " +
         d + ".sys.indexes i join " + d + ".sys.objects o on o.object_id = i.object_id join " + d +
         ".sys.schemas s on s.schema_id = o.schema_id join " + d +
         ".sys.index_columns ic on ic.object_id = i.object_id and ic.index_id = i.index_id and ic.is_included_column "
         "= 0 join " +
         d + ".sys.columns c on c.object_id = ic.object_id and c.column_id = ic.column_id where s.name = " +
         unicode_literal(schema) + " and o.name = " + unicode_literal(table) +
         " and i.index_id > 0 group by i.name, i.type_desc, i.is_primary_key, i.is_unique, i.is_unique_constraint, "
         "i.index_id order by i.index_id";
}

struct Range {
  std::string_view type, min, max;
};
constexpr Range kRanges[] = {
    {"tinyint", "0", "255"},
    {"smallint", "-32768", "32767"},
    {"int", "-2147483648", "2147483647"},
    {"bigint", "-9223372036854775808", "9223372036854775807"},
};

std::string sequence_detail(const tds::ResultRow& row) {
  std::string type = read_text_cell(row, 1).value_or("");
  std::string start = read_text_cell(row, 2).value_or("");
  std::string min = read_text_cell(row, 4).value_or("");
  std::string max = read_text_cell(row, 5).value_or("");
  const Range* range = nullptr;
  for (const auto& r : kRanges)
    if (r.type == type) range = &r;
  std::string out = "by " + read_text_cell(row, 3).value_or("");
  if (type != "bigint") out += ", " + type;
  if (!(range && start == range->min)) out += ", start " + start;
  if (!(range && min == range->min)) out += ", min " + min;
  if (!(range && max == range->max)) out += ", max " + max;
  out += ", at " + read_text_cell(row, 6).value_or("");
  if (read_bit_cell(row, 7)) out += ", cycles";
  return out;
}

std::string type_detail(const tds::ResultRow& row) {
  if (read_bit_cell(row, 2)) return "table type";
  if (read_bit_cell(row, 3)) return "assembly type";
  auto base = read_text_cell(row, 1);
  if (!base) return "alias type";
  // is_nullable is a bit; a NULL counts as not 0.
  auto nullable = read_i64_cell(row, 4);
  if (nullable && *nullable == 0) return "alias for " + *base + " not null";
  return "alias for " + *base;
}

}  // namespace

Answer<std::vector<TreeNode>> MssqlConnection::children(ObjectPath node, bool) {
  auto held = co_await lock_client(link_);
  if (!held) co_return err(std::move(held.error()));
  const auto& s = node.value;
  std::vector<TreeNode> out;
  auto query = [&](std::string text) { return run_rows(held->client(), text); };

  if (s.empty()) {
    auto rows = co_await query(std::string(sql::kDatabases));
    if (!rows) co_return err(std::move(rows.error()));
    for (const auto& row : *rows) {
      TreeNode n;
      n.name = read_text_cell(row, 0).value_or("");
      n.path = child(node, n.name);
      n.kind = NodeKind::Database;
      n.qualified = bracket_quote(n.name);
      auto state = read_text_cell(row, 1);
      if (state && *state != "ONLINE") n.detail = std::move(state);
      n.has_children = true;
      out.push_back(std::move(n));
    }
    co_return out;
  }
  const std::string& db = s[0];
  if (s.size() == 1) {
    auto rows = co_await query("select s.name, " + description_subquery(db, "s.schema_id", "0") + " from " +
                               bracket_quote(db) + ".sys.schemas s order by s.name");
    if (!rows) co_return err(std::move(rows.error()));
    for (const auto& row : *rows) {
      TreeNode n;
      n.name = read_text_cell(row, 0).value_or("");
      n.path = child(node, n.name);
      n.kind = NodeKind::Schema;
      n.qualified = bracket_quote(n.name);
      if (n.name == "dbo") n.badges.push_back(NodeBadge::DefaultSchema);
      n.comment = non_empty(read_text_cell(row, 1));
      n.has_children = true;
      out.push_back(std::move(n));
    }
    co_return out;
  }
  const std::string& schema = s[1];
  if (s.size() == 2) {
    out.push_back(folder(node, NodeKind::Tables, "tables"));
    out.push_back(folder(node, NodeKind::Views, "views"));
    out.push_back(folder(node, NodeKind::Routines, "routines"));
    out.push_back(folder(node, NodeKind::Sequences, "sequences"));
    out.push_back(folder(node, NodeKind::Types, "types"));
    co_return out;
  }
  const std::string& folder_name = s[2];
  if (s.size() == 3) {
    if (folder_name == "tables" || folder_name == "views" || folder_name == "routines") {
      std::string_view kinds = folder_name == "tables"  ? "'U'"
                               : folder_name == "views" ? "'V'"
                                                        : "'P', 'FN', 'IF', 'TF', 'AF'";
      NodeKind fallback = folder_name == "tables"  ? NodeKind::Table
                          : folder_name == "views" ? NodeKind::View
                                                   : NodeKind::Function;
      auto rows = co_await query(object_query(db, schema, kinds));
      if (!rows) co_return err(std::move(rows.error()));
      for (const auto& row : *rows) {
        TreeNode n;
        n.name = read_text_cell(row, 0).value_or("");
        n.path = child(node, n.name);
        auto type = read_text_cell(row, 1);
        n.kind = kind_of_object_type(type ? std::optional<std::string_view>(*type) : std::nullopt).value_or(fallback);
        n.qualified = two_part_name(schema, n.name);
        if (auto count = read_i64_cell(row, 2)) n.approx_rows = static_cast<std::uint64_t>(*count < 0 ? 0 : *count);
        n.comment = non_empty(read_text_cell(row, 3));
        n.has_children = n.kind == NodeKind::Table;
        out.push_back(std::move(n));
      }
      co_return out;
    }
    if (folder_name == "sequences") {
      auto rows = co_await query(sequence_query(db, schema));
      if (!rows) co_return err(std::move(rows.error()));
      for (const auto& row : *rows) {
        TreeNode n;
        n.name = read_text_cell(row, 0).value_or("");
        n.path = child(node, n.name);
        n.kind = NodeKind::Sequence;
        n.qualified = two_part_name(schema, n.name);
        n.detail = sequence_detail(row);
        n.comment = non_empty(read_text_cell(row, 8));
        out.push_back(std::move(n));
      }
      co_return out;
    }
    if (folder_name == "types") {
      auto rows = co_await query(type_query(db, schema));
      if (!rows) co_return err(std::move(rows.error()));
      for (const auto& row : *rows) {
        TreeNode n;
        n.name = read_text_cell(row, 0).value_or("");
        n.path = child(node, n.name);
        n.kind = NodeKind::Type;
        n.qualified = two_part_name(schema, n.name);
        n.detail = type_detail(row);
        n.comment = non_empty(read_text_cell(row, 5));
        out.push_back(std::move(n));
      }
      co_return out;
    }
    co_return err(AppError::internal(std::string(kNoSuchFolder) + folder_name));
  }
  if (s.size() == 4) {
    if (folder_name == "tables") {
      out.push_back(folder(node, NodeKind::Columns, "columns"));
      out.push_back(folder(node, NodeKind::Indexes, "indexes"));
    }
    co_return out;
  }
  if (s.size() == 5 && s[4] == "columns") {
    auto rows = co_await query(columns_query_head(db) + " where s.name = " + unicode_literal(schema) +
                               " and o.name = " + unicode_literal(s[3]) + " order by c.column_id");
    if (!rows) co_return err(std::move(rows.error()));
    for (const auto& row : *rows) out.push_back(column_node_from_row(node, row));
    co_return out;
  }
  if (s.size() == 5 && s[4] == "indexes") {
    auto rows = co_await query(index_query(db, schema, s[3]));
    if (!rows) co_return err(std::move(rows.error()));
    for (const auto& row : *rows) {
      TreeNode n;
      n.name = read_text_cell(row, 0).value_or("");
      n.path = child(node, n.name);
      n.kind = NodeKind::Index;
      n.qualified = bracket_quote(n.name);
      n.detail = read_text_cell(row, 1).value_or("INDEX") + " (" + read_text_cell(row, 5).value_or("") + ")";
      if (read_bit_cell(row, 2)) n.badges.push_back(NodeBadge::PrimaryKey);
      else if (read_bit_cell(row, 3) || read_bit_cell(row, 4)) n.badges.push_back(NodeBadge::Unique);
      out.push_back(std::move(n));
    }
    co_return out;
  }
  co_return err(AppError::internal(std::string(kNoTreeLevelAt) + std::to_string(s.size())));
}

Answer<std::vector<OutlineRelation>> MssqlConnection::outline(ObjectPath schema) {
  auto held = co_await lock_client(link_);
  if (!held) co_return err(std::move(held.error()));
  if (schema.value.size() != 2) co_return err(AppError::internal(std::string(kSchemaBatch)));
  const std::string& db = schema.value[0];
  auto rows =
      co_await run_rows(held->client(), columns_query_head(db) + " where s.name = " + unicode_literal(schema.value[1]) +
                                            " and o.type = 'U' order by o.name, c.column_id");
  if (!rows) co_return err(std::move(rows.error()));
  std::vector<OutlineRelation> out;
  for (const auto& row : *rows) {
    ObjectPath level = child(child(child(schema, "tables"), read_text_cell(row, 1).value_or("")), "columns");
    if (out.empty() || out.back().path != level) out.push_back(OutlineRelation{level, {}});
    out.back().nodes.push_back(column_node_from_row(level, row));
  }
  co_return out;
}

Answer<std::vector<TreeNode>> MssqlConnection::search(std::string needle, std::uint32_t limit) {
  auto held = co_await lock_client(link_);
  if (!held) co_return err(std::move(held.error()));
  auto dbs = co_await run_rows(held->client(), sql::kSearchDatabases);
  if (!dbs) co_return err(std::move(dbs.error()));
  std::vector<TreeNode> out;
  if (dbs->empty()) co_return out;
  std::string pattern = like_pattern(needle);
  std::string top = std::to_string(limit);
  std::string unioned;
  for (const auto& row : *dbs) {
    std::string name = read_text_cell(row, 0).value_or("");
    std::string d = bracket_quote(name);
    if (!unioned.empty()) unioned += " union all ";
    unioned += "select db, sch, obj, ty from (select top (" + top + ") " + unicode_literal(name) +
               " as db, s.name as sch, o.name as obj, o.type as ty from " + d + ".sys.objects o join " + d +
               ".sys.schemas s on s.schema_id = o.schema_id where o.type in ('U', 'V') and lower(o.name) like lower(" +
               pattern + ") escape '\\' order by s.name, o.name) as d" + std::to_string(&row - dbs->data());
  }
  auto rows = co_await run_rows(held->client(), "select top (" + top + ") db, sch, obj, ty from (" + unioned +
                                                    " ) as found order by db, sch, obj");
  if (!rows) co_return err(std::move(rows.error()));
  for (const auto& row : *rows) {
    std::string db = read_text_cell(row, 0).value_or("");
    std::string sch = read_text_cell(row, 1).value_or("");
    TreeNode n;
    n.name = read_text_cell(row, 2).value_or("");
    auto type = read_text_cell(row, 3);
    n.kind =
        kind_of_object_type(type ? std::optional<std::string_view>(*type) : std::nullopt).value_or(NodeKind::Table);
    n.path = ObjectPath{{db, sch, n.kind == NodeKind::View ? "views" : "tables", n.name}};
    n.qualified = two_part_name(sch, n.name);
    n.detail = db + "." + sch;
    n.has_children = n.kind == NodeKind::Table;
    out.push_back(std::move(n));
  }
  co_return out;
}

}  // namespace qv::driver::mssql
