// The answering object the sharing server is handed: the door page's files
// from the shell's embedded table, by exact path and never through the
// shell's fallbacks, with the door's policy made from the configured base
// policy (none of the nonces and hashes the bridge adds per response). The
// Answerer beside it is the commands' Answering.
#pragma once

#include <memory>

#include "qv/serve/answering.h"

namespace qv::shell {
struct AssetTable;
}

namespace qv::lifecycle {

class ShellDoorFiles final : public serve::DoorFiles {
 public:
  explicit ShellDoorFiles(const shell::AssetTable& table);
  std::optional<serve::DoorFile> file(std::string_view path) const override;
  std::optional<std::string> door_page_policy() const override;

 private:
  const shell::AssetTable& table_;
};

}  // namespace qv::lifecycle
