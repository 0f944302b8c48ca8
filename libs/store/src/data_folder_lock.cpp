#include "qv/store/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qv/store/folders.h"

namespace qv::store {

DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string data_folder_in_use_message(const std::filesystem::path& data_folder) {
  return "another copy of Quorvantel is already running on the data folder, and this start cannot reach it to show "
         "its window; use that copy or close it first: " +
         data_folder.string();
}

Result<std::unique_ptr<DataFolderLock>, DataFolderNotLocked> lock_data_folder(
    const std::filesystem::path& data_folder) {
  auto fault = [](std::string message) { return err(DataFolderNotLocked{false, internal_error(std::move(message))}); };
  if (auto made = make_private_dirs(data_folder); !made) return fault(std::move(made.error()));
  const std::filesystem::path path = data_folder / data_folder_lock_name;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fault(std::strerror(errno));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e == EINTR) continue;
    if (e == EWOULDBLOCK) {
      ::close(fd);
      return err(DataFolderNotLocked{true, internal_error("")});
    }
    // A file system that keeps no such locks (some network and FUSE ones)
    // starts as it did before there was a lock: refusing would keep the
    // program from starting there at all.
    break;
  }
  return std::make_unique<DataFolderLock>(fd);
}

}  // namespace qv::store
