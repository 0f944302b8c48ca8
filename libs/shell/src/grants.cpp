// The grant check: which window group may call which key. The program's own
// commands and their grants come from the command table, which start-up hands
// the bridge; the shell's built-in operations and the test-only commands are
// the shell's own.
#include <algorithm>
#include <atomic>

#include "qv/shell/grants.h"

namespace qv::shell {
namespace {

// The shell's built-in operations that the pages use; both groups hold them.
constexpr std::string_view kBuiltIn[] = {
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to", "plugin:window|title",
};
// The built-in operations of the child windows alone: only they are asked for a page.
constexpr std::string_view kChildBuiltIn[] = {"plugin:window|take_asked_page"};

#ifdef QV_TEST_BUILD
// Test builds only: commands the tests drive the program with.
constexpr std::string_view kTestOnly[] = {
    "test_channel",      "test_dialog_answer",   "test_require_chosen",
    "test_window_probe", "test_window_snapshot", "test_window_eval",
};
#endif

std::atomic<bool> g_test_commands{false};

template <std::size_t N>
bool in(const std::string_view (&list)[N], std::string_view key) {
  return std::find(std::begin(list), std::end(list), key) != std::end(list);
}

bool holds(Grant grant, WindowGroup g) {
  switch (grant) {
    case Grant::Both: return true;
    case Grant::Main: return g == WindowGroup::Main;
    case Grant::Child: return g == WindowGroup::Child;
    case Grant::NoWindow: return false;
  }
  return false;
}

}  // namespace

void set_test_commands(bool on) {
#ifdef QV_TEST_BUILD
  g_test_commands = on;
#else
  (void)on;
#endif
}

std::optional<WindowGroup> group_of(std::string_view label) {
  if (label == "main" || label.starts_with("machine-")) return WindowGroup::Main;
  if (label == "settings" || label == "connections" || label == "brokers") return WindowGroup::Child;
  return std::nullopt;
}

std::optional<std::string> check_grant(const GrantOf& grants, std::string_view label, std::string_view key) {
  std::optional<Grant> grant;
  if (in(kBuiltIn, key)) grant = Grant::Both;
  else if (in(kChildBuiltIn, key)) grant = Grant::Child;
#ifdef QV_TEST_BUILD
  else if (g_test_commands && in(kTestOnly, key)) grant = Grant::Both;
#endif
  else if (grants) grant = grants(key);
  if (!grant) return "Command " + std::string(key) + " not found";
  auto g = group_of(label);
  if (!g || !holds(*grant, *g)) return "Command " + std::string(key) + " not allowed by ACL";
  return std::nullopt;
}

}  // namespace qv::shell
