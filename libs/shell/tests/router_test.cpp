#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "qv/shell/dialogs.h"
#include "qv/shell/router.h"

using namespace qv;
using namespace qv::shell;

namespace {

// The events the router sends, as a bridge would carry them.
class HeardEvents final : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lk(mu_);
    heard_.push_back(std::string(event) + " " + write_json(payload));
  }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    std::lock_guard lk(mu_);
    heard_.push_back(std::string(label) + ": " + std::string(event) + " " + write_json(payload));
  }
  std::vector<std::string> take() {
    std::lock_guard lk(mu_);
    return std::exchange(heard_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> heard_;
};

// A router over the headless host (addresses printed, nobody's browser),
// whose every announced window address is recorded by its page.
struct HeadlessRouter {
  HeardEvents events;
  std::mutex mu;
  std::vector<std::string> announced;  // "label page", in order
  std::unique_ptr<WindowHost> host = make_plain_host(
      WindowMode::Headless, [](std::string_view, std::string_view page) { return "launch:" + std::string(page); },
      false,
      [this](const WindowSpec& spec, std::string_view address) {
        std::lock_guard lk(mu);
        announced.push_back(spec.label + " " + std::string(address));
      });
  ShellRouter router{make_builtin_sink()};

  HeadlessRouter() { router.set_services(ShellServices{host.get(), nullptr, nullptr, &events, nullptr, {}}); }

  // One call from `window`, its answer waited for (the window work runs on
  // a thread of its own).
  CallAnswer call(const std::string& window, const std::string& command, Json args) {
    auto done = std::make_shared<std::promise<CallAnswer>>();
    auto answer = done->get_future();
    router.call(CallContext{window, command, 0}, std::move(args), ChannelOpener(),
                [done](CallAnswer a) { done->set_value(std::move(a)); });
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << command << " never answered";
      return CallAnswer::refused("no answer");
    }
    return answer.get();
  }
  std::vector<std::string> take_announced() {
    std::lock_guard lk(mu);
    return std::exchange(announced, {});
  }
};

Json ask(std::string_view surface, Json page) {
  Json a = Json::object();
  a.push("surface", Json(std::string(surface)));
  a.push("title", Json("Connections"));
  a.push("page", std::move(page));
  return a;
}

std::string answered(const CallAnswer& a) {
  if (a.kind == CallAnswer::Kind::Refusal) return "refused: " + a.refusal;
  return (a.kind == CallAnswer::Kind::Ok ? "" : "error: ") + write_json(a.value);
}

}  // namespace

// A child window asked again while the program holds it: its fresh address
// and the page its loaded page takes both follow the latest ask, not the one
// it was made for; a page is handed over once, and a window made anew (after
// its frame closed it) is handed nothing an earlier one left untaken. A page
// ask of one surface is nobody else's to take.
TEST(Router, AChildWindowAskedAgainFollowsTheLatestAsk) {
  HeadlessRouter r;
  struct Step {
    const char* what;
    const char* surface;
    Json page;
    std::vector<std::string> announced;
    std::vector<std::string> events;
    const char* taken;  // what the connections window then takes
  } steps[] = {
      {"made for one connection",
       "connections",
       Json("sqlite-test"),
       {"connections launch:/child.html?page=sqlite-test"},
       {},
       "null"},
      {"asked for another",
       "connections",
       Json("other-db"),
       {"connections launch:/child.html?page=other-db"},
       {"child-page-asked \"other-db\""},
       "\"other-db\""},
      {"asked without a page", "connections", Json(), {"connections launch:/child.html"}, {}, "null"},
      {"a page that fails the check counts as none",
       "connections",
       Json("Other DB"),
       {"connections launch:/child.html"},
       {},
       "null"},
      {"asked for the import dialog",
       "connections",
       Json("import"),
       {"connections launch:/child.html?page=import"},
       {"child-page-asked \"import\""},
       "\"import\""},
      {"the settings window's page",
       "settings",
       Json("keymap"),
       {"settings launch:/child.html?page=keymap"},
       {},
       "null"},
  };
  for (auto& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(answered(r.call("main", "open_child_window", ask(s.surface, s.page))), "null");
    EXPECT_EQ(r.take_announced(), s.announced);
    EXPECT_EQ(r.events.take(), s.events);
    EXPECT_EQ(answered(r.call("connections", "plugin:window|take_asked_page", Json::object())), s.taken);
    // Handed over once.
    EXPECT_EQ(answered(r.call("connections", "plugin:window|take_asked_page", Json::object())), "null");
  }

  // Asked twice before it took either: the latest is what it takes. Closed by
  // its frame before it took that, the window made next is handed nothing.
  EXPECT_EQ(answered(r.call("main", "open_child_window", ask("connections", Json("first")))), "null");
  EXPECT_EQ(answered(r.call("main", "open_child_window", ask("connections", Json("second")))), "null");
  EXPECT_EQ(r.take_announced(), (std::vector<std::string>{"connections launch:/child.html?page=first",
                                                          "connections launch:/child.html?page=second"}));
  EXPECT_EQ(answered(r.call("connections", "plugin:window|take_asked_page", Json::object())), "\"second\"");
  EXPECT_EQ(answered(r.call("main", "open_child_window", ask("connections", Json("third")))), "null");
  Json close = Json::object();
  close.push("action", Json("close"));
  EXPECT_EQ(answered(r.call("connections", "frame_action", close)), "null");
  EXPECT_EQ(answered(r.call("main", "open_child_window", ask("connections", Json()))), "null");
  EXPECT_EQ(r.take_announced(),
            (std::vector<std::string>{"connections launch:/child.html?page=third", "connections launch:/child.html"}));
  EXPECT_EQ(answered(r.call("connections", "plugin:window|take_asked_page", Json::object())), "null");
}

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
