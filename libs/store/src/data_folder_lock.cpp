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

StoreResult<std::unique_ptr<DataFolderLock>> lock_data_folder(const std::filesystem::path& data_folder) {
  if (auto made = make_private_dirs(data_folder); !made) return err(internal_error(std::move(made.error())));
  const std::filesystem::path path = data_folder / data_folder_lock_name;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return err(internal_error(std::strerror(errno)));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e == EINTR) continue;
    if (e == EWOULDBLOCK) {
      ::close(fd);
      return err(internal_error(data_folder_in_use_text + data_folder.string()));
    }
    // A file system that keeps no such locks (some network and FUSE ones)
    // starts as it did before there was a lock: refusing would keep the
    // program from starting there at all.
    break;
  }
  return std::make_unique<DataFolderLock>(fd);
}

}  // namespace qv::store
