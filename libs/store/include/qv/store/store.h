// The local store: the data folder and the one SQLite connection to
// "quorvantel.db" behind one exclusive lock. Every read and write of the file
// goes through this connection, one operation per hold of the lock, on a
// worker of the blocking pool (see blocking.h).
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "qv/runtime/poisonable_mutex.h"
#include "qv/store/error.h"
#include "qv/store/migrations.h"
#include "qv/store/sqlite.h"

namespace qv::store {

inline constexpr const char* database_file_name = "quorvantel.db";
inline constexpr const char* lock_recovered_text = "a panic held the local store; it was taken back and answers again";

class Store;
using StoreHandle = std::shared_ptr<Store>;

// Exclusive use of the connection until the guard goes out of scope. A guard
// released while an exception unwinds leaves the lock poisoned for the next
// taker to recover.
using StoreGuard = rt::PoisonableMutex<sql::Db>::Guard;

class Store {
 public:
  // Opens (creating when missing) the store in the data folder: WAL journal,
  // 5000 ms busy time-out, foreign keys and secure delete on; takes the copy
  // before migrating when due, then applies the pending migrations.
  static StoreResult<StoreHandle> open(const std::filesystem::path& data_folder);
  // The same with another migration list (older builds' lists in tests).
  static StoreResult<StoreHandle> open(const std::filesystem::path& data_folder,
                                       const std::vector<Migration>& migrations);

  const std::filesystem::path& data_folder() const noexcept { return data_folder_; }
  std::filesystem::path database_path() const { return data_folder_ / database_file_name; }

  // Takes the lock, waiting for it. A poisoned lock is taken back: the
  // recovery is logged once, the mark cleared and an open transaction rolled
  // back. Never fails.
  StoreGuard lock();

  Store(std::filesystem::path folder, sql::Db db) : data_folder_(std::move(folder)), conn_(std::move(db)) {}

 private:
  std::filesystem::path data_folder_;
  rt::PoisonableMutex<sql::Db> conn_;
};

inline StoreGuard lock_store(Store& store) { return store.lock(); }

// SQLite failure text as the store's Internal error.
inline StoreError sql_error(std::string text) { return internal_error(std::move(text)); }

}  // namespace qv::store
