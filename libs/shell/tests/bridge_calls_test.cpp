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

// A message above the socket's limit is read past in pieces, never held:
// the id it is answered under is learnt as the pieces go by, wherever the
// pieces are cut, and only where it stands at the message's top level.
TEST(BridgeCalls, TheIdOfAMessageReadPastIsLearntFromItsPiecesWhereverTheyAreCut) {
  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {R"({"id":12,"cmd":"execute_query","args":{"sql":"select 1"}})", "12"},
      {R"( { "cmd" : "x" , "id" : -3 , "args" : {} } )", "-3"},
      // After the arguments, past an "id" inside them, in a text, an array,
      // an escaped quote and an escaped backslash.
      {R"({"args":{"id":5,"s":"\"id\":6","a":[1,{"id":2},"]}"],"b":"a\\"},"x":true,"idx":4,"id":9})", "9"},
      {R"({"id":"seven","id":8})", R"("seven")"},
      {R"({"id":"se\"ven"})", R"("se\"ven")"},
      // Nothing that can be answered under.
      {R"({"i\u0064":1,"cmd":"x"})", std::nullopt},
      {R"({"cmd":"x","args":{"id":1}})", std::nullopt},
      {R"({"id":)" + std::string(70, '1') + "}", std::nullopt},
      {R"({"id":tru})", std::nullopt},
      {R"({"args":{"sql":"unended)", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    for (std::size_t cut : {c.text.size() + 1, std::size_t{1}, std::size_t{3}}) {
      qv::shell::bridge::CallIdScanner scan;
      for (std::size_t at = 0; at < c.text.size(); at += cut) scan.feed(std::string_view(c.text).substr(at, cut));
      EXPECT_EQ(scan.id(), c.id) << c.text << " in pieces of " << cut;
    }
  }
}

// The bridge's sentence for a call above its limit: the pages say the same of
// a call they do not send (ui/src/shell/bridge.ts), word for word, and
// translate it by its shape.
TEST(BridgeCalls, ACallAboveTheLimitIsAnsweredUnderItsIdWithItsSizeAndTheLimit) {
  constexpr std::uint64_t MiB = 1 << 20;
  struct Case {
    std::uint64_t size, limit;
    std::string said;
  } cases[] = {
      {16 * MiB + 1, 16 * MiB, "16.1 MiB, larger than the 16 MiB"},
      {17 * MiB, 16 * MiB, "17.0 MiB, larger than the 16 MiB"},
      {300 * MiB, 16 * MiB, "300.0 MiB, larger than the 16 MiB"},
      {MiB + 1, MiB, "1.1 MiB, larger than the 1 MiB"},
      {1572865, 1572864, "1.6 MiB, larger than the 1.5 MiB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::shell::bridge::oversized_answer(R"("seven")", c.size, c.limit),
              R"({"id":"seven","err":{"kind":"Refused","data":{"message":"this request is )" + c.said +
                  R"( the program reads in one request, so none of it was carried out"}}})");
  }
}

// A close frame holds 123 bytes of reason: a longer sentence is cut there,
// never inside a character, so the page reads what fits as text.
TEST(BridgeCalls, ACloseReasonIsCutWithinACloseFrameOnACharacterBoundary) {
  using qv::shell::bridge::within_close_reason;
  struct Case {
    std::string sentence;
    std::size_t kept;
  };
  const std::string a123(123, 'a');
  const Case cases[] = {
      {"", 0},
      {"short", 5},
      {a123, 123},
      {a123 + "b", 123},
      // A two-byte character over the 123rd byte goes whole.
      {std::string(122, 'a') + "é" + "b", 122},
      {std::string(121, 'a') + "é" + "b", 123},
      // Four bytes from the 121st.
      {std::string(120, 'a') + "\xF0\x9F\x98\x80", 120},
      {std::string(119, 'a') + "\xF0\x9F\x98\x80" + "z", 123},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(within_close_reason(c.sentence), c.sentence.substr(0, c.kept)) << c.sentence.size();
  }
}
