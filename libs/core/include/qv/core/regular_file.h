// Reading a small file a person controls without letting it stall us: only
// a regular file is read (a FIFO or a device would block a worker forever,
// or never end), it is opened without blocking and judged by what was
// opened, and at most the limit plus one byte is read, so an oversized file
// costs one bounded read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "qv/core/result.h"

namespace qv {

// The whole file, or an errno: EINVAL for anything but a regular file
// (a folder, a FIFO, a device), EFBIG when longer than `limit`.
Result<std::string, int> read_regular_file(const std::filesystem::path& path, std::size_t limit);

// The same file read a block at a time, for a reader that keeps only what
// it is working on: opened and judged as read_regular_file does, and never
// read more than one byte past the limit.
class RegularFileReader {
 public:
  // The open file, or the errno read_regular_file would answer before reading.
  static Result<RegularFileReader, int> open(const std::filesystem::path& path, std::size_t limit);
  RegularFileReader(RegularFileReader&& other) noexcept;
  RegularFileReader& operator=(RegularFileReader&& other) noexcept;
  RegularFileReader(const RegularFileReader&) = delete;
  RegularFileReader& operator=(const RegularFileReader&) = delete;
  ~RegularFileReader();

  // Up to `room` bytes into `into`: how many, 0 at the end of the file;
  // EFBIG once the file has grown past the limit, or the read's errno.
  Result<std::size_t, int> read(char* into, std::size_t room);

 private:
  RegularFileReader(int fd, std::size_t limit) : fd_(fd), limit_(limit) {}
  int fd_ = -1;
  std::size_t limit_ = 0;
  std::size_t read_ = 0;  // bytes read so far
};

}  // namespace qv
