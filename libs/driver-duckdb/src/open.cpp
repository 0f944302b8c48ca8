// The driver object and opening a database file: one look at the file, the
// shared library database kept on it, and a connection of its own.
#include "connection.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "qv/driver/capabilities.h"
#include "qv/driver-duckdb/messages.h"

namespace qv::driver::duckdb {

std::shared_ptr<DatabaseDriver> make_duckdb_driver(rt::Runtime& runtime) {
  // Its dump rows cast every value to VARCHAR, and a BLOB's text is its
  // escapes; a BIT's text is its bits.
  return make_driver(
      DbKind::Duckdb,
      [&runtime](const ConnectRequest& request, std::optional<Transport> transport) {
        return open_duckdb(runtime, request, std::move(transport));
      },
      CopyForms{BinaryText::Escapes, true, TruthForm::Words, InstantForm::Utc, EraForm::AfterDate, true});
}

Answer<std::unique_ptr<DriverConnection>> open_duckdb(rt::Runtime& rt, const ConnectRequest& request,
                                                      std::optional<Transport> transport) {
  if (transport) {
    transport.reset();
    co_return err(AppError::tunnel(std::string(kFileDatabaseOpenedMachine)));
  }
  std::string path = request.config ? request.config->database : std::string();
  Access access = request.config ? request.config->access : Access::ReadWrite;
  if (path.find('\0') != std::string::npos)
    co_return err(AppError::connection(std::string(kDatabasePathCannotHold), false));
  // One look at the file answers both whether it is there and which file it
  // is: its identity keys the one database this process keeps on it, and a
  // file that cannot be identified cannot be kept from being opened twice.
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) {
    int e = errno;
    if (e == ENOENT || e == ENOTDIR) co_return err(AppError::no_file(false));
    co_return err(AppError::connection(std::string(kCannotLookAtDatabase) + std::string(std::strerror(e)), false));
  }
  if (S_ISDIR(sb.st_mode)) co_return err(AppError::no_file(true));
  auto dev = static_cast<std::uint64_t>(sb.st_dev);
  auto ino = static_cast<std::uint64_t>(sb.st_ino);
  const bool confined = request.confined;
  auto job = [path, access, dev, ino, confined]() -> Result<std::shared_ptr<LibConnection>, AppError> {
    auto db = shared_database(path, access, dev, ino);
    if (!db) return err(std::move(db.error()));
    duckdb_connection con = nullptr;
    if (duckdb_connect((*db)->db, &con) == DuckDBError) return err(AppError::connection("connect error", false));
    if (confined) {
      // The engine runs inside this program: a device reading through it
      // reaches no file, module or address beyond the database. The setting
      // cannot be turned back on while the database stays open.
      for (const char* sql : {"SET autoinstall_known_extensions = false", "SET autoload_known_extensions = false",
                              "SET enable_external_access = false"}) {
        if (duckdb_query(con, sql, nullptr) == DuckDBError) {
          duckdb_disconnect(&con);
          return err(AppError::connection(std::string(kDatabaseCouldNotClosed), false));
        }
      }
    }
    return std::make_shared<LibConnection>(std::move(*db), con);
  };
  auto done = co_await rt::run_blocking(rt, std::move(job));
  if (!done) co_return err(AppError::internal(std::string(kDuckDBOpenTaskFailed) + std::string(done.error().text())));
  if (!*done) co_return err(std::move(done->error()));
  co_return std::unique_ptr<DriverConnection>(std::make_unique<DuckdbConnection>(rt, std::move(**done)));
}

}  // namespace qv::driver::duckdb
