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

}  // namespace qv
