// What the bridge sees of a message before it reads it: the command it
// names, which decides whether the message is read as one carrying a secret.
// A name seen wrongly would leave a password's message read the plain way,
// so whatever cannot be seen for sure is answered as unseen, and read as a
// secret.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../src/bridge_calls.h"

using qv::shell::bridge::peek_command;

TEST(BridgeCalls, TheCommandIsSeenAtTheTopLevelOfTheMessageOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> seen;
  };
  const Case cases[] = {
      // The pages' order, and the command line's.
      {R"({"id":7,"cmd":"open_session","args":{"connectionId":"c"}})", "open_session"},
      // Arguments first: a "cmd" inside them, in a text, an array or an
      // escaped string, is not the call's.
      {R"({"id":7,"args":{"cmd":"ack_chunk","q":["cmd","}",{"a":"\"cmd\":\"x\""}]},"cmd":"save_connection"})",
       "save_connection"},
      {R"( { "id" : -1.5e3 , "flag" : true , "none" : null , "cmd" : "test_connection" } )", "test_connection"},
      // The first of two, as the reader takes it.
      {R"({"cmd":"unlock_secrets","cmd":"ack_chunk"})", "unlock_secrets"},
      // Nothing to be sure of.
      {R"({"id":1,"args":{}})", std::nullopt},
      {R"({"id":1,"c\u006dd":"ack_chunk","cmd":"x"})", std::nullopt},
      {R"({"id":1,"cmd":"save\u005fconnection"})", std::nullopt},
      {R"({"id":1,"cmd":7})", std::nullopt},
      {R"({"id":1,"args":{"a":"unended)", std::nullopt},
      {R"(["cmd","ack_chunk"])", std::nullopt},
      {R"("cmd")", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto seen = peek_command(c.text);
    EXPECT_EQ(seen ? std::optional<std::string>(std::string(*seen)) : std::nullopt, c.seen) << c.text;
  }
}
