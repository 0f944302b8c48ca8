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

#include "qv/store/error.h"

namespace qv::store {

inline constexpr const char* data_folder_lock_name = "quorvantel.lock";
inline constexpr const char* data_folder_in_use_text = "another running copy of Quorvantel uses the data folder ";

class DataFolderLock {
 public:
  explicit DataFolderLock(int fd) : fd_(fd) {}
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

 private:
  int fd_;
};

// Creates the folder when missing and takes its lock without waiting. A lock
// another process holds answers data_folder_in_use_text and the folder; a
// file system that refuses locks altogether answers a holder without one.
StoreResult<std::unique_ptr<DataFolderLock>> lock_data_folder(const std::filesystem::path& data_folder);

}  // namespace qv::store
