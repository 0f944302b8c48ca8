// One running program per data folder. The single-instance hand-over finds
// the running copy through a socket in the runtime folder, and two starts
// that see different runtime folders (a login without one, another desktop
// session) would both run on the same stores: each holds the vault's secrets
// in memory and writes the whole file, so one's save drops what the other
// saved. The lock is an flock on a file in the data folder, held until the
// process ends; the system lets it go when the process dies, however it dies.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "qv/store/error.h"

namespace qv::store {

inline constexpr const char* data_folder_lock_name = "quorvantel.lock";

// What a start says when another running copy holds the data folder: a
// normal condition (that copy was started where this start's hand-over
// cannot reach it, under another runtime folder), not a fault.
std::string data_folder_in_use_message(const std::filesystem::path& data_folder);

class DataFolderLock {
 public:
  explicit DataFolderLock(int fd) : fd_(fd) {}
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

 private:
  int fd_;
};

// Why the lock was not taken: another running copy holds it, or a fault of
// the folder or its file system (`fault`).
struct DataFolderNotLocked {
  bool in_use = false;
  StoreError fault = internal_error("");
};

// Creates the folder when missing and takes its lock without waiting. A lock
// another process holds answers `in_use`; a file system that refuses locks
// altogether answers a holder without one.
Result<std::unique_ptr<DataFolderLock>, DataFolderNotLocked> lock_data_folder(const std::filesystem::path& data_folder);

}  // namespace qv::store
