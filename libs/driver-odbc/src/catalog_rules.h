// The pure rules of the catalogue readers: kinds of table types, the
// NULLABLE and KEY_SEQ texts, search-pattern escapes and how foreign-key rows
// become links. Private to this library (its tests include it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/diagram.h"
#include "qv/core/tree_rows.h"

namespace qv::driver::odbc {

// The relation types the tree and the search list.
inline constexpr std::string_view kListedTableTypes =
    "TABLE,VIEW,SYSTEM TABLE,GLOBAL TEMPORARY,LOCAL TEMPORARY,ALIAS,SYNONYM";

NodeKind node_kind_for_table_type(std::string_view type);
// A backslash before every "%", "_" and "\".
std::string escape_search_pattern(std::string_view name);
// A trimmed, optionally signed decimal that fits 16 bits; none otherwise.
std::optional<std::int16_t> small_integer(std::string_view text);

struct ForeignKeyRow {
  std::string fk_name;
  std::string fk_column;
  std::string to_table;  // "schema.table"
  std::string pk_column;
  std::int16_t key_seq = 0;
};

// The links of one table's keys, from the rows the driver answered in its
// order: named keys one link each in name order, columns in KEY_SEQ order;
// rows without a key name split into a new link wherever KEY_SEQ stops
// rising or the target changes, since nothing else tells such keys apart.
std::vector<DiagramLink> links_of(const std::string& from, std::vector<ForeignKeyRow> rows);

}  // namespace qv::driver::odbc
