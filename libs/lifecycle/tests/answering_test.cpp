// The door's files come from the shell's own table by exact path, and its
// policy from the configured base policy.
#include <gtest/gtest.h>

#include "qv/lifecycle/answering.h"
#include "qv/serve/routes.h"
#include "qv/shell/assets.h"

using namespace qv;

TEST(DoorFiles, ThePolicyIsTheConfiguredOneNarrowedForTheDoor) {
  lifecycle::ShellDoorFiles files(shell::embedded_assets());
  auto policy = files.door_page_policy();
  ASSERT_TRUE(policy);
  // What the door sends, letter for letter.
  std::string header = *policy + "; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";
  EXPECT_EQ(header,
            "default-src 'self'; img-src 'self' data:; font-src 'self'; style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; connect-src 'self'; object-src 'none'; frame-ancestors 'none'; base-uri 'none'; "
            "form-action 'self'");
}

TEST(DoorFiles, OnlyExactPathsOfTheTable) {
  const auto& table = shell::embedded_assets();
  lifecycle::ShellDoorFiles files(table);
  EXPECT_FALSE(files.file("/no-such-file.js"));
  EXPECT_FALSE(files.file("/assets/"));
  EXPECT_FALSE(files.file(""));
  bool has_door = false;
  for (const auto& a : table.assets) has_door = has_door || a.path == "/door.html";
  if (!has_door) GTEST_SKIP() << "this build embeds no pages";
  auto door = files.file("/door.html");
  ASSERT_TRUE(door);
  EXPECT_EQ(door->media_type.rfind("text/html", 0), 0u);
  EXPECT_FALSE(door->bytes.empty());
  EXPECT_FALSE(files.file("/DOOR.HTML"));
  EXPECT_FALSE(files.file("/door.html/"));
  EXPECT_FALSE(files.file("door.html"));
  // Through the door's handler the main page stays out of reach.
  EXPECT_EQ(serve::serve_door_page(files, "/index.html").status, 404u);
  EXPECT_EQ(serve::serve_door_page(files, "/").status, 200u);
}
