#include <gtest/gtest.h>

#include <map>

#include "qv/shell/grants.h"
#include "qv/testing/grant_cases.h"

using namespace qv::shell;

namespace {

// A program of four commands, one of each grant.
std::optional<Grant> four(std::string_view key) {
  static const std::map<std::string_view, Grant> grants = {{"app_info", Grant::Both},
                                                           {"execute_query", Grant::Main},
                                                           {"test_connection", Grant::Child},
                                                           {"read_rows", Grant::NoWindow}};
  auto it = grants.find(key);
  if (it == grants.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Each grant against each group, the labels by their patterns, and the
// built-in operations, which both groups hold whatever the program's grants
// (but the child windows' own, which only they hold).
TEST(Grants, EachGrantAgainstEachGroup) {
  const qvtest::GrantCase cases[] = {
      {"main", "app_info", nullptr},
      {"settings", "app_info", nullptr},
      {"main", "execute_query", nullptr},
      {"machine-1b4e28ba-2fa1-11d2-883f-0016d3cca427", "execute_query", nullptr},
      {"machine-x", "execute_query", nullptr},
      {"settings", "execute_query", "Command execute_query not allowed by ACL"},
      {"connections", "test_connection", nullptr},
      {"brokers", "test_connection", nullptr},
      {"main", "test_connection", "Command test_connection not allowed by ACL"},
      {"machine-x", "test_connection", "Command test_connection not allowed by ACL"},
      {"main", "read_rows", "Command read_rows not allowed by ACL"},
      {"settings", "read_rows", "Command read_rows not allowed by ACL"},
      {"brokers", "plugin:event|listen", nullptr},
      {"main", "plugin:event|emit_to", nullptr},
      {"stranger", "app_info", "Command app_info not allowed by ACL"},
      {"stranger", "plugin:event|listen", "Command plugin:event|listen not allowed by ACL"},
      {"main2", "app_info", "Command app_info not allowed by ACL"},
      {"settingsx", "app_info", "Command app_info not allowed by ACL"},
      {"machine", "app_info", "Command app_info not allowed by ACL"},
      {"main", "no_such_command", "Command no_such_command not found"},
      {"main", "plugin:window|set_title", "Command plugin:window|set_title not found"},
      // Only a child window is asked for a page, so only one takes it.
      {"connections", "plugin:window|take_asked_page", nullptr},
      {"settings", "plugin:window|take_asked_page", nullptr},
      {"main", "plugin:window|take_asked_page", "Command plugin:window|take_asked_page not allowed by ACL"},
      {"machine-x", "plugin:window|take_asked_page", "Command plugin:window|take_asked_page not allowed by ACL"},
  };
  qvtest::expect_grant_cases(four, cases);
}

TEST(Grants, WithoutTheProgramsGrantsOnlyTheBuiltInOperationsPass) {
  EXPECT_EQ(check_grant(GrantOf{}, "main", "app_info"), "Command app_info not found");
  EXPECT_EQ(check_grant(GrantOf{}, "main", "plugin:event|listen"), std::nullopt);
}

TEST(Grants, TestCommandsExistOnlyWhenSwitchedOn) {
  const char* keys[] = {"test_channel",      "test_dialog_answer",   "test_require_chosen",
                        "test_window_probe", "test_window_snapshot", "test_window_eval"};
  set_test_commands(false);
  for (const char* k : keys) {
    EXPECT_EQ(check_grant(four, "main", k), "Command " + std::string(k) + " not found") << k;
    EXPECT_EQ(check_grant(four, "settings", k), "Command " + std::string(k) + " not found") << k;
  }
#ifdef QV_TEST_BUILD
  set_test_commands(true);
  for (const char* k : keys) EXPECT_EQ(check_grant(four, "main", k), std::nullopt) << k;
  EXPECT_EQ(check_grant(four, "stranger", "test_window_snapshot"), "Command test_window_snapshot not allowed by ACL");
  set_test_commands(false);
#endif
}
