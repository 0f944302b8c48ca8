// The schema of quorvantel.db as numbered migrations, their checksums, the
// runner that applies the pending ones under the schema-history table, and
// the copy taken before migrating.
//
// Once a migration has been applied anywhere its text never changes: every
// later change is a new migration with the next number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qv/store/error.h"
#include "qv/store/sqlite.h"

namespace qv::store {

struct Migration {
  std::int32_t version;
  std::string name;  // the part after "__", as "tunnels" for V4
  std::string sql;

  // "V" + version + "__" + name.
  std::string full_name() const;
  // SipHash-1-3 (keys zero) over name, 0xFF, version (i32 LE), sql, 0xFF.
  std::uint64_t checksum() const;
};

// The schema-history table kept by the runner.
inline constexpr std::string_view schema_history_table = "schema_history";

// The seventeen migrations of this build, in order.
const std::vector<Migration>& store_migrations();

// SipHash with c compression and d finalisation rounds, 128-bit key given as
// two little-endian halves.
std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds);

struct AppliedMigration {
  std::int32_t version;
  std::string name;
  std::string applied_on;
  std::string checksum;
};

// Reads the schema-history table in ascending version; an empty list when the
// table does not exist.
StoreResult<std::vector<AppliedMigration>> read_applied_migrations(sql::Db& db);

// Checks the applied migrations against `list` and applies every pending one
// inside one transaction. Refusals and failures answer Internal with the
// runner's text.
StoreResult<void> run_migrations(sql::Db& db, const std::vector<Migration>& list);

// Writes a compacted copy of the database beside it before migrations change
// it ("quorvantel.db.vN.bak", then "-2" to "-10", the tenth reused). The
// copy is written under the name with ".new" added and renamed once whole,
// so a start killed while copying leaves no file under a backup's name. Does
// nothing for a file the opening has just created or when the number of
// applied migrations equals the list's.
StoreResult<void> back_up_before_migrating(const std::filesystem::path& db_path, bool existed, sql::Db& db,
                                           const std::vector<Migration>& list);

// The name of the copy for version n with suffix k (1 = no suffix).
std::filesystem::path backup_path(const std::filesystem::path& db_path, std::int64_t n, int k);

}  // namespace qv::store
