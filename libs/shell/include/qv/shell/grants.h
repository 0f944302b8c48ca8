// The grant check: which window group may call which command.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::shell {

enum class WindowGroup : unsigned char { Main, Child };

// The groups that hold a command. NoWindow: registered but held by no window
// (a command served to paired devices only).
enum class Grant : unsigned char { NoWindow, Main, Child, Both };

// The grant of each of the program's own commands, or none for a key that
// names no command. Start-up hands the bridge the one the command table makes.
using GrantOf = std::function<std::optional<Grant>(std::string_view key)>;

// Whether a command's calls carry a secret (a typed password, a pass
// phrase); start-up hands the bridge the command table's word.
using CarriesSecrets = std::function<bool(std::string_view command)>;

// The group whose patterns match `label`: "main" and "machine-*" (any label
// that begins with "machine-"); "settings", "connections", "brokers". The
// other patterns match one label exactly.
std::optional<WindowGroup> group_of(std::string_view label);

// Checks one call against the program's grants and the shell's own built-in
// operations (which both groups hold). Answers nothing when the call may go
// on, or the refusal text: "Command X not allowed by ACL" for a command or
// built-in operation the window's group does not hold (a command no group
// holds included), "Command X not found" for a key that names nothing.
std::optional<std::string> check_grant(const GrantOf& grants, std::string_view label, std::string_view key);

// The test-only commands (snapshots, window probes, scripted dialog answers,
// the test channel) exist only in a test build started for tests; off until
// the program turns them on at start. Off, they read as unknown commands.
void set_test_commands(bool on);

}  // namespace qv::shell
