// The consoles' recovery copies: one JSON file per page under the data
// folder's "recovery" folder, each replaced whole (a temporary file flushed,
// then renamed over it), so that a copy read after a crash is either the one
// before or the one after a write, never half of each.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/console_copy.h"
#include "qv/core/result.h"

namespace qv::store {

// Whether a page key may name a copy's file: 1 to 64 ASCII letters, digits
// and dashes, so that no key reaches outside the folder.
bool usable_page_key(std::string_view page);

// Writes the copy as `<folder>/<page>.json`, the folder made private first.
Result<void, std::string> write_console_copy(const std::filesystem::path& folder, const ConsoleCopy& copy);
// Removes the page's copy; a copy that is not there is no failure.
Result<void, std::string> remove_console_copy(const std::filesystem::path& folder, std::string_view page);
// Every copy that reads back, in the order of their pages; a file that does
// not (damaged, a leftover temporary file) is skipped and stays as it is.
std::vector<ConsoleCopy> read_console_copies(const std::filesystem::path& folder);
// Removes every copy (the person chose to leave without them).
Result<void, std::string> remove_every_console_copy(const std::filesystem::path& folder);

}  // namespace qv::store
