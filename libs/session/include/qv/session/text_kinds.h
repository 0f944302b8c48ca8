// The program's records and the SQL text tools list the database kinds, the
// statement classes and the keyword cases in the same order, so a value
// crosses by its position. The checks below keep the two lists in step.
#pragma once

#include "qv/core/connection.h"
#include "qv/core/settings.h"
#include "qv/core/statement.h"
#include "qv/sqltext/format.h"
#include "qv/sqltext/kinds.h"

namespace qv::session {

static_assert(static_cast<int>(DbKind::Oracle) == static_cast<int>(sqltext::Kind::Oracle));
static_assert(static_cast<int>(DbKind::Redis) == static_cast<int>(sqltext::Kind::Redis));
static_assert(static_cast<int>(DbKind::Mongo) == static_cast<int>(sqltext::Kind::Mongo));
static_assert(static_cast<int>(StatementClass::UnguardedWrite) ==
              static_cast<int>(sqltext::StatementClass::UnguardedWrite));
static_assert(static_cast<int>(StatementClass::Unknown) == static_cast<int>(sqltext::StatementClass::Unknown));
static_assert(static_cast<int>(KeywordCase::AsIs) == static_cast<int>(sqltext::KeywordCase::AsIs));

inline sqltext::Kind text_kind(DbKind k) { return static_cast<sqltext::Kind>(static_cast<int>(k)); }
inline sqltext::KeywordCase text_keyword_case(KeywordCase c) {
  return static_cast<sqltext::KeywordCase>(static_cast<int>(c));
}
inline StatementClass record_class(sqltext::StatementClass c) {
  return static_cast<StatementClass>(static_cast<int>(c));
}

}  // namespace qv::session
