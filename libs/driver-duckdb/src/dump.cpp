// Dump plans: the tables of a schema, each with its create statement and a
// select that casts every column to text.
#include <algorithm>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "catalog_rows.h"
#include "qv/driver/sql_names.h"
#include "qv/driver-duckdb/messages.h"

namespace qv::driver::duckdb {

std::string trim_create(std::string_view sql) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(sql.data(), static_cast<std::int32_t>(sql.size())));
  std::int32_t e = u.length();
  while (e > 0 && u_isUWhiteSpace(u.char32At(u.moveIndex32(e, -1)))) e = u.moveIndex32(e, -1);
  while (e > 0 && u.charAt(e - 1) == u';') --e;
  std::string out;
  u.tempSubStringBetween(0, e).toUTF8String(out);
  return out;
}

namespace {

constexpr std::string_view kDumpTables =
    "select table_name from duckdb_tables() where database_name = ?1 and schema_name = ?2 order by table_name";
constexpr std::string_view kDumpCreate =
    "select sql from duckdb_tables() where database_name = ?1 and schema_name = ?2 and table_name = ?3";
constexpr std::string_view kDumpColumns =
    "select column_name from information_schema.columns where table_catalog = ?1 and table_schema = ?2 and "
    "table_name = ?3 order by ordinal_position";
// What the dump needs beyond the Part's three reads: the columns' types and
// defaults, the sequences those defaults number rows from, and the tables
// each table's foreign keys point at.
constexpr std::string_view kDumpColumnFacts =
    "select column_name, data_type, column_default from duckdb_columns() where database_name = ?1 and schema_name = "
    "?2 and table_name = ?3 order by column_index";
constexpr std::string_view kDumpSequences =
    "select schema_name, sequence_name, sql from duckdb_sequences() where database_name = ?1 and not temporary";
constexpr std::string_view kDumpForeignKeys =
    "select table_name, referenced_table from duckdb_constraints() where database_name = ?1 and schema_name = ?2 and "
    "constraint_type = 'FOREIGN KEY'";
constexpr std::string_view kDumpTableForeignKeys =
    "select constraint_text, referenced_table from duckdb_constraints() where database_name = ?1 and schema_name = "
    "?2 and table_name = ?3 and constraint_type = 'FOREIGN KEY'";

std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The names each nextval('...') of a column default reads, each split into
// its dotted parts (a part in double quotes may hold dots and quotes).
std::vector<std::vector<std::string>> nextval_names(std::string_view text) {
  std::vector<std::vector<std::string>> out;
  constexpr std::string_view open = "nextval('";
  for (std::size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at)) {
    at += open.size();
    std::string literal;
    while (at < text.size()) {
      if (text[at] == '\'' && at + 1 < text.size() && text[at + 1] == '\'') {
        literal += '\'';
        at += 2;
      } else if (text[at] == '\'') {
        break;
      } else {
        literal += text[at++];
      }
    }
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < literal.size(); ++i) {
      char c = literal[i];
      if (c == '"') {
        for (++i; i < literal.size(); ++i) {
          if (literal[i] == '"' && i + 1 < literal.size() && literal[i + 1] == '"') {
            parts.back() += '"';
            ++i;
          } else if (literal[i] == '"') {
            break;
          } else {
            parts.back() += literal[i];
          }
        }
      } else if (c == '.') {
        parts.emplace_back();
      } else {
        parts.back() += c;
      }
    }
    out.push_back(std::move(parts));
  }
  return out;
}

constexpr std::string_view kDumpMacros =
    "select schema_name, function_name from duckdb_functions() where database_name = ?1 and function_type in "
    "('macro', 'table_macro') and not internal";

struct Macro {
  std::string schema, name;
};

// The first macro of the database's own that a create statement calls (in
// a default, a check or a generated column): DuckDB binds those calls when
// it makes the table, and a fresh database has no such macro.
std::optional<std::string> macro_called(std::string_view create, const std::vector<Macro>& macros) {
  std::string text = folded(create);
  auto ident = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
  for (const auto& m : macros)
    for (const std::string& call : {folded(m.name) + "(", folded(quote_identifier(m.name)) + "("})
      for (auto at = text.find(call); at != std::string::npos; at = text.find(call, at + 1))
        if (at == 0 || !ident(text[at - 1]) || call.front() == '"') return quoted_path({m.schema, m.name});
  return std::nullopt;
}

