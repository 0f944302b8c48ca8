// The one table of the commands the windows can call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "qv/shell/grants.h"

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

// How the answering object answers a paired device's question, which also
// says what it checks first; None: a device may not ask for the command (the
// sharing server's gate refuses it before anything reads it).
enum class DeviceFamily : std::uint8_t {
  None,
  Sessions,   // the connections and sessions a device holds, under the device rules
  Catalogue,  // the tree, outline and search of a session the device opened
  Queries,    // a reading of rows and its count and cancel
  TextTools,  // the SQL text tools, which touch no session
};

struct DeviceUse {
  DeviceFamily family = DeviceFamily::None;
  // The record a device's arguments are read as ("AtPath"), whose name the
  // reader's refusals say; none for a question without arguments.
  std::string_view record;
};

// What a page in the window of a paired machine does with the command.
enum class MachineWindow : std::uint8_t {
  Here,     // this program answers it, as for the main window
  Asked,    // asked of the machine the window reads (through ask_paired_machine)
  Refused,  // refused by the page without any call: a machine is not asked for it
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
  // The window groups that may call it (the shell's grant check reads this).
  shell::Grant grant;
  DeviceUse device;
  MachineWindow machine_window;
  // Its calls carry a typed secret (a password, a pass phrase; the argument
  // text of ask_paired_machine may hold open_session's): the bridge reads
  // them so that every copy can be overwritten, and the call's arguments are
  // overwritten when the call is let go.
  bool carries_secrets;
  std::string_view doc;
};

// All the commands in catalogue order.
std::span<const CommandSpec> command_table();

// The lengths a command's name has: the table refuses any other, and the
// lookup keeps one bucket per length.
inline constexpr std::size_t kShortestCommandName = 8;
inline constexpr std::size_t kLongestCommandName = 22;

// The command of exactly that name (case-sensitive, no allocation), or null.
const CommandSpec* find_command(std::string_view name);

// The grants of the table's commands, as the bridge checks a window's call.
shell::GrantOf window_grants();
// Whether a command's calls carry a secret, as the bridge reads a call.
shell::CarriesSecrets window_secrets();

}  // namespace qv::commands
