#include "qv/store/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "qv/store/folders.h"
#include "qv/store/log.h"

namespace qv::store {

namespace fs = std::filesystem;

StoreResult<StoreHandle> Store::open(const fs::path& data_folder) { return open(data_folder, store_migrations()); }

StoreResult<StoreHandle> Store::open(const fs::path& data_folder, const std::vector<Migration>& migrations) {
  fs::path path = data_folder / database_file_name;
  if (auto made = make_private_dirs(path.parent_path()); !made) return err(internal_error(std::move(made.error())));

  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  bool existed = !ec;
  if (!existed) {
    // Created here so that the file, and the journal files SQLite makes with
    // the same mode, are the owner's alone.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }

  auto db = sql::Db::open(path.string());
  if (!db) return err(internal_error(std::move(db.error())));

  for (const char* pragma : {"PRAGMA journal_mode = 'WAL'", "PRAGMA busy_timeout = 5000", "PRAGMA foreign_keys = 'ON'",
                             "PRAGMA secure_delete = 'ON'"}) {
    if (auto r = db->exec(pragma); !r) return err(internal_error(std::move(r.error())));
  }

  if (auto b = back_up_before_migrating(path, existed, *db, migrations); !b) return err(std::move(b.error()));
  if (auto m = run_migrations(*db, migrations); !m) return err(std::move(m.error()));

  return std::make_shared<Store>(path.parent_path(), std::move(*db));
}

StoreGuard Store::lock() {
  auto locked = conn_.lock();
  if (locked.poisoned) {
    log_event({LogLevel::Warn, std::string(target::store), lock_recovered_text, {}});
    conn_.clear_poison();
    sql::Db& db = *locked.guard;
    if (!db.autocommit()) (void)db.exec("ROLLBACK");
  }
  return std::move(locked.guard);
}

}  // namespace qv::store
