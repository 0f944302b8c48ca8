#include "private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::store {

namespace fs = std::filesystem;

Result<void, std::string> write_private_file(const fs::path& path, std::string_view text, int extra_flags) {
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extra_flags;
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0 && errno == ELOOP && (extra_flags & O_EXCL) == 0) {
    // A link at the name is removed, never written through: the file it
    // points at is somebody's else, and the rename that follows would put
    // the link itself in the settings' or the copy's place.
    if (::unlink(path.c_str()) != 0) return err(std::string(std::strerror(errno)));
    fd = ::open(path.c_str(), flags | O_EXCL, 0600);
  }
  if (fd < 0) return err(std::string(std::strerror(errno)));
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return err(std::string(std::strerror(e)));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return err(std::string(std::strerror(e)));
  }
  if (::close(fd) != 0) return err(std::string(std::strerror(errno)));
  return {};
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace qv::store
