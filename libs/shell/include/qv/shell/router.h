// The shell's own commands (windows, frames, file dialogs) and the small
// built-in command sink that stands in until the dispatcher is wired.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/json.h"
#include "qv/core/result.h"
#include "qv/shell/command_sink.h"
#include "qv/shell/dialogs.h"
#include "qv/shell/windows.h"

namespace qv::shell {

struct PairedMachine {
  std::string id;
  std::string name;
};

struct ShellServices {
  WindowHost* windows = nullptr;
  DialogProvider* dialogs = nullptr;
  ChosenFiles* chosen = nullptr;
  EventSink* events = nullptr;
  ScriptedDialogs* scripted = nullptr;  // test builds: answers queued by tests
  // The paired machines of the local store; an error is an AppError object.
  std::function<Result<std::vector<PairedMachine>, Json>()> paired_machines;
};

// Answers the shell's own commands and hands every other call to `next`.
// Window and dialog work runs on a thread of its own, never on the bridge's.
class ShellRouter final : public CommandSink {
 public:
  explicit ShellRouter(std::shared_ptr<CommandSink> next);
  void set_services(ShellServices s);
  void set_next(std::shared_ptr<CommandSink> next);
  // Where open_machine_window finds the paired machines (the local store,
  // known only once the start-up has opened it).
  void set_paired_machines(std::function<Result<std::vector<PairedMachine>, Json>()> list);
  void call(const CallContext& ctx, Json args, ChannelOpener channels, std::function<void(CallAnswer)> reply) override;
  void connection_closed(std::uint64_t connection) override;
  static bool owns(std::string_view command);

 private:
  struct AskedPages;
  std::shared_ptr<CommandSink> next_;
  std::mutex mu_;
  std::shared_ptr<ShellServices> services_;
  std::shared_ptr<AskedPages> asked_;
};

// Answers app_info (and in test builds the test channel command); every other
// name is "Command NAME not found".
std::shared_ptr<CommandSink> make_builtin_sink();

// The AppInfo record of this build: version, the real OS and architecture.
Json app_info_value();

// The child-window page, when it passes the check (1 to 40 of a-z, 0-9, "-").
std::optional<std::string> accept_child_page(const Json* page);
// A machine identifier as this program mints them: 36 of hex digits and "-".
bool well_formed_machine_id(std::string_view id);

}  // namespace qv::shell
