#include "qv/lifecycle/answering.h"

#include "qv/serve/messages.h"
#include "qv/shell/assets.h"

namespace qv::lifecycle {

using boost::asio::awaitable;

ShellDoorFiles::ShellDoorFiles(const shell::AssetTable& table) : table_(table) {}

std::optional<serve::DoorFile> ShellDoorFiles::file(std::string_view path) const {
  // The list itself decides: a path it does not hold is refused before the
  // lookup, whose fallbacks would answer the main page instead.
  for (const auto& a : table_.assets) {
    if (a.path != path) continue;
    auto bytes = shell::brotli_decompress(a.data, a.size, a.raw_size);
    if (!bytes.ok()) return std::nullopt;
    return serve::DoorFile{std::move(bytes).value(), std::string(a.type)};
  }
  return std::nullopt;
}

std::optional<std::string> ShellDoorFiles::door_page_policy() const {
  return serve::door_policy_from(shell::page_policy("", {}, {}, {}));
}

}  // namespace qv::lifecycle