struct Sequence {
  std::string schema, name, sql;
};

std::string sql_text(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The same text, as a literal inside an SQL string literal: what the
// expression below concatenates to write it quoted.
std::string quoted_twice(std::string_view text) { return sql_text(sql_text(text)); }

// An expression giving the literal of `text` (an SQL expression of type
// VARCHAR): between apostrophes, each apostrophe doubled, and each zero
// byte, which a DuckDB text may hold but a script may not, written as
// chr(0) joined in. NULL where the text is NULL.
std::string text_expression(const std::string& text) {
  return "'''' || replace(replace(" + text + ", '''', ''''''), chr(0), ''' || chr(0) || ''') || ''''";
}

// An expression over `value` (of the logical type `type`) that gives the
// DuckDB literal making the value again: `[...]`, `{'name': ...}` and
// `MAP {...}` around every scalar inside written as a quoted text, which
// the insert's cast reads as it reads a column's text. DuckDB's cast of
// its own text of a nested value back into it stops at a string holding
// `]` or `}` two levels down. Empty where the type holds no nested value.
std::string nested_literal(duckdb_logical_type type, const std::string& value, int depth) {
  auto child = [&](duckdb_logical_type of, const std::string& inner) {
    std::string made = nested_literal(of, inner, depth + 1);
    duckdb_destroy_logical_type(&of);
    return made;
  };
  auto scalar = [](const std::string& inner) { return text_expression("cast(" + inner + " as varchar)"); };
  auto each = [&](duckdb_logical_type of, const std::string& list) {
    std::string element = "qv_e" + std::to_string(depth);
    std::string made = child(of, element);
    if (made.empty()) made = scalar(element);
    return "array_to_string(list_transform(" + list + ", lambda " + element + ": case when " + element +
           " is null then 'NULL' else " + made + " end), ', ')";
  };
  std::string body;
  switch (duckdb_get_type_id(type)) {
    case DUCKDB_TYPE_LIST: body = "'[' || " + each(duckdb_list_type_child_type(type), value) + " || ']'"; break;
    case DUCKDB_TYPE_ARRAY: body = "'[' || " + each(duckdb_array_type_child_type(type), value) + " || ']'"; break;
    case DUCKDB_TYPE_STRUCT: {
      body = "'{'";
      idx_t n = duckdb_struct_type_child_count(type);
      for (idx_t i = 0; i < n; ++i) {
        char* raw = duckdb_struct_type_child_name(type, i);
        std::string name = raw ? raw : "";
        duckdb_free(raw);
        std::string field = "struct_extract(" + value + ", " + sql_text(name) + ")";
        std::string made = child(duckdb_struct_type_child_type(type, i), field);
        if (made.empty()) made = scalar(field);
        body += " || " + quoted_twice(name) + " || ': ' || coalesce(" + made + ", 'NULL')";
        if (i + 1 < n) body += " || ', '";
      }
      body += " || '}'";
      break;
    }
    case DUCKDB_TYPE_MAP: {
      std::string entry = "qv_e" + std::to_string(depth);
      std::string key = child(duckdb_map_type_key_type(type), entry + ".key");
      if (key.empty()) key = scalar(entry + ".key");
      std::string item = child(duckdb_map_type_value_type(type), entry + ".value");
      if (item.empty()) item = scalar(entry + ".value");
      body = "'MAP {' || array_to_string(list_transform(map_entries(" + value + "), lambda " + entry + ": " + key +
             " || ': ' || coalesce(" + item + ", 'NULL')), ', ') || '}'";
      break;
    }
    default: return {};
  }
  return "case when " + value + " is null then 'NULL' else " + body + " end";
}

// The statement that makes a sequence again where a column default names
// it, numbering on from where the source's stands: DuckDB writes its
// sequence's next number as its START. The name is written as the default
// writes it, so that the restored default finds it.
std::optional<std::string> remake_sequence(const std::vector<Sequence>& sequences,
                                           const std::vector<std::string>& parts) {
  std::string schema = parts.size() >= 2 ? folded(parts[parts.size() - 2]) : "main";
  std::string name = folded(parts.back());
  for (const auto& seq : sequences) {
    if (folded(seq.schema) != schema || folded(seq.name) != name) continue;
    std::string lead = "CREATE SEQUENCE " + seq.name + " ";
    if (!seq.sql.starts_with(lead)) return std::nullopt;
    std::string written = parts.size() >= 2 ? quoted_path({seq.schema, seq.name}) : quote_identifier(seq.name);
    return "create sequence if not exists " + written + " " +
           trim_create(std::string_view(seq.sql).substr(lead.size()));
  }
  return std::nullopt;
}

// The tables in the order of their names, except that a table comes after
// the tables of the dump its foreign keys point at: DuckDB will not make a
// key to a table that is not there yet, nor take a row whose parent is not.
std::vector<std::string> parents_first(const std::vector<std::string>& names,
                                       const std::vector<std::pair<std::string, std::string>>& keys) {
  std::vector<std::string> out;
  std::vector<bool> placed(names.size(), false);
  auto waits = [&](std::size_t i) {
    for (const auto& [table, parent] : keys) {
      if (table != names[i] || folded(parent) == folded(table)) continue;
      for (std::size_t j = 0; j < names.size(); ++j)
        if (!placed[j] && folded(names[j]) == folded(parent)) return true;
    }
    return false;
  };
  while (out.size() < names.size()) {
    std::size_t pick = names.size();
    for (std::size_t i = 0; i < names.size() && pick == names.size(); ++i)
      if (!placed[i] && !waits(i)) pick = i;
    // Keys that wait on each other cannot be made in DuckDB; the rest keep
    // their order.
    if (pick == names.size())
      for (std::size_t i = 0; i < names.size() && pick == names.size(); ++i)
        if (!placed[i]) pick = i;
    placed[pick] = true;
    out.push_back(names[pick]);
  }
  return out;
}

Result<DumpRelation, AppError> plan_table(duckdb_connection con, const std::string& db, const std::string& schema,
                                          const std::string& table, const std::vector<Sequence>& sequences,
                                          const std::vector<Macro>& macros) {
  auto params = texts({db, schema, table});
  bool found = false;
  std::optional<std::string> sql;
  auto r = each_row(con, kDumpCreate, params, [&](RowCursor& c) -> RowResult {
    if (found) return {};
    found = true;
    auto s = c.optional_text_at(0);
    if (!s) return err(s.error());
    sql = *s;
    return {};
  });
  if (!r) return err(r.error());
  if (!found) return err(AppError::internal(std::string(kThereNoTableName)));
  if (!sql) return err(AppError::internal(std::string(kObjectHasNoCreate)));
  std::vector<std::string> names;
  r = each_row(con, kDumpColumns, params, [&](RowCursor& c) -> RowResult {
    auto n = c.text_at(0);
    if (!n) return err(n.error());
    names.push_back(*n);
    return {};
  });
  if (!r) return err(r.error());
  if (names.empty()) return err(AppError::internal(std::string(kObjectHasNoColumn)));
  DumpRelation rel;
  rel.path = ObjectPath{{db, schema, table}};
  rel.create_sql = trim_create(*sql);
  // DuckDB writes the table a foreign key points at as its bare name
  // (REFERENCES Order Items(id), REFERENCES select(id)), which its own
  // parser then refuses; each such name is written quoted in its key.
  r = each_row(con, kDumpTableForeignKeys, params, [&](RowCursor& c) -> RowResult {
    auto text = c.optional_text_at(0);
    if (!text) return err(text.error());
    auto parent = c.optional_text_at(1);
    if (!parent) return err(parent.error());
    if (!*text || !*parent) return {};
    const std::string bare = "REFERENCES " + (schema == "main" ? std::string() : schema + ".") + **parent + "(";
    const std::string quoted =
        "REFERENCES " + (schema == "main" ? quote_identifier(**parent) : quoted_path({schema, **parent})) + "(";
    auto key = rel.create_sql.find(**text);
    if (key == std::string::npos) return {};
    auto at = rel.create_sql.find(bare, key);
    if (at == std::string::npos || at >= key + (*text)->size()) return {};
    std::string fixed = **text;
    fixed.replace(at - key, bare.size(), quoted);
    rel.create_sql.replace(key, (*text)->size(), fixed);
    return {};
  });
  if (!r) return err(r.error());
  // DuckDB writes a table of another schema than main with that schema,
  // which a fresh database lacks; the rows go where that statement puts the
  // table, never into a table of the same name in main.
  if (schema == "main") {
    rel.name = quote_identifier(table);
  } else {
    rel.name = quoted_path({schema, table});
    rel.before_create.push_back("create schema if not exists " + quote_identifier(schema));
  }
  rel.qualified = quoted_path({db, schema, table});
  rel.relation = rel.qualified;
  std::string select = "select ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string q = quote_identifier(names[i]);
    if (i) select += ", ";
    select += "cast(" + q + " as varchar) as " + q;
    rel.columns.push_back(std::move(q));
  }
  rel.select = select + " from " + rel.qualified;
  if (auto called = macro_called(rel.create_sql, macros))
    rel.dump_refusal = AppError::internal("the table " + rel.qualified + " calls the macro " + *called +
                                          " of this database's own, which a dump does not carry; nothing was dumped");
  // A generated column takes no value, and a file that gives it one stops
  // at that table. DuckDB's catalogue does not tell a generated column from
  // one with a default, but its binder refuses an INSERT naming one; the
  // statement is only prepared, never run.
  for (std::size_t i = 0; i < rel.columns.size(); ++i) {
    const auto& q = rel.columns[i];
    duckdb_prepared_statement probe = nullptr;
    bool generated = false;
    if (duckdb_prepare(con, ("insert into " + rel.qualified + " (" + q + ") select null where false").c_str(),
                       &probe) == DuckDBError) {
      const char* why = duckdb_prepare_error(probe);
      generated = why && std::string_view(why).find("generated column") != std::string_view::npos;
    }
    duckdb_destroy_prepare(&probe);
    if (generated) continue;
    rel.dump_columns.push_back(q);
  }
  // Nested values leave as the literals that make them again, in the dump
  // only: a copy and a row comparison read DuckDB's own text as before.
  duckdb_prepared_statement typed = nullptr;
  std::string probe = "select ";
  for (std::size_t i = 0; i < rel.dump_columns.size(); ++i) probe += (i ? ", " : "") + rel.dump_columns[i];
  if (duckdb_prepare(con, (probe + " from " + rel.qualified).c_str(), &typed) == DuckDBError) {
    const char* why = duckdb_prepare_error(typed);
    AppError failed = AppError::internal(why ? why : "");
    duckdb_destroy_prepare(&typed);
    return err(std::move(failed));
  }
  std::string dumped;
  for (std::size_t i = 0; i < rel.dump_columns.size(); ++i) {
    const auto& q = rel.dump_columns[i];
    duckdb_logical_type type = duckdb_prepared_statement_column_logical_type(typed, i);
    std::string literal = type ? nested_literal(type, q, 1) : std::string();
    // A text goes as the expression of its literal too, so that a zero
    // byte in it is carried rather than stopping the dump.
    if (literal.empty() && type && duckdb_get_type_id(type) == DUCKDB_TYPE_VARCHAR) literal = text_expression(q);
    if (type) duckdb_destroy_logical_type(&type);
    if (!literal.empty()) rel.expression_columns.push_back(i);
    dumped += std::string(i ? ", " : "") + (literal.empty() ? "cast(" + q + " as varchar)" : literal) + " as " + q;
  }
  duckdb_destroy_prepare(&typed);
  if (rel.dump_columns.size() == rel.columns.size()) rel.dump_columns.clear();
  if (!rel.dump_columns.empty() || !rel.expression_columns.empty())
    rel.dump_select = "select " + dumped + " from " + rel.qualified;
  r = each_row(con, kDumpColumnFacts, params, [&](RowCursor& c) -> RowResult {
    auto name = c.text_at(0);
    if (!name) return err(name.error());
    auto type = c.optional_text_at(1);
    if (!type) return err(type.error());
    auto fallback = c.optional_text_at(2);
    if (!fallback) return err(fallback.error());
    // A UNION value reads as its member's text alone, which the restoring
    // cast gives to whichever member takes it first: 7 of an integer member
    // would come back as the text '7' of another.
    if (*type && (*type)->find("UNION(") != std::string::npos && !rel.dump_refusal)
      rel.dump_refusal = AppError::internal("the column " + quote_identifier(*name) + " of " + rel.qualified +
                                            " is of the type " + **type +
                                            ", whose values a dump cannot write with the member each one is of; "
                                            "nothing was dumped");
    if (*fallback)
      for (const auto& parts : nextval_names(**fallback))
        if (auto made = remake_sequence(sequences, parts);
            made && std::find(rel.before_create.begin(), rel.before_create.end(), *made) == rel.before_create.end())
          rel.before_create.push_back(std::move(*made));
    return {};
  });
  if (!r) return err(r.error());
  return rel;
}

