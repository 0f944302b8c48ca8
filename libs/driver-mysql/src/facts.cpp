// Whether a result can be edited: the statement check, the one table the
// server says every column comes from, its catalogue columns and its key.
#include "qv/driver-mysql/mysql.h"
#include "qv/sqltext/editability.h"

namespace qv::driver::mysql {

namespace {
constexpr int kMysqlGrammar = 2;

Editability read_only(RefusalCode code, std::optional<std::string> detail = std::nullopt) {
  return Editability{EditRefusal{code, std::move(detail)}};
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

const CatalogColumn* find_column(const std::vector<CatalogColumn>& catalog, std::string_view name) {
  for (const auto& c : catalog)
    if (c.name == name) return &c;
  return nullptr;
}
}  // namespace

std::optional<Editability> statement_refusal(std::string_view sql) {
  auto found = sqltext::resolve_edit_source(kMysqlGrammar, sql);
  // The two enumerations list the same codes in the same order.
  if (const auto* code = std::get_if<sqltext::RefusalCode>(&found))
    return read_only(static_cast<RefusalCode>(static_cast<int>(*code)));
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> common_relation(const std::vector<ColumnOrigin>& origins) {
  std::optional<std::pair<std::string, std::string>> out;
  for (const auto& o : origins) {
    if (!o.names_relation()) continue;
    if (!out) out.emplace(o.schema, o.table);
    else if (out->first != o.schema || out->second != o.table) return std::nullopt;
  }
  return out;
}

std::string facts_columns_statement(std::string_view schema, std::string_view table) {
  return "select column_name, is_nullable, extra, generation_expression, case when column_default is null then '' "
         "else 'yes' end from information_schema.columns where table_schema = " +
         text_literal(schema) + " and table_name = " + text_literal(table) + " order by ordinal_position";
}

std::string facts_indexes_statement(std::string_view schema, std::string_view table) {
  return "select index_name, non_unique, column_name, nullable, sub_part from information_schema.statistics where "
         "table_schema = " +
         text_literal(schema) + " and table_name = " + text_literal(table) + " order by index_name, seq_in_index";
}

std::vector<CatalogColumn> catalog_columns(const CatalogRows& rows) {
  std::vector<CatalogColumn> out;
  for (const auto& r : rows.rows) {
    auto at = [&](std::size_t i) { return i < r.size() ? r[i] : std::nullopt; };
    CatalogColumn c;
    c.name = at(0).value_or("");
    c.not_null = at(1) && *at(1) == "NO";
    c.auto_increment = at(2) && at(2)->find("auto_increment") != std::string::npos;
    c.generated = at(3) && !at(3)->empty();
    // The catalogue answers 'yes' for a default and '' for none.
    c.has_default = at(4) && !at(4)->empty();
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<IndexEntry> index_entries(const CatalogRows& rows) {
  std::vector<IndexEntry> out;
  for (const auto& r : rows.rows) {
    auto at = [&](std::size_t i) { return i < r.size() ? r[i] : std::nullopt; };
    std::string name = at(0).value_or("");
    bool part_usable = !at(4) && (!at(3) || at(3)->empty());
    IndexEntry* e = nullptr;
    for (auto& x : out)
      if (x.name == name) e = &x;
    if (e) {
      e->columns.push_back(at(2).value_or(""));
      if (!part_usable) e->usable = false;
      continue;
    }
    IndexEntry n;
    n.name = name;
    n.columns.push_back(at(2).value_or(""));
    n.unique = at(1) && *at(1) == "0";
    n.usable = part_usable;
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<std::string> key_columns(const std::vector<IndexEntry>& indexes) {
  for (const auto& e : indexes)
    if (e.name == "PRIMARY") return e.columns;
  for (const auto& e : indexes)
    if (e.unique && e.usable) return e.columns;
  return {};
}

Editability build_editability(const std::vector<ColumnOrigin>& origins,
                              const std::optional<std::vector<CatalogColumn>>& catalog,
                              const std::vector<std::string>& key) {
  auto relation = common_relation(origins);
  if (!relation) {
    bool any = false;
    for (const auto& o : origins) any = any || o.names_relation();
    return read_only(any ? RefusalCode::ManyRelations : RefusalCode::ComputedColumns);
  }
  std::string text = backtick_path(relation->first, relation->second);
  if (!catalog || catalog->empty()) return read_only(RefusalCode::NoSource, text);
  if (key.empty()) return read_only(RefusalCode::NoKey, text);

  EditableResult r;
  r.relation = text;
  std::vector<std::string> missing;
  for (const auto& k : key) {
    std::optional<std::uint32_t> at;
    for (std::size_t i = 0; i < origins.size(); ++i)
      if (origins[i].has_origin() && origins[i].column == k) {
        at = static_cast<std::uint32_t>(i);
        break;
      }
    if (!at) missing.push_back(k);
    else r.key.push_back(*at);
  }
  if (!missing.empty()) return read_only(RefusalCode::KeyNotSelected, joined(missing));

  for (std::size_t i = 0; i < origins.size(); ++i) {
    const auto& o = origins[i];
    if (!o.has_origin()) continue;
    if (const auto* c = find_column(*catalog, o.column); c && c->required())
      r.required.push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<std::string> unselected;
  for (const auto& c : *catalog) {
    if (!c.required()) continue;
    bool selected = false;
    for (const auto& o : origins) selected = selected || (o.has_origin() && o.column == c.name);
    if (!selected) unselected.push_back(c.name);
  }
  if (!unselected.empty()) {
    r.insert_refusal = EditRefusal{RefusalCode::RequiredNotSelected, joined(unselected)};
  } else if (key.size() == 1) {
    const auto* c = find_column(*catalog, key[0]);
    if (c && !c->required() && !c->auto_increment) r.insert_refusal = EditRefusal{RefusalCode::NotInsertable, key[0]};
  } else {
    std::vector<std::string> loose;
    for (const auto& k : key)
      if (const auto* c = find_column(*catalog, k); c && !c->required()) loose.push_back(k);
    if (!loose.empty()) r.insert_refusal = EditRefusal{RefusalCode::NotInsertable, joined(loose)};
  }
  for (std::size_t i = 0; i < origins.size(); ++i) {
    ColumnEdit e;
    e.index = i > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(i);
    const auto& o = origins[i];
    const CatalogColumn* c = o.has_origin() ? find_column(*catalog, o.column) : nullptr;
    if (c) {
      e.name = c->name;
      e.writable = !c->generated;
      if (c->generated) e.reason = RefusalCode::Generated;
    } else {
      e.name = o.name;
      e.writable = false;
      e.reason = RefusalCode::ComputedColumns;
    }
    r.columns.push_back(std::move(e));
  }
  return Editability{std::move(r)};
}

}  // namespace qv::driver::mysql
