#include "qv/core/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qv {

Result<std::string, int> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return err(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return err(errno);
  if (!S_ISREG(st.st_mode)) return err(EINVAL);
  if (static_cast<unsigned long long>(st.st_size) > limit) return err(EFBIG);
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t have = 0;
  // The file may grow between the size and the read: never past limit + 1.
  for (;;) {
    if (have == out.size()) {
      if (out.size() > limit) return err(EFBIG);
      out.resize(std::min(limit + 1, out.size() * 2 + 1));
    }
    ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > limit) return err(EFBIG);
  out.resize(have);
  return out;
}

}  // namespace qv
