#include "qv/core/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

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

Result<RegularFileReader, int> RegularFileReader::open(const std::filesystem::path& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return err(errno);
  RegularFileReader file(fd, limit);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return err(errno);
  if (!S_ISREG(st.st_mode)) return err(EINVAL);
  if (static_cast<unsigned long long>(st.st_size) > limit) return err(EFBIG);
  // Read from start to end once: the system may read ahead further.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

RegularFileReader::RegularFileReader(RegularFileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), limit_(other.limit_), read_(other.read_) {}

RegularFileReader& RegularFileReader::operator=(RegularFileReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    limit_ = other.limit_;
    read_ = other.read_;
  }
  return *this;
}

RegularFileReader::~RegularFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t, int> RegularFileReader::read(char* into, std::size_t room) {
  if (fd_ < 0) return err(EBADF);
  // The file may grow after it was judged: never past limit + 1.
  room = std::min(room, limit_ + 1 - std::min(read_, limit_ + 1));
  if (room == 0 && read_ > limit_) return err(EFBIG);
  for (;;) {
    ssize_t n = ::read(fd_, into, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno);
    }
    read_ += static_cast<std::size_t>(n);
    if (read_ > limit_) return err(EFBIG);
    return static_cast<std::size_t>(n);
  }
}

}  // namespace qv
