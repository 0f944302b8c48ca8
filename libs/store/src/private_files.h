// Files only this user may read, written whole: the settings document and
// the console's recovery copies.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "qv/core/result.h"

namespace qv::store {

// Opens with mode 0600 (and `extra_flags`), writes every byte and flushes
// them to the disk; answers the operating system's error text. A symbolic
// link at the path is never followed: it is replaced by the file.
Result<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view text, int extra_flags);
// Flushes a folder's entries (a rename in it) to the disk; failures are ignored.
void sync_folder(const std::filesystem::path& folder);

}  // namespace qv::store
