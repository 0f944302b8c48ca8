// The grant table: which window group may call which command. Kept as data,
// in one place; a test checks its sizes against the program's command list.
#include <algorithm>
#include <array>
#include <set>

#include "qv/shell/grants.h"

#include <atomic>

namespace qv::shell {
namespace {

// Commands that both window groups hold.
constexpr std::string_view kBoth[] = {
    // clang-format off
    "app_info", "apply_edits", "bind_connection", "broker_command_at", "check_for_updates", "clear_history",
    "close_broker", "close_session", "confirm_host_key", "count_rows", "crash_reports", "delete_broker",
    "delete_connection", "delete_project", "explain_query", "export_diagram", "export_result", "export_settings",
    "feed_lag", "frame_action", "frame_state", "get_open_project", "get_settings", "greet_machine", "import_connections",
    "import_settings", "install_update", "key_needs_passphrase", "list_brokers", "list_connections", "list_machines",
    "list_projects", "list_sessions", "list_themes", "note_command", "note_fault", "open_broker",
    "open_child_window", "open_session", "open_settings_file", "pick_open_path", "pick_save_path",
    "quiet_update_check", "read_sessions", "recent_connections", "recent_scripts", "reveal_settings_folder",
    "reveal_themes_folder", "run_transaction", "save_broker", "save_connection", "save_project", "save_settings",
    "secret_store_info", "set_commit_mode", "set_open_project", "settings_report", "subscribe_feed", "test_broker",
    "tx_status", "unlock_secrets", "unsubscribe_feed",
    // clang-format on
};

// Commands of the main window and the machine windows only.
constexpr std::string_view kMainOnly[] = {
    // clang-format off
    "ack_chunk", "apply_ddl", "ask_paired_machine", "begin_query", "bind_statement", "broker_children",
    "cancel_query", "cancel_server_session", "clear_crash_reports", "commit_script", "compare_relation_rows",
    "compare_schemas", "compare_script", "compose_filter", "confirm_exit", "copy_relation", "create_database",
    "database_size", "dump_objects", "end_server_session", "execute_node", "execute_query", "foreign_drivers",
    "format_sql", "generate_rows", "get_layout", "get_open_script", "history_page",
    "load_refusals", "load_rows", "log_status", "mark_unsaved", "open_problem_report", "preview_ddl",
    "preview_edits", "preview_load", "read_bookmarks", "read_diagram", "read_open_nodes", "read_script",
    "read_scripts_beside", "read_type_members", "read_usages", "remember_statement", "result_editability",
    "reveal_log_folder", "sample_rows", "save_layout", "schema_outline", "script_diff", "script_state",
    "search_catalog", "set_open_script", "settle_transaction", "split_script", "statement_at",
    "statement_parameters", "suggest_object_name", "tree_children", "tree_refresh", "trust_repository",
    "who_is_here", "who_is_reading", "write_bookmarks", "write_open_nodes", "write_script",
    // clang-format on
};

// Commands of the child windows (settings, connections, brokers) only.
constexpr std::string_view kChildOnly[] = {
    "allow_device_to_write", "create_theme",        "default_settings",  "font_families", "forget_device",
    "forget_machine",        "forget_secret",       "held_secrets",      "lock_secrets",  "look_at_machine",
    "offer_pairing",         "open_machine_window", "pair_and_remember", "sharing_state", "start_sharing",
    "stop_sharing",          "test_connection",     "withdraw_pairing",
};

// Registered, but held by no window: served to paired devices only.
constexpr std::string_view kNoWindow[] = {"read_rows"};

// The shell's built-in operations that the pages use; both groups hold them.
constexpr std::string_view kBuiltIn[] = {
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:event|emit",
    "plugin:event|emit_to",
};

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

bool held(WindowGroup g, std::string_view key) {
  if (in(kBoth, key) || in(kBuiltIn, key)) return true;
#ifdef QV_TEST_BUILD
  if (g_test_commands && in(kTestOnly, key)) return true;
#endif
  return g == WindowGroup::Main ? in(kMainOnly, key) : in(kChildOnly, key);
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

bool is_command(std::string_view key) {
  return in(kBoth, key) || in(kMainOnly, key) || in(kChildOnly, key) || in(kNoWindow, key);
}

const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> all = [] {
    std::vector<std::string_view> v;
    v.insert(v.end(), std::begin(kBoth), std::end(kBoth));
    v.insert(v.end(), std::begin(kMainOnly), std::end(kMainOnly));
    v.insert(v.end(), std::begin(kChildOnly), std::end(kChildOnly));
    v.insert(v.end(), std::begin(kNoWindow), std::end(kNoWindow));
    return v;
  }();
  return all;
}

std::vector<std::string_view> granted_keys(WindowGroup g) {
  std::vector<std::string_view> v(std::begin(kBoth), std::end(kBoth));
  if (g == WindowGroup::Main) v.insert(v.end(), std::begin(kMainOnly), std::end(kMainOnly));
  else v.insert(v.end(), std::begin(kChildOnly), std::end(kChildOnly));
  v.insert(v.end(), std::begin(kBuiltIn), std::end(kBuiltIn));
  return v;
}

std::optional<std::string> check_grant(std::string_view label, std::string_view key) {
  bool known = is_command(key) || in(kBuiltIn, key);
#ifdef QV_TEST_BUILD
  known = known || (g_test_commands && in(kTestOnly, key));
#endif
  if (!known) return "Command " + std::string(key) + " not found";
  auto g = group_of(label);
  if (!g || !held(*g, key)) return "Command " + std::string(key) + " not allowed by ACL";
  return std::nullopt;
}

}  // namespace qv::shell
