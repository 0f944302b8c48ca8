// What the command table's grant, device and machine-window fields make: the
// shell's grants, the sharing server's gate and the answering of devices.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "../src/device_args.h"
#include "qv/commands/answering.h"
#include "qv/commands/command_table.h"
#include "qv/shell/grants.h"
#include "qv/testing/grant_cases.h"

using namespace qv::commands;
using qv::shell::Grant;

namespace {

std::set<std::string_view> held_by(qv::shell::WindowGroup g) {
  std::set<std::string_view> out;
  for (const auto& c : command_table())
    if (c.grant == Grant::Both || c.grant == (g == qv::shell::WindowGroup::Main ? Grant::Main : Grant::Child))
      out.insert(c.name);
  return out;
}

}  // namespace

TEST(CommandLists, GrantSizes) {
  auto main = held_by(qv::shell::WindowGroup::Main), child = held_by(qv::shell::WindowGroup::Child);
  EXPECT_EQ(main.size(), 131u);
  EXPECT_EQ(child.size(), 81u);
  std::size_t both = 0;
  for (auto k : main) both += child.contains(k);
  EXPECT_EQ(both, 62u);
  std::set<std::string_view> all = main;
  all.insert(child.begin(), child.end());
  EXPECT_EQ(all.size(), 150u);
  EXPECT_FALSE(all.contains("read_rows"));
}

// The bridge's check with the grants start-up hands it.
TEST(CommandLists, TheWindowsGrants) {
  const qvtest::GrantCase cases[] = {
      {"main", "app_info", nullptr},
      {"main", "execute_query", nullptr},
      {"main", "read_rows", "Command read_rows not allowed by ACL"},
      {"machine-1b4e28ba-2fa1-11d2-883f-0016d3cca427", "execute_query", nullptr},
      {"machine-x", "ask_paired_machine", nullptr},
      {"machine-x", "read_rows", "Command read_rows not allowed by ACL"},
      {"settings", "read_rows", "Command read_rows not allowed by ACL"},
      {"settings", "execute_query", "Command execute_query not allowed by ACL"},
      {"settings", "test_connection", nullptr},
      {"settings", "font_families", nullptr},
      // A child window asks the exit question too, standing above the main window, and answers it.
      {"connections", "confirm_exit", nullptr},
      {"settings", "unsaved_elsewhere", nullptr},
      {"brokers", "mark_unsaved", "Command mark_unsaved not allowed by ACL"},
      {"connections", "open_machine_window", nullptr},
      {"brokers", "plugin:event|listen", nullptr},
      {"main", "test_connection", "Command test_connection not allowed by ACL"},
      {"main", "default_settings", "Command default_settings not allowed by ACL"},
      {"main", "create_theme", "Command create_theme not allowed by ACL"},
      {"main", "start_sharing", "Command start_sharing not allowed by ACL"},
      {"main", "offer_pairing", "Command offer_pairing not allowed by ACL"},
      {"main", "font_families", "Command font_families not allowed by ACL"},
      {"stranger", "app_info", "Command app_info not allowed by ACL"},
      {"stranger", "plugin:event|listen", "Command plugin:event|listen not allowed by ACL"},
      {"main2", "app_info", "Command app_info not allowed by ACL"},
      {"settingsx", "get_settings", "Command get_settings not allowed by ACL"},
      {"machine", "app_info", "Command app_info not allowed by ACL"},
      {"main", "no_such_command", "Command no_such_command not found"},
      {"main", "App_Info", "Command App_Info not found"},
      {"main", "plugin:window|set_title", "Command plugin:window|set_title not found"},
      // A machine window greets its machine and reads its own title; the
      // list of machines is the settings window's, which greets nobody.
      {"machine-x", "greet_machine", nullptr},
      {"machine-x", "plugin:window|title", nullptr},
      {"machine-x", "list_machines", "Command list_machines not allowed by ACL"},
      {"main", "list_machines", "Command list_machines not allowed by ACL"},
      {"settings", "list_machines", nullptr},
      {"settings", "greet_machine", "Command greet_machine not allowed by ACL"},
      {"connections", "greet_machine", "Command greet_machine not allowed by ACL"},
  };
  const auto grants = window_grants();
  qvtest::expect_grant_cases(grants, cases);
  for (const auto& c : command_table()) EXPECT_EQ(grants(c.name), c.grant) << c.name;
}

// The gate lets through exactly the eighteen, compared byte for byte.
TEST(CommandLists, TheEighteenADeviceMayAskFor) {
  std::set<std::string_view> gate;
  for (const auto& c : command_table())
    if (c.device.family != DeviceFamily::None) gate.insert(c.name);
  EXPECT_EQ(gate, (std::set<std::string_view>{"list_connections", "open_session", "close_session", "list_sessions",
                                              "tree_children", "tree_refresh", "schema_outline", "search_catalog",
                                              "begin_query", "read_rows", "count_rows", "cancel_query", "statement_at",
                                              "statement_parameters", "split_script", "compose_filter", "format_sql",
                                              "bind_statement"}));
}

// Every command a device may ask for with arguments has its record, which
// reads only keys the command takes, and no other command has one; every
// command a machine's window asks the machine for is one the machine
// answers, and none that it refuses.
TEST(CommandLists, DeviceRecordsAndMachineWindows) {
  for (const auto& c : command_table()) {
    const auto* record = device::record_of(c.name);
    if (c.device.family == DeviceFamily::None || c.args.empty()) {
      EXPECT_EQ(record, nullptr) << c.name;
    } else {
      ASSERT_NE(record, nullptr) << c.name;
      EXPECT_EQ(record->name, c.device.record) << c.name;
      for (const auto& f : record->fields) {
        bool taken = false;
        for (const auto& a : c.args) taken = taken || a.key == f.key;
        EXPECT_TRUE(taken) << c.name << " " << f.key;
      }
    }
    if (c.machine_window == MachineWindow::Asked) EXPECT_NE(c.device.family, DeviceFamily::None) << c.name;
    if (c.machine_window == MachineWindow::Refused) EXPECT_EQ(c.device.family, DeviceFamily::None) << c.name;
    if (c.grant == Grant::NoWindow) EXPECT_NE(c.device.family, DeviceFamily::None) << c.name;
  }
}
