// Name lookup: by length first, then byte for byte among the names of that
// length (the table holds every name to kShortestCommandName ..
// kLongestCommandName characters).
#include <array>
#include <vector>

#include "qv/commands/command_table.h"

namespace qv::commands {

namespace {

constexpr std::size_t kMin = kShortestCommandName;
constexpr std::size_t kMax = kLongestCommandName;

struct Buckets {
  std::array<std::vector<const CommandSpec*>, kMax - kMin + 1> by_length;
  Buckets() {
    for (const auto& c : command_table()) by_length[c.name.size() - kMin].push_back(&c);
  }
};

const Buckets& buckets() {
  static const Buckets b;
  return b;
}

}  // namespace

const CommandSpec* find_command(std::string_view name) {
  if (name.size() < kMin || name.size() > kMax) return nullptr;
  for (const CommandSpec* c : buckets().by_length[name.size() - kMin])
    if (c->name == name) return c;
  return nullptr;
}

}  // namespace qv::commands
