#include <gtest/gtest.h>

#include "qv/shell/dialogs.h"
#include "qv/shell/router.h"

using namespace qv;
using namespace qv::shell;

TEST(Router, ChildPageCheck) {
  struct Case {
    Json page;
    bool accepted;
  } cases[] = {
      {Json("general"), true},
      {Json(std::string(40, 'a')), true},
      {Json(std::string(41, 'a')), false},
      {Json("a-1"), true},
      {Json(""), false},
      {Json("General"), false},
      {Json("a b"), false},
      {Json("a/b"), false},
      {Json("a?b"), false},
      {Json("a&b"), false},
      {Json("a%b"), false},
      {Json("a_b"), false},
      {Json("a.b"), false},
      {Json("\xc3\xa9t\xc3\xa9"), false},
      {Json(), false},
      {Json(3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(accept_child_page(&c.page).has_value(), c.accepted) << write_json(c.page);
  EXPECT_FALSE(accept_child_page(nullptr).has_value());
}

TEST(Router, MachineIdentifierForm) {
  EXPECT_TRUE(well_formed_machine_id("1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
  EXPECT_TRUE(well_formed_machine_id("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"));
  EXPECT_TRUE(well_formed_machine_id(std::string(36, '-')));  // hyphen places are not checked
  EXPECT_FALSE(well_formed_machine_id("1b4e28ba-2fa1-11d2-883f-0016d3cca42"));
  EXPECT_FALSE(well_formed_machine_id("1b4e28ba-2fa1-11d2-883f-0016d3cca4277"));
  EXPECT_FALSE(well_formed_machine_id("gb4e28ba-2fa1-11d2-883f-0016d3cca427"));
}

TEST(Router, ChosenFilesAreTextForText) {
  ChosenFiles c;
  ASSERT_TRUE(c.accept("/home/a/x.sql").ok());
  ASSERT_TRUE(c.accept("/home/a/x.sql").ok());
  EXPECT_EQ(c.size(), 1u);
  EXPECT_FALSE(c.require("/home/a/x.sql").has_value());
  for (const char* other : {"/home/a/X.sql", "/home/a/./x.sql", "/home/a//x.sql", "/home/b/../a/x.sql"}) {
    auto e = c.require(other);
    ASSERT_TRUE(e.has_value()) << other;
    EXPECT_EQ(
        write_json(*e),
        R"({"kind":"Refused","data":{"message":"this application reads and writes only files chosen in its own dialog, and that one was not"}})");
  }
  auto bad = c.accept(std::string("/tmp/\xff.sql"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), kUnholdableNameSentence);
  EXPECT_EQ(c.size(), 1u);
}

TEST(Router, ChannelReferences) {
  Json ok = parse_json(R"({"$channel":3})").value();
  EXPECT_TRUE(ChannelOpener::is_reference(ok));
  for (const char* text : {R"("channel")", R"({"$channel":-1})", R"({"$channel":"3"})", R"({"$channel":3,"x":1})", "3"})
    EXPECT_FALSE(ChannelOpener::is_reference(parse_json(text).value())) << text;
  // No socket behind the call: nothing opens.
  EXPECT_EQ(ChannelOpener().open(ok), nullptr);
}
