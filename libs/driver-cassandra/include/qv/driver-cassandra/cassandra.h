// The Cassandra driver, over the program's own CQL client (qv_cql). This
// header holds the driver's factory, its fixed texts and its pure pieces
// (cell and type texts, value classes, the catalogue's row readings, the dump
// plan's marker and the sessions list's rows), which the tests reach without
// a server.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/cql/client.h"
#include "qv/cql/types.h"
#include "qv/driver/driver.h"
#include "qv/driver-cassandra/messages.h"

namespace qv::rt {
class Runtime;
}

namespace qv::driver::cassandra {

std::shared_ptr<DatabaseDriver> make_cassandra_driver(rt::Runtime& runtime);

// ---- fixed texts ---------------------------------------------------------------

inline constexpr std::int32_t kPageRows = 500;

// ---- cell and type texts ---------------------------------------------------------

// The text of a value; `nested` for one inside another value (strings quoted).
std::string cql_value_text(const cql::Value& value, bool nested = false);
std::string cql_type_text(const cql::Type& type);
// The decimal text of a big-endian two's-complement integer with a scale.
std::string varint_text(std::string_view bytes, std::int32_t scale);
// ".5", ".0000005", or nothing for zero nanoseconds.
std::string fraction_text(std::int64_t nanos, int digits);
std::string date_text(std::uint32_t day);
std::string timestamp_text(std::int64_t millis);
std::string time_text(std::int64_t nanos);
ValueClass value_class_of(const cql::Type& type);
ColumnMeta column_meta(const cql::ColumnSpec& spec);

// Whether the open's failure text is worth trying again unchanged.
bool open_failure_retriable(std::string_view text);

// ---- names in CQL ----------------------------------------------------------------

std::string cql_literal(std::string_view text);        // 'o''k'
std::string quoted_identifier(std::string_view name);  // "a""b"
std::string cql_qualified_name(std::string_view keyspace, std::string_view name);

// ---- catalogue readings ------------------------------------------------------------

using CatalogRow = cql::CellValues;

// The text a value gives as a name: a text (or, where `ascii_too`, ascii)
// value's string; none otherwise.
std::optional<std::string> name_of(const std::optional<cql::Value>& v, bool ascii_too = false);

std::optional<std::string> replication_summary(const std::optional<cql::Value>& replication);
std::vector<TreeNode> keyspace_nodes(const std::vector<CatalogRow>& rows, std::string_view in_use);
std::vector<TreeNode> table_nodes(const ObjectPath& level, std::string_view keyspace,
                                  const std::vector<CatalogRow>& rows);
TreeNode column_node(const ObjectPath& level, std::string_view keyspace, std::string_view table, const CatalogRow& row);
std::vector<TreeNode> column_nodes(const ObjectPath& level, std::string_view keyspace, std::string_view table,
                                   const std::vector<CatalogRow>& rows);
std::vector<TreeNode> index_nodes(const ObjectPath& level, std::string_view keyspace,
                                  const std::vector<CatalogRow>& rows);
std::vector<TreeNode> section_nodes(const ObjectPath& path, std::initializer_list<NodeKind> kinds);
std::vector<OutlineLevel> outline_levels(std::string_view keyspace, const std::vector<CatalogRow>& rows);
std::vector<TreeNode> search_hits(std::string_view needle, std::uint32_t limit, const std::vector<CatalogRow>& rows);

// ---- dump and sessions -----------------------------------------------------------------

// One letter per column type: "i" numbers, "k" bare tokens, "p" quoted strings.
char marker_letter(std::string_view type_text);
std::string trimmed_create(std::string_view statement);
DumpRelation dump_relation(std::string_view keyspace, std::string_view table, std::string create,
                           const std::vector<std::string>& names, const std::vector<std::string>& types);

std::vector<ServerSession> session_rows(const std::vector<CatalogRow>& rows, const std::vector<std::string>& ids);

}  // namespace qv::driver::cassandra
