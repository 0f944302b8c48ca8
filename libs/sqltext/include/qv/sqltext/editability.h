// Whether the rows of a result may be edited: the one relation a statement
// selects from (or why there is none), and the SQLite and PostgreSQL
// verdicts built on it. Pure: every reason is a code inside the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/sqltext/kinds.h"

namespace qv::sqltext {

// Wire order of the thirty codes.
enum class RefusalCode {
  // clang-format off
  NotASelect, ManyStatements, Unparsed, NoSource, ManySources, HasJoin, HasDistinct, HasGrouping,
  HasSetOperation, HasWith, HasSubquery, HasOrderOrLimit, HasLock, SourceIsFunction,
  ComputedColumns, AmbiguousColumn, ManyRelations, NoKey, KeyNotSelected, NotUpdatable, Generated,
  IdentityAlways, NoColumnPrivilege, ColumnNotUpdatable, NotInsertable, NotDeletable,
  NoInsertPrivilege, NoDeletePrivilege, RequiredNotSelected, DriverCannotSay,
  // clang-format on
};
std::string_view refusal_code_name(RefusalCode c);

struct EditRefusal {
  RefusalCode code = RefusalCode::Unparsed;
  std::optional<std::string> detail;
  bool operator==(const EditRefusal&) const = default;
};

struct ColumnEdit {
  std::uint32_t index = 0;
  std::int16_t attnum = 0;
  std::string name;
  bool writable = false;
  std::optional<RefusalCode> reason;
  bool operator==(const ColumnEdit&) const = default;
};

struct EditableResult {
  std::string relation;
  bool row_security = false;
  std::vector<std::uint32_t> key;
  std::vector<ColumnEdit> columns;
  std::vector<std::uint32_t> required;
  std::optional<EditRefusal> insert_refusal;
  std::optional<EditRefusal> delete_refusal;
  bool operator==(const EditableResult&) const = default;
};

// "editable" with an EditableResult, or "readOnly" with one refusal.
using Editability = std::variant<EditableResult, EditRefusal>;

struct EditSource {
  std::string name;
  std::optional<std::string> schema;
  bool operator==(const EditSource&) const = default;
};
using EditSourceResult = std::variant<EditSource, RefusalCode>;

// Grammar numbers the drivers pass: 0 PostgreSQL, 1 SQLite, 2 MySQL, 3 SQL
// Server. Any other number reads as the generic grammar.
EditSourceResult resolve_edit_source(int grammar, std::string_view statement);

// "name" or "schema"."name", inner double quotes doubled.
std::string quote_qualified_name(const EditSource& source);

// ---- SQLite ------------------------------------------------------------------

enum class SqliteRelationKind { Table, View, Virtual, Other, NotFound };

struct SqliteColumnFacts {
  std::string name;
  int pk = 0;  // 0 when not in the primary key, else its 1-based place
  bool generated = false;
  bool notnull = false;
  bool has_default = false;
};

struct SqliteFacts {
  SqliteRelationKind kind = SqliteRelationKind::NotFound;
  bool without_rowid = false;
  std::vector<SqliteColumnFacts> columns;  // in table order
};

Editability assess_sqlite_editability(const EditSourceResult& source, const SqliteFacts& facts,
                                      const std::vector<std::string>& result_columns);

// ---- PostgreSQL --------------------------------------------------------------

struct ColumnOrigin {
  std::uint32_t table_oid = 0;
  std::int16_t attnum = 0;
};
// One result column: its origin, when the server reports it as a column of
// a relation.
struct PgResultColumn {
  std::optional<ColumnOrigin> origin;
};

enum class PgColumnKind { Ordinary, Generated, IdentityAlways };

struct PgColumnFacts {
  std::int16_t attnum = 0;
  std::string name;
  bool not_null = false;
  bool server_supplies = false;
  PgColumnKind kind = PgColumnKind::Ordinary;
  bool updatable = true;
  bool may_update = true;
  bool may_insert = true;
};

struct PgRelationFacts {
  std::uint32_t oid = 0;
  std::string name;  // prepared for use in statements
  bool row_security = false;
  bool updatable = true;
  bool insertable = true;
  bool deletable = true;
  bool may_delete = true;
  std::optional<std::vector<std::int16_t>> key;  // attnums of the primary or unique key
  std::vector<PgColumnFacts> columns;
};

Editability assess_postgres_editability(const EditSourceResult& source, const std::vector<PgResultColumn>& columns,
                                        const std::optional<PgRelationFacts>& facts);

// ---- Usages ------------------------------------------------------------------

inline constexpr std::size_t kUsagesCap = 500;
// The refusal of a usages question to a driver without the Usages duty.
inline constexpr std::string_view kNoUsagesDuty = "this driver records nothing about what depends on an object";
// The refusal text for a usages answer over the cap, or none within it.
std::optional<std::string> usages_over_cap(std::size_t count);

}  // namespace qv::sqltext
