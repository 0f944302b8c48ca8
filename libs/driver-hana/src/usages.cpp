// What the server records as depending on a table or view: the objects of
// SYS.OBJECT_DEPENDENCIES and the foreign keys of SYS.REFERENTIAL_CONSTRAINTS
// that reference it. Names enter the statement only as literals.
#include "connection.h"
#include "messages.h"

namespace qv::driver::hana {

namespace {

constexpr std::string_view kUsages =
    "select KIND, SCH, NM, TBL, COL from (\n"
    "            select d.DEPENDENT_OBJECT_TYPE as KIND, d.DEPENDENT_SCHEMA_NAME as SCH,\n"
    "                   d.DEPENDENT_OBJECT_NAME as NM, cast(null as nvarchar(256)) as TBL,\n"
    "                   cast(null as nvarchar(256)) as COL\n"
    "              from SYS.OBJECT_DEPENDENCIES d\n"
    "             where d.BASE_SCHEMA_NAME = {} and d.BASE_OBJECT_NAME = {}\n"
    "               and d.DEPENDENT_OBJECT_TYPE not in ('TABLE', 'TRIGGER', 'INDEX')\n"
    "               and not (d.DEPENDENT_SCHEMA_NAME = d.BASE_SCHEMA_NAME\n"
    "                        and d.DEPENDENT_OBJECT_NAME = d.BASE_OBJECT_NAME)\n"
    "            union all\n"
    "            select 'CONSTRAINT', r.SCHEMA_NAME, r.CONSTRAINT_NAME, r.TABLE_NAME,\n"
    "                   r.REFERENCED_COLUMN_NAME\n"
    "              from SYS.REFERENTIAL_CONSTRAINTS r\n"
    "             where r.REFERENCED_SCHEMA_NAME = {} and r.REFERENCED_TABLE_NAME = {}\n"
    "        ) found\n"
    "        {}\n"
    "        order by KIND, SCH, NM, COL";

std::optional<std::string> at(const CellRow& row, std::size_t i) { return i < row.size() ? row[i] : std::nullopt; }

}  // namespace

std::string usages_statement(std::string_view schema, std::string_view relation,
                             const std::optional<std::string>& column) {
  std::string narrowing = column ? "where found.COL = " + literal(*column) + " or found.COL is null" : std::string();
  return fill(kUsages, {literal(schema), literal(relation), literal(schema), literal(relation), narrowing});
}

Answer<std::vector<Usage>> HanaConnection::usages(ObjectPath object, std::optional<std::string> column) {
  auto shared = live();
  if (!shared) co_return err(closed_error());
  if (object.value.size() != 2) co_return err(AppError::internal(std::string(msg::kUsagesNeedRelation)));
  auto rows = co_await query_rows(shared, usages_statement(object.value[0], object.value[1], column));
  if (!rows) co_return err(std::move(rows).error());
  std::vector<Usage> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    Usage u;
    std::string kind = at(row, 0).value_or("");
    u.kind = kind == "CONSTRAINT"  ? NodeKind::Constraint
             : kind == "VIEW"      ? NodeKind::View
             : kind == "PROCEDURE" ? NodeKind::Procedure
                                   : NodeKind::Function;
    u.name = at(row, 2).value_or("");
    std::string schema = at(row, 1).value_or("");
    if (u.kind == NodeKind::Constraint) {
      u.path = ObjectPath{{schema, at(row, 3).value_or("")}};
      u.column = at(row, 4);
    } else {
      u.path = ObjectPath{{schema, u.name}};
    }
    out.push_back(std::move(u));
  }
  co_return out;
}

}  // namespace qv::driver::hana
