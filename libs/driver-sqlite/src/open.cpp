// Opening a file as a connection, and creating a new, empty database file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "connection.h"
#include "qv/runtime/task.h"
#include "messages.h"

namespace qv::driver::sqlite {

namespace {
bool retriable(const Failure& f) {
  int p = f.primary();
  return p == SQLITE_BUSY || p == SQLITE_LOCKED || p == SQLITE_IOERR;
}
AppError connection_error(const Failure& f) { return AppError::connection(sqlite_error_message(f), retriable(f)); }

bool skips_path_check(const std::string& path) {
  return path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0;
}
}  // namespace

Answer<std::unique_ptr<DriverConnection>> open_sqlite(rt::Runtime& rt, const ConnectRequest& request,
                                                      std::optional<Transport> transport) {
  if (transport) {
    transport.reset();
    co_return err(AppError::tunnel(std::string(msg::kFileDatabaseOpenedMachine)));
  }
  std::string path = request.config ? request.config->database : std::string();
  bool read_only = request.config && request.config->access == Access::ReadOnly;
  if (path.find('\0') != std::string::npos)
    co_return err(AppError::connection(std::string(msg::kDatabasePathCannotHold), false));
  if (!skips_path_check(path)) {
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    if (st.type() == std::filesystem::file_type::not_found) co_return err(AppError::no_file(false));
    if (!ec && st.type() == std::filesystem::file_type::directory) co_return err(AppError::no_file(true));
    // Any other trouble reading the metadata: SQLite gives its own answer.
  }
  const bool confined = request.confined;
  auto job = [path, read_only, confined]() -> Result<OwnedDb, Failure> {
    return open_checked(path, read_only ? kReadOnlyOpenFlags : kOpenFlags, read_only, confined);
  };
  auto done = co_await rt::run_blocking(rt, std::move(job));
  if (!done)
    co_return err(AppError::internal(std::string(msg::kSqliteOpenTaskFailed) + std::string(done.error().text())));
  if (!*done) co_return err(connection_error(done->error()));
  auto handle = std::make_shared<Handle>((*done)->release());
  co_return std::unique_ptr<DriverConnection>(std::make_unique<SqliteConnection>(rt, std::move(handle)));
}

Answer<void> create_sqlite_file(rt::Runtime& rt, std::string path) {
  if (path.find('\0') != std::string::npos)
    co_return err(AppError::connection(std::string(msg::kDatabaseFileCouldNot), false));
  auto job = [path]() -> Result<void, AppError> {
    // A database holds the person's data: readable by them alone, like every file
    // of the program's own.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) return err(AppError::connection(std::string(msg::kThereAlreadyFileAt), false));
      return err(
          AppError::connection(std::string("the database file could not be created: ") + std::strerror(errno), false));
    }
    ::close(fd);
    auto db = open_checked(path, kCheckFlags, false);
    if (!db) {
      ::unlink(path.c_str());
      return err(connection_error(db.error()));
    }
    return {};
  };
  auto done = co_await rt::run_blocking(rt, std::move(job));
  if (!done)
    co_return err(AppError::internal(std::string(msg::kSqliteCreateTaskFailed) + std::string(done.error().text())));
  co_return std::move(*done);
}

}  // namespace qv::driver::sqlite
