#include <gtest/gtest.h>

#include <set>

#include "qv/shell/grants.h"

using namespace qv::shell;

TEST(Grants, TableSizes) {
  EXPECT_EQ(command_names().size(), 147u);
  std::set<std::string_view> unique(command_names().begin(), command_names().end());
  EXPECT_EQ(unique.size(), 147u);
  auto own = [](WindowGroup g) {
    std::set<std::string_view> s;
    for (auto k : granted_keys(g)) {
      if (!k.starts_with("plugin:")) s.insert(k);
    }
    return s;
  };
  auto main = own(WindowGroup::Main), child = own(WindowGroup::Child);
  EXPECT_EQ(main.size(), 128u);
  EXPECT_EQ(child.size(), 80u);
  std::size_t both = 0;
  for (auto k : main) both += child.contains(k);
  EXPECT_EQ(both, 62u);
  std::set<std::string_view> all = main;
  all.insert(child.begin(), child.end());
  EXPECT_EQ(all.size(), 146u);
  EXPECT_FALSE(all.contains("read_rows"));
}

TEST(Grants, Checks) {
  struct Case {
    const char* label;
    const char* key;
    const char* refusal;  // nullptr: allowed
  } cases[] = {
      {"main", "app_info", nullptr},
      {"main", "execute_query", nullptr},
      {"main", "read_rows", "Command read_rows not allowed by ACL"},
      {"machine-1b4e28ba-2fa1-11d2-883f-0016d3cca427", "execute_query", nullptr},
      {"machine-x", "ask_paired_machine", nullptr},
      {"machine-x", "read_rows", "Command read_rows not allowed by ACL"},
      {"settings", "read_rows", "Command read_rows not allowed by ACL"},
      {"settings", "execute_query", "Command execute_query not allowed by ACL"},
      {"settings", "test_connection", nullptr},
      {"connections", "open_machine_window", nullptr},
      {"brokers", "plugin:event|listen", nullptr},
      {"main", "test_connection", "Command test_connection not allowed by ACL"},
      {"main", "default_settings", "Command default_settings not allowed by ACL"},
      {"main", "create_theme", "Command create_theme not allowed by ACL"},
      {"main", "start_sharing", "Command start_sharing not allowed by ACL"},
      {"main", "offer_pairing", "Command offer_pairing not allowed by ACL"},
      {"stranger", "app_info", "Command app_info not allowed by ACL"},
      {"stranger", "plugin:event|listen", "Command plugin:event|listen not allowed by ACL"},
      {"main2", "app_info", "Command app_info not allowed by ACL"},
      {"settingsx", "get_settings", "Command get_settings not allowed by ACL"},
      {"machine", "app_info", "Command app_info not allowed by ACL"},
      {"main", "no_such_command", "Command no_such_command not found"},
      {"main", "plugin:window|set_title", "Command plugin:window|set_title not found"},
  };
  for (const auto& c : cases) {
    auto r = check_grant(c.label, c.key);
    if (c.refusal) {
      ASSERT_TRUE(r.has_value()) << c.label << " " << c.key;
      EXPECT_EQ(*r, c.refusal);
    } else {
      EXPECT_FALSE(r.has_value()) << c.label << " " << c.key << ": " << *r;
    }
  }
}

TEST(Grants, TestCommandsExistOnlyWhenSwitchedOn) {
  const char* keys[] = {"test_channel",      "test_dialog_answer",   "test_require_chosen",
                        "test_window_probe", "test_window_snapshot", "test_window_eval"};
  set_test_commands(false);
  for (const char* k : keys) {
    EXPECT_EQ(check_grant("main", k), "Command " + std::string(k) + " not found") << k;
    EXPECT_EQ(check_grant("settings", k), "Command " + std::string(k) + " not found") << k;
  }
#ifdef QV_TEST_BUILD
  set_test_commands(true);
  for (const char* k : keys) EXPECT_EQ(check_grant("main", k), std::nullopt) << k;
  EXPECT_EQ(check_grant("stranger", "test_window_snapshot"), "Command test_window_snapshot not allowed by ACL");
  set_test_commands(false);
#endif
}
