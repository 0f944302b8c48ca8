// The one table of the commands the windows can call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qv::commands {

// The service objects start-up installs; a handler names the ones it takes.
// They never appear in a call's arguments.
enum class Service : std::uint8_t {
  None,
  App,     // the application handle
  Window,  // the calling window (its label, from the bridge)
  Info,    // the AppInfo record
  Store,
  Sessions,
  Secrets,
  Vault,  // the secrets handle, where a command also has an argument named secrets
  Catalog,
  Chosen,  // paths chosen in the program's own dialogs
  Brokers,
  Sharing,
  Updates,
  Usage,
  Log,
  Crashes,
  Held,  // the count of unsaved documents
  Gate,  // the exit gate
};

struct ArgSpec {
  std::string_view key;   // the wire key, lower camelCase
  std::string_view name;  // the handler's parameter name, snake_case
  // The type: a described type's name, "text", "bool", "u16", "u32",
  // "list<T>", "optional<T>", "channel<T>", "pair<A,B>".
  std::string_view type;
};

struct CommandSpec {
  std::uint16_t index;  // 1-based place in the catalogue
  std::string_view name;
  bool sync;  // answered in place by the dispatcher
  std::span<const ArgSpec> args;
  // The success value's type, in the notation of ArgSpec::type; "()" is no
  // value (JSON null).
  std::string_view result;
  // Answered bare: the command has no error case.
  bool bare;
  std::span<const Service> services;
  std::string_view doc;
};

// All 146 commands in catalogue order.
std::span<const CommandSpec> command_table();

// The lengths a command's name has: the table refuses any other, and the
// lookup keeps one bucket per length.
inline constexpr std::size_t kShortestCommandName = 8;
inline constexpr std::size_t kLongestCommandName = 22;

// The command of exactly that name (case-sensitive, no allocation), or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace qv::commands
