// The answering object the sharing server is handed: the door page's files
// from the shell's embedded table, by exact path and never through the
// shell's fallbacks, with the door's policy made from the configured base
// policy (none of the nonces and hashes the bridge adds per response); and
// the Answerer through which a paired device's questions reach this program.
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

// The device bookkeeping before any device operation is answered: devices
// hold nothing, so letting go closes nothing and every holding is empty, and
// a question is refused with a sentence that says it is not answered yet.
class Answering final : public serve::Answerer {
 public:
  boost::asio::awaitable<Result<Json, AppError>> answer(serve::DeviceId device, bool may_write, std::string cmd,
                                                       Json args) override;
  boost::asio::awaitable<void> let_go(serve::DeviceId device) override;
  boost::asio::awaitable<std::vector<std::string>> device_holdings(serve::DeviceId device) override;
  boost::asio::awaitable<std::vector<std::string>> host_holdings() override;
};

}  // namespace qv::lifecycle
