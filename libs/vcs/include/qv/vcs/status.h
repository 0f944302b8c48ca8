// The two answers a script's git state can take: what git says about the
// file, or why there is nothing to say. Plain enumerations, shared by the git
// runner and the commands that carry them to the window.
#pragma once

#include <cstdint>

namespace qv {

// What git says about one file.
enum class FileState : std::uint8_t { Changed, Untracked, Deleted };
// Why a file has no git state: a reason, never an error.
enum class NoState : std::uint8_t { NoGit, NotARepository, Untrusted };

}  // namespace qv
