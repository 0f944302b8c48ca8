// The PostgreSQL catalogue: the statements of the object tree's levels, the
// column batch of a schema, the search, the snapshot, usages, type members,
// the diagram and the dump plan, for PostgreSQL and the products that speak
// its protocol. Every statement binds its values as parameters; the only
// pieces written into a text are fixed fragments chosen by the flavour.
//
// The readers run their statements through a CatalogRunner, so that they can
// be driven by the driver's own connection or by a test.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/driver-postgres/postgres.h"
#include "qv/driver-postgres/messages.h"

namespace qv::driver::postgres {

struct CatalogStatement {
  std::string text;
  std::vector<std::optional<std::string>> params;  // $1, $2, ...: text or a decimal integer
};

// All rows of one statement, values in the server's text form.
struct CatalogRows {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
  std::optional<std::string> get(std::size_t row, std::string_view column) const;
};

using CatalogRunner = std::function<boost::asio::awaitable<Result<CatalogRows, AppError>>(CatalogStatement)>;

// A runner over a PostgreSQL connection of this driver (for the connection's
// own operations and for tests that force a flavour); none for another kind.
std::optional<CatalogRunner> catalog_runner(DriverConnection& connection);

// ---- product differences --------------------------------------------------------------

bool flavour_lacks(PostgresFlavour f, NodeKind kind);
std::vector<TreeNode> database_sections(const ObjectPath& database, PostgresFlavour f);
std::vector<TreeNode> schema_sections(const ObjectPath& schema, PostgresFlavour f);
std::vector<TreeNode> grants_section(const ObjectPath& role, PostgresFlavour f);
std::optional<std::uint64_t> approx_rows_text(std::optional<std::string> reltuples);

// ---- statements -------------------------------------------------------------------------

std::string database_statement(PostgresFlavour f);
std::string schemas_statement(bool system);
std::string column_select_list(PostgresFlavour f);
std::string columns_statement(PostgresFlavour f);
std::string column_batch_statement(PostgresFlavour f);
std::string indexes_statement(PostgresFlavour f);
std::string constraints_statement();
std::string triggers_statement();
std::string partitions_statement();
std::string routines_statement(PostgresFlavour f);
std::string relations_statement(PostgresFlavour f, bool views);
std::string relation_kind_statement();
std::string roles_statement(PostgresFlavour f);
std::string grants_statement(PostgresFlavour f);
std::string extensions_statement();
std::string tablespaces_statement(PostgresFlavour f);
std::string foreign_servers_statement();
std::string sequences_statement(PostgresFlavour f);
std::string types_statement();
std::string search_statement();
std::string like_pattern(std::string_view needle);
std::string usages_statement(PostgresFlavour f);
std::string type_members_statement();

// ---- summaries --------------------------------------------------------------------------

struct SequenceFacts {
  std::string data_type;
  std::int64_t start = 0, increment = 0, min = 0, max = 0;
  std::optional<std::int64_t> last;
  bool cycle = false;
};
std::string sequence_summary(const SequenceFacts& s);
std::optional<std::string> type_summary(std::string_view kind, std::optional<std::string> shape);

// ---- the readers ----------------------------------------------------------------------

template <class T>
using CatalogAnswer = boost::asio::awaitable<Result<T, AppError>>;

CatalogAnswer<std::vector<TreeNode>> read_tree_level(CatalogRunner run, PostgresFlavour f, ObjectPath path,
                                                     bool system);
CatalogAnswer<std::vector<OutlineLevel>> read_column_batch(CatalogRunner run, PostgresFlavour f, ObjectPath schema);
CatalogAnswer<std::vector<TreeNode>> search_relations(CatalogRunner run, PostgresFlavour f, std::string needle,
                                                      std::uint32_t limit);
CatalogAnswer<SchemaSnapshot> read_snapshot(CatalogRunner run, PostgresFlavour f, ObjectPath schema);
CatalogAnswer<std::vector<Usage>> read_usages(CatalogRunner run, PostgresFlavour f, ObjectPath relation,
                                              std::optional<std::string> column);
CatalogAnswer<std::vector<std::string>> read_type_members(CatalogRunner run, ObjectPath type);
CatalogAnswer<Diagram> read_diagram(CatalogRunner run, PostgresFlavour f, ObjectPath schema);
CatalogAnswer<DumpPlan> read_dump_plan(CatalogRunner run, ObjectPath node);

}  // namespace qv::driver::postgres
