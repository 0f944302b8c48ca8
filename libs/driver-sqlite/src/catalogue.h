// What the tree and the structure reads share of SQLite's catalogue: the
// filter that hides SQLite's own relations, and how a failure that names the
// database asked for reads. Private to this library.
#pragma once

#include <string>
#include <string_view>

#include "connection.h"
#include "messages.h"

namespace qv::driver::sqlite {

// Hides exactly the reserved prefix: "_" escaped, so it is no wildcard.
constexpr std::string_view kNotReserved = "name not like 'sqlite\\_%' escape '\\'";

// Failures while a statement runs that name the database asked for are the
// database's absence.
inline AppError catalogue_error(const Failure& f, const std::string& db) {
  if (!f.interrupted() && f.running && !db.empty() && f.message.find(db) != std::string::npos)
    return AppError::query(std::string(msg::kNoSuchSchemaDatabase));
  return app_error(f);
}

}  // namespace qv::driver::sqlite