Result<std::vector<Sequence>, AppError> read_sequences(duckdb_connection con, const std::string& db) {
  std::vector<Sequence> out;
  auto r = each_row(con, kDumpSequences, texts({db}), [&](RowCursor& c) -> RowResult {
    auto schema = c.text_at(0);
    if (!schema) return err(schema.error());
    auto name = c.text_at(1);
    if (!name) return err(name.error());
    auto sql = c.optional_text_at(2);
    if (!sql) return err(sql.error());
    out.push_back(Sequence{*schema, *name, sql->value_or("")});
    return {};
  });
  if (!r) return err(r.error());
  return out;
}

}  // namespace

Result<DumpPlan, AppError> read_dump_plan(duckdb_connection con, const std::vector<std::string>& p) {
  DumpPlan plan;
  std::vector<std::string> tables;
  if (p.size() == 3) {
    tables.push_back(p[2]);
  } else if (p.size() == 2) {
    auto r = each_row(con, kDumpTables, texts({p[0], p[1]}), [&](RowCursor& c) -> RowResult {
      auto n = c.text_at(0);
      if (!n) return err(n.error());
      tables.push_back(*n);
      return {};
    });
    if (!r) return err(r.error());
    std::vector<std::pair<std::string, std::string>> keys;
    r = each_row(con, kDumpForeignKeys, texts({p[0], p[1]}), [&](RowCursor& c) -> RowResult {
      auto table = c.text_at(0);
      if (!table) return err(table.error());
      auto parent = c.optional_text_at(1);
      if (!parent) return err(parent.error());
      if (*parent) keys.emplace_back(*table, **parent);
      return {};
    });
    if (!r) return err(r.error());
    tables = parents_first(tables, keys);
  } else {
    return err(AppError::internal(std::string(kDumpNeedsTableSchema)));
  }
  auto sequences = read_sequences(con, p[0]);
  if (!sequences) return err(std::move(sequences.error()));
  std::vector<Macro> macros;
  auto m = each_row(con, kDumpMacros, texts({p[0]}), [&](RowCursor& c) -> RowResult {
    auto schema = c.text_at(0);
    if (!schema) return err(schema.error());
    auto name = c.text_at(1);
    if (!name) return err(name.error());
    macros.push_back(Macro{*schema, *name});
    return {};
  });
  if (!m) return err(m.error());
  for (const auto& t : tables) {
    auto rel = plan_table(con, p[0], p[1], t, *sequences, macros);
    if (!rel) return err(std::move(rel.error()));
    plan.relations.push_back(std::move(*rel));
  }
  if (plan.relations.empty()) return err(AppError::internal(std::string(kThereNoTableHere)));
  return plan;
}

}  // namespace qv::driver::duckdb
