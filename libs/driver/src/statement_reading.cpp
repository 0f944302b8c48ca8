// The reading a statement reaches the driver with.
#include "qv/driver/driver.h"
#include "qv/sqltext/console_statement.h"

namespace qv::driver {

// The two lists of kinds run in the same order, so a kind crosses by its place.
static_assert(static_cast<int>(DbKind::Redis) == static_cast<int>(sqltext::Kind::Redis));
static_assert(static_cast<int>(DbKind::Oracle) == static_cast<int>(sqltext::Kind::Oracle));

std::shared_ptr<const sqltext::ConsoleStatement> reading_of(const StatementSource::Sql& sql, DbKind kind) {
  const auto k = static_cast<sqltext::Kind>(static_cast<int>(kind));
  if (sql.reading && sql.reading->kind == k && sql.reading->text == sql.text) return sql.reading;
  return std::make_shared<const sqltext::ConsoleStatement>(sqltext::read_console_statement(k, sql.text));
}

}  // namespace qv::driver
