// The freed-memory test programs' own free() and realloc() (freed_hook.cpp):
// while they watch, each block freed, or moved by a realloc, is read for a
// list of secret texts before it goes back to the allocator.
#pragma once

#include <string>
#include <vector>

namespace qvtest::freed {

inline constexpr int kMostSecrets = 12;

// The texts looked for in every freed block from now on (at most
// kMostSecrets, each under 96 bytes). The caller keeps its list, and every
// other copy of its own, until it has stopped watching.
void watch(const std::vector<std::string>& secrets);

// Stops watching; answers, for each text watched, how many freed blocks held it.
std::vector<int> stop();

}  // namespace qvtest::freed
