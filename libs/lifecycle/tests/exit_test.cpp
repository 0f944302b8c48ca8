// The exit gate, closing every connection and the session ticker, over the
// fake driver with a fake clock.
#include <atomic>
#include <optional>

#include "qv/commands/dispatcher.h"
#include "qv/commands/exit_guard.h"
#include "qv/lifecycle/exit.h"
#include "qv/brokers/testing/fake_broker.h"
#include "qv/lifecycle/logging.h"
#include "support.h"

using namespace qv;
using namespace qv::lifecycle;
using namespace qv::lifecycle::testing;
using namespace std::chrono_literals;

namespace {

struct ExitProbe {
  std::atomic<int> exits{0};
  std::atomic<int> status{-1};
  Events events;
  std::shared_ptr<commands::UnsavedCounts> unsaved = std::make_shared<commands::UnsavedCounts>();
  ExitDeps deps(session::Registry sessions, rt::Clock* clock) {
    ExitDeps d;
    d.runtime = &shared_runtime();
    d.sessions = std::move(sessions);
    d.brokers = std::make_shared<brokers::BrokerRegistry>();
    d.unsaved = unsaved;
    d.clock = clock;
    d.emit = events.emitter();
    d.window_exists = [](std::string_view label) { return label == "main"; };
    d.request_exit = [this](int s) {
      status = s;
      exits.fetch_add(1);
    };
    return d;
  }
};

std::vector<std::string> ids_of(const std::vector<SessionInfo>& v) {
  std::vector<std::string> out;
  for (auto& s : v) out.push_back(s.id.value);
  std::sort(out.begin(), out.end());
  return out;
}

// A registry holding two open brokers: "b1" closes at once, "b2" never
// finishes its close.
struct StuckBrokers {
  std::shared_ptr<brokers::BrokerRegistry> registry = std::make_shared<brokers::BrokerRegistry>();
  std::shared_ptr<brokers::testing::FakeBrokerConnection> fine =
      std::make_shared<brokers::testing::FakeBrokerConnection>();
  std::shared_ptr<brokers::testing::FakeBrokerConnection> stuck =
      std::make_shared<brokers::testing::FakeBrokerConnection>();
  StuckBrokers() {
    stuck->close_gate = rt::CancelSignal();
    auto g = registry->lock_broker_registry();
    (*g)->emplace("b1", brokers::OpenBrokerEntry{{}, {}, fine, nullptr});
    (*g)->emplace("b2", brokers::OpenBrokerEntry{{}, {}, stuck, nullptr});
  }
};

}  // namespace

TEST(AtRisk, TransactionStatesDecide) {
  FakeSessions s;
  s.add("idle", TxState::Idle);
  s.add("open", TxState::Open);
  s.add("failed", TxState::Failed);
  s.add("unknown-tx", TxState::Unknown, true);
  s.add("unknown-no-tx", TxState::Unknown, false);
  auto r = run(at_risk(s.registry, s.registry->clock()));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(ids_of(*r), (std::vector<std::string>{"failed", "open", "unknown-tx"}));
}

TEST(AtRisk, BusySessionCountsWithoutAskingAndAHeldLockWaitsTwoSeconds) {
  FakeSessions s;
  s.add("busy", TxState::Idle);
  s.add("held", TxState::Idle);
  // "busy": a begun request and its connection held by the statement.
  ASSERT_TRUE(s.registry->insert_begun_request("busy").ok());
  auto busy_guard = s.handle("busy")->lock.try_lock();
  ASSERT_TRUE(busy_guard);
  // "held": its lock held by something that is no begun request.
  auto held_guard = s.handle("held")->lock.try_lock();
  ASSERT_TRUE(held_guard);
  auto pending = start_opt(at_risk(s.registry, s.registry->clock()));
  ASSERT_TRUE(s.clock.wait_for_sleepers(1));
  EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
  s.clock.advance(2s);
  auto r = std::move(*pending.get());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(ids_of(*r), (std::vector<std::string>{"busy", "held"}));
}

// A statement the person stopped that the server still runs holds its
// connection with no begun request left: leaving would end it, so it counts
// at once, without the wait for a held connection.
TEST(AtRisk, AStatementLeftRunningCountsAtOnce) {
  FakeSessions s;
  s.add("left", TxState::Idle);
  auto guard = s.handle("left")->lock.try_lock();
  ASSERT_TRUE(guard);
  auto left = std::make_shared<session::LeftStatement>(s.registry->clock().steady_now(), "r", true);
  s.handle("left")->set_left(left);
  auto r = run(at_risk(s.registry, s.registry->clock()));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(ids_of(*r), (std::vector<std::string>{"left"}));
}

TEST(ExitRoutine, NothingAtRiskClosesEverythingAndExits) {
  FakeSessions s;
  auto script = s.add("a");
  ExitProbe probe;
  run(exit_routine(probe.deps(s.registry, nullptr)));
  EXPECT_EQ(probe.exits.load(), 1);
  EXPECT_EQ(probe.status.load(), 0);
  EXPECT_TRUE(probe.events.copy().empty());
  EXPECT_TRUE(s.ids().empty());
  auto calls = script->calls_copy();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "close"), calls.end());
}

TEST(ExitRoutine, OnlyUnsavedDocumentsBlockWithAnEmptyList) {
  FakeSessions s;
  ExitProbe probe;
  probe.unsaved->set(1, 3);
  run(exit_routine(probe.deps(s.registry, nullptr)));
  EXPECT_EQ(probe.exits.load(), 0);
  auto ev = probe.events.copy();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "exit-blocked");
  EXPECT_EQ(ev[0].second, "[]");
}

TEST(ExitRoutine, OpenTransactionBlocksThenConfirmExitClosesEverything) {
  FakeSessions s;
  auto open = s.add("open", TxState::Open);
  s.add("idle", TxState::Idle);
  ExitProbe probe;
  commands::ExitGuard guard;
  guard.held = probe.unsaved;
  auto deps = probe.deps(s.registry, nullptr);
  // The watcher waits on the gate from the start.
  auto watcher = start(exit_watcher(guard.gate, deps));

  run(exit_routine(deps));
  auto ev = probe.events.copy();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "exit-blocked");
  auto payload = parse_json(ev[0].second);
  ASSERT_TRUE(payload.ok());
  ASSERT_EQ(payload->as_array().size(), 1u);
  const Json& info = payload->as_array()[0];
  EXPECT_EQ(info.find("id")->as_string(), "open");
  std::vector<std::string> keys;
  for (auto& [k, v] : info.as_object()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "connectionId", "connectionName", "production", "access", "commitMode",
                                      "sharesOneConnection", "capabilities", "variant", "release"}));
  EXPECT_EQ(probe.exits.load(), 0);
  EXPECT_EQ(s.ids().size(), 2u);

  // The person leaves anyway: confirm_exit raises the gate and answers at once.
  commands::Dispatcher d(shared_runtime());
  commands::register_exit_guard(d, shared_runtime(), guard);
  std::promise<shell::CallAnswer> answered;
  d.call({"main", "confirm_exit"}, Json::object(), {}, [&](shell::CallAnswer a) { answered.set_value(std::move(a)); });
  auto a = answered.get_future().get();
  EXPECT_EQ(a.kind, shell::CallAnswer::Kind::Ok);
  EXPECT_EQ(watcher.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(probe.exits.load(), 1);
  EXPECT_EQ(probe.status.load(), 0);
  EXPECT_TRUE(s.ids().empty());
  auto calls = open->calls_copy();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "close"), calls.end());
}

TEST(ExitGuardCommands, MarkUnsavedKeepsACountPerPageAndForgetsAClosedPage) {
  commands::ExitGuard guard;
  commands::Dispatcher d(shared_runtime());
  commands::register_exit_guard(d, shared_runtime(), guard);
  auto mark = [&](std::uint64_t page, std::optional<std::uint32_t> count) {
    Json args = Json::object();
    if (count) args.push("count", *count);
    std::promise<shell::CallAnswer> p;
    d.call({"main", "mark_unsaved", page}, std::move(args), {},
           [&](shell::CallAnswer a) { p.set_value(std::move(a)); });
    return p.get_future().get().kind;
  };
  using K = shell::CallAnswer::Kind;
  // Each step: a page reports (or its socket closes), then the total the exit
  // question reads.
  struct Step {
    const char* what;
    std::uint64_t page;
    std::optional<std::uint32_t> count;  // none with closed: the socket closed
    bool closed;
    K kind;
    std::uint32_t total;
  };
  const Step steps[] = {
      {"the first page holds 3", 1, 3, false, K::Ok, 3},
      {"a second page reporting 0 hides nothing", 2, 0, false, K::Ok, 3},
      {"the second page's own work adds up", 2, 2, false, K::Ok, 5},
      {"a page's new count replaces its old one", 1, 1, false, K::Ok, 3},
      {"a refused report changes nothing", 1, std::nullopt, false, K::Refusal, 3},
      {"the first page's socket closes", 1, std::nullopt, true, K::Ok, 2},
      {"a report still queued when its socket closed counts for nothing", 1, 5, false, K::Ok, 2},
      {"the command-line client counts as a page of its own", 0, 4, false, K::Ok, 6},
      {"the second page saves", 2, 0, false, K::Ok, 4},
      {"a socket that reported nothing closes", 7, std::nullopt, true, K::Ok, 4},
  };
  for (const auto& st : steps) {
    if (st.closed) d.connection_closed(st.page);
    else EXPECT_EQ(mark(st.page, st.count), st.kind) << st.what;
    EXPECT_EQ(guard.held->total(), st.total) << st.what;
  }
}

namespace {

// The exit guard's commands over a recovery folder of their own; each call
// comes from the page socket it names.
struct GuardPages {
  TempDir tmp;
  commands::ExitGuard guard;
  commands::Dispatcher d{shared_runtime()};
  // `folder`: the recovery folder of an earlier run, when this one starts on it.
  explicit GuardPages(std::optional<fs::path> folder = std::nullopt) {
    guard.copies = std::make_shared<commands::ConsoleCopies>(folder ? *folder : tmp.path / "recovery");
    commands::register_exit_guard(d, shared_runtime(), guard);
  }
  shell::CallAnswer call(std::uint64_t page, const char* name, Json args) {
    std::promise<shell::CallAnswer> p;
    d.call({"main", name, page}, std::move(args), {}, [&](shell::CallAnswer a) { p.set_value(std::move(a)); });
    return p.get_future().get();
  }
  shell::CallAnswer keep(std::uint64_t page, const std::string& key, std::optional<std::string> text,
                         std::string project = "default", std::optional<std::string> digest = std::nullopt) {
    Json args = Json::object();
    args.push("page", key);
    args.push("projectId", project);
    args.push("path", Json());
    args.push("text", text ? Json(*text) : Json());
    if (digest) args.push("savedDigest", *digest);
    return call(page, "keep_console_copy", std::move(args));
  }
  // The page and text of the copy the page is handed, or "-" for none.
  std::string take(std::uint64_t page, std::string project = "default") {
    auto a = taken(page, std::move(project));
    if (a.is_null()) return "-";
    const Json& copy = *a.find("copy");
    return std::string(copy.find("page")->as_string()) + ":" + std::string(copy.find("text")->as_string());
  }
  // The whole answer of take_console_copy.
  Json taken(std::uint64_t page, std::string project = "default") {
    Json args = Json::object();
    args.push("projectId", project);
    auto a = call(page, "take_console_copy", std::move(args));
    EXPECT_EQ(a.kind, shell::CallAnswer::Kind::Ok);
    return a.value;
  }
  std::size_t files() {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(tmp.path / "recovery", ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
};

}  // namespace

TEST(ExitGuardCommands, AConsoleCopyIsHandedOnlyToOnePageAtATimeAndALeaveDiscardsEveryCopy) {
  using K = shell::CallAnswer::Kind;
  GuardPages g;
  EXPECT_EQ(g.keep(1, "tab-one", "select 1").kind, K::Ok);
  EXPECT_EQ(g.keep(1, "../tab", "select 1").kind, K::Refusal);
  // A digest, not a file's text, rides along: a long one is refused.
  EXPECT_EQ(g.keep(1, "tab-one", "select 1", "default", std::string(129, 'a')).kind, K::Refusal);
  EXPECT_EQ(g.keep(1, "tab-one", "select 1", "default", std::string(128, 'a')).kind, K::Ok);
  // The page that wrote it still edits that console: nobody else gets it.
  EXPECT_EQ(g.take(2), "-");
  EXPECT_EQ(g.keep(2, "tab-one", "mine now").kind, K::Error);
  // Its socket closes (a reload, a crash of the tab): the next page takes it, once.
  g.d.connection_closed(1);
  EXPECT_EQ(g.take(2), "tab-one:select 1");
  EXPECT_EQ(g.take(3), "-");
  // Copies of the page's own project come first.
  EXPECT_EQ(g.keep(4, "tab-four", "of p2", "p2").kind, K::Ok);
  EXPECT_EQ(g.keep(5, "tab-five", "of default").kind, K::Ok);
  g.d.connection_closed(4);
  g.d.connection_closed(5);
  EXPECT_EQ(g.take(6, "p2"), "tab-four:of p2");
  EXPECT_EQ(g.take(7, "p3"), "tab-five:of default");
  // Saved or thrown away: the copy goes.
  EXPECT_EQ(g.keep(2, "tab-one", std::nullopt).kind, K::Ok);
  EXPECT_EQ(g.files(), 2u);
  // The person leaves without their work: nothing comes back next time.
  EXPECT_EQ(g.call(6, "confirm_exit", Json::object()).kind, K::Ok);
  EXPECT_EQ(g.files(), 0u);
  // A write that was still waiting on a page lands after the leave: nothing is kept.
  EXPECT_EQ(g.keep(7, "tab-seven", "on the way out").kind, K::Ok);
  EXPECT_EQ(g.files(), 0u);
}

// The page that takes a copy back says what happened to the text: the
// program ended before it was saved, or only its window closed.
TEST(ExitGuardCommands, ATakenCopySaysWhetherTheProgramEndedOrOnlyItsWindowClosed) {
  using K = shell::CallAnswer::Kind;
  auto left = [](const Json& a) { return a.is_null() ? std::string("-") : std::string(a.find("left")->as_string()); };
  GuardPages earlier;
  EXPECT_EQ(earlier.keep(1, "tab-one", "select 1").kind, K::Ok);
  EXPECT_EQ(earlier.keep(2, "tab-two", "select 2").kind, K::Ok);
  // The window closes and the program runs on: the next page is told so.
  earlier.d.connection_closed(1);
  EXPECT_EQ(left(earlier.taken(3)), "windowClosed");
  EXPECT_EQ(earlier.keep(3, "tab-one", std::nullopt).kind, K::Ok);  // saved
  // The program ends with tab-two's copy on disk; the next run finds it as
  // the end left it, and hands it back as left by that end.
  GuardPages next(earlier.tmp.path / "recovery");
  Json back = next.taken(1);
  ASSERT_FALSE(back.is_null());
  EXPECT_EQ(write_json(back), R"({"copy":{"page":"tab-two","projectId":"default","path":null,"text":"select 2",)"
                              R"("savedDigest":null},"left":"programEnded"})");
  // Taken back in this run and let go unsaved: a window closed since.
  next.d.connection_closed(1);
  EXPECT_EQ(left(next.taken(2)), "windowClosed");
  // Saved (the copy removed) and written again later: kept by this run.
  EXPECT_EQ(next.keep(2, "tab-two", std::nullopt).kind, K::Ok);
  EXPECT_EQ(next.keep(2, "tab-two", "select 3").kind, K::Ok);
  next.d.connection_closed(2);
  EXPECT_EQ(left(next.taken(4)), "windowClosed");
  EXPECT_EQ(left(next.taken(5)), "-");
}

// A closing tab hands over its last text as it goes, and the program may
// read that call only after the socket closed (as it may a take the page
// asked for at its start): the copy it writes is the next page's to take
// back, not held for the page that went.
TEST(ExitGuardCommands, ACallThatLandsAfterItsPageClosedLeavesItsCopyFreeForTheNextPage) {
  using K = shell::CallAnswer::Kind;
  GuardPages g;
  EXPECT_EQ(g.keep(1, "tab-one", "select 1").kind, K::Ok);
  g.d.connection_closed(1);
  EXPECT_EQ(g.keep(1, "tab-one", "select 1; -- the last keystrokes").kind, K::Ok);
  EXPECT_EQ(g.take(2), "tab-one:select 1; -- the last keystrokes");
  // A take that lands after its page went hands nothing over and holds nothing.
  g.d.connection_closed(2);
  EXPECT_EQ(g.take(2), "-");
  EXPECT_EQ(g.take(3), "tab-one:select 1; -- the last keystrokes");
  // A late copy of a console another page took meanwhile is that page's to keep.
  g.d.connection_closed(3);
  EXPECT_EQ(g.keep(3, "tab-one", "select 2").kind, K::Ok);
  EXPECT_EQ(g.take(4), "tab-one:select 2");
  EXPECT_EQ(g.keep(3, "tab-one", "select 3").kind, K::Error);
  EXPECT_EQ(g.take(5), "-");
}

TEST(ExitGuardCommands, UnsavedElsewhereCountsTheOtherPagesOnly) {
  GuardPages g;
  g.guard.held->set(1, 2);
  g.guard.held->set(2, 1);
  auto elsewhere = [&](std::uint64_t page) {
    return write_json(g.call(page, "unsaved_elsewhere", Json::object()).value);
  };
  EXPECT_EQ(elsewhere(1), "1");
  EXPECT_EQ(elsewhere(2), "2");
  EXPECT_EQ(elsewhere(3), "3");
  g.d.connection_closed(1);
  EXPECT_EQ(elsewhere(2), "0");
}

TEST(StopRoutine, ASignalWaitsForThePagesHoldingWorkToHandTheirConsolesOver) {
  rt::FakeClock clock;
  GuardPages g;
  ExitProbe probe;
  probe.unsaved = g.guard.held;
  auto deps = probe.deps(nullptr, &clock);
  g.guard.held->set(1, 1);
  g.guard.held->set(2, 3);
  auto stopping = start_opt(stop_routine(deps));
  ASSERT_TRUE(eventually([&] { return !probe.events.copy().empty(); }));
  EXPECT_EQ(probe.events.copy()[0].first, "exit-flush");
  // The first page hands its copy over; the second still holds work.
  EXPECT_EQ(g.keep(1, "tab-one", "select 1").kind, shell::CallAnswer::Kind::Ok);
  EXPECT_EQ(stopping.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(probe.exits.load(), 0);
  // The second page's socket closes instead: nothing is left to wait for.
  g.d.connection_closed(2);
  ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(probe.exits.load(), 1);
  EXPECT_EQ(probe.status.load(), 0);
  EXPECT_EQ(g.files(), 1u);  // a signal keeps the copies
}

TEST(StopRoutine, APageThatNeverAnswersHoldsTheExitNoLongerThanTheFlushLimit) {
  rt::FakeClock clock;
  ExitProbe probe;
  probe.unsaved->set(1, 1);
  auto stopping = start_opt(stop_routine(probe.deps(nullptr, &clock)));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(kFlushLimit - 1ms);
  EXPECT_EQ(stopping.wait_for(50ms), std::future_status::timeout);
  clock.advance(1ms);
  ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(probe.exits.load(), 1);
  // With no page holding work nothing is asked and nothing waits.
  ExitProbe idle;
  run(stop_routine(idle.deps(nullptr, &clock)));
  EXPECT_TRUE(idle.events.copy().empty());
  EXPECT_EQ(idle.exits.load(), 1);
}

TEST(CloseEveryConnection, AConnectionThatNeverAnswersItsCloseDoesNotHoldTheExit) {
  rt::FakeClock clock;
  FakeSessions s(&clock);
  s.add("fine");
  auto stuck = s.add("stuck");
  stuck->close_never_returns = true;
  ExitProbe probe;
  auto deps = probe.deps(s.registry, &clock);
  StuckBrokers brokers;
  deps.brokers = brokers.registry;
  auto closing = start_opt(close_every_connection(deps));
  // Both sides wait for their limit of five seconds, and nothing longer.
  ASSERT_TRUE(eventually([&] { return clock.sleepers() >= 2; }));
  EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout);
  clock.advance(4999ms);
  EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout);
  clock.advance(1ms);
  ASSERT_EQ(closing.wait_for(60s), std::future_status::ready);
  auto counts = *closing.get();
  EXPECT_EQ(counts.closed, 1u);
  EXPECT_EQ(counts.detached, 1u);
  EXPECT_EQ(probe.exits.load(), 1);
  EXPECT_EQ(probe.status.load(), 0);
}

TEST(CloseEveryConnection, EveryOpenBrokerIsTakenOutAndClosedWithItsFeedsMarkedClosed) {
  ExitProbe probe;
  ExitDeps deps = probe.deps(nullptr, nullptr);
  auto registry = std::make_shared<brokers::BrokerRegistry>();
  std::vector<std::shared_ptr<brokers::testing::FakeBrokerConnection>> fakes;
  std::vector<brokers::FeedStopMark> marks;
  {
    auto g = registry->lock_broker_registry();
    for (std::string id : {"k1", "n1"}) {
      auto fake = std::make_shared<brokers::testing::FakeBrokerConnection>();
      brokers::FeedRecord record{SubscriptionId{"feed-" + id}, {}, {}};
      marks.push_back(record.stop_mark);
      (*g)->emplace(id, brokers::OpenBrokerEntry{{}, {record}, fake, nullptr});
      fakes.push_back(fake);
    }
  }
  deps.brokers = registry;
  auto counts = run(close_every_connection(deps));
  EXPECT_EQ(counts.detached, 2u);
  for (auto& f : fakes) EXPECT_EQ(f->close_calls(), 1);
  for (auto& m : marks) EXPECT_EQ(m.reason(), FeedStop::Closed);
  EXPECT_TRUE(registry->open_ids()->empty());
  EXPECT_EQ(probe.exits.load(), 1);
}

TEST(CloseEveryConnection, NoSessionsAndNoBrokersExitAtOnce) {
  ExitProbe probe;
  ExitDeps deps = probe.deps(nullptr, nullptr);
  auto counts = run(close_every_connection(deps));
  EXPECT_EQ(counts.closed, 0u);
  EXPECT_EQ(counts.detached, 0u);
  EXPECT_EQ(probe.exits.load(), 1);
}

TEST(CloseEveryConnection, AnInstalledPackageRestartsAtItsLauncherInsteadOfExiting) {
  ExitProbe probe;
  ExitDeps deps = probe.deps(nullptr, nullptr);
  deps.updates = std::make_shared<commands::UpdateState>(nullptr);
  deps.updates->install_at_exit = true;
  std::vector<std::filesystem::path> restarted;
  deps.install = [](commands::UpdateState& slots) -> std::optional<std::filesystem::path> {
    if (!slots.install_at_exit.exchange(false)) return std::nullopt;
    return std::filesystem::path("/opt/q/current/bin/quorvantel");
  };
  deps.restart = [&](const std::filesystem::path& launcher) { restarted.push_back(launcher); };
  run(close_every_connection(deps));
  EXPECT_EQ(restarted, std::vector<std::filesystem::path>{"/opt/q/current/bin/quorvantel"});
  EXPECT_EQ(probe.exits.load(), 0);
  // Nothing marked: the plain exit.
  run(close_every_connection(deps));
  EXPECT_EQ(restarted.size(), 1u);
  EXPECT_EQ(probe.exits.load(), 1);
}

TEST(OnMainClose, ClearsTheInstallFlagAndRunsTheRoutine) {
  FakeSessions s;
  ExitProbe probe;
  auto deps = probe.deps(s.registry, nullptr);
  deps.updates = std::make_shared<commands::UpdateState>(nullptr);
  deps.updates->install_at_exit = true;
  on_main_close(deps);
  EXPECT_FALSE(deps.updates->install_at_exit.load());
  EXPECT_TRUE(eventually([&] { return probe.exits.load() == 1; }));
}

TEST(SessionTicker, ClosesTheIdleSessionOnceAMinuteAndSparesAnOpenTransaction) {
  FakeSessions s;
  Settings settings = make_default_settings();
  settings.idle_disconnect_minutes = 1;
  s.registry->apply_settings(settings);
  auto idle = s.add("idle", TxState::Idle);
  s.add("in-tx", TxState::Open);
  Events events;
  rt::CancelSignal stop;
  auto ticker = start(session_ticker(s.registry, nullptr, events.emitter(), stop));
  // The ticker is between ticks when its sleep of one period is the only one
  // waiting: a tick's own question to a session sleeps on the clock too.
  auto between_ticks = [&] {
    return s.clock.sleepers() == 1 && s.clock.next_deadline() == s.clock.steady_now() + kTickerPeriod;
  };
  ASSERT_TRUE(s.clock.wait_for_sleepers(1));
  s.clock.advance(59s);
  EXPECT_TRUE(events.copy().empty());
  // The first tick, 60 s after the start: both sessions are idle for exactly
  // the limit; only the one outside a transaction closes.
  s.clock.advance(1s);
  ASSERT_TRUE(eventually(between_ticks));
  EXPECT_EQ(s.ids(), (std::vector<std::string>{"in-tx"}));
  auto ev = events.copy();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "sessions-changed");
  EXPECT_EQ(ev[0].second, "null");
  // The next tick closes nothing and says nothing.
  s.clock.advance(60s);
  ASSERT_TRUE(eventually(between_ticks));
  EXPECT_EQ(events.copy().size(), 1u);
  EXPECT_EQ(s.ids(), (std::vector<std::string>{"in-tx"}));
  stop.cancel();
  EXPECT_EQ(ticker.wait_for(60s), std::future_status::ready);
}

TEST(SessionTicker, ZeroMinutesNeverCloses) {
  FakeSessions s;
  s.add("a");
  s.clock.advance(std::chrono::hours(10));
  Events events;
  auto closed = run(ticker_tick(s.registry, nullptr, events.emitter()));
  EXPECT_TRUE(closed.empty());
  EXPECT_TRUE(events.copy().empty());
  EXPECT_EQ(s.ids().size(), 1u);
}

TEST(SessionTicker, ASessionUsedSinceTheLastUseIsNotIdle) {
  FakeSessions s;
  Settings settings = make_default_settings();
  settings.idle_disconnect_minutes = 2;
  s.registry->apply_settings(settings);
  s.add("a");
  s.add("b");
  s.add("c");
  s.clock.advance(119s);
  ASSERT_TRUE(s.registry->find_session("b").ok());  // b is used
  s.clock.advance(1s);
  Events events;
  auto closed = run(ticker_tick(s.registry, nullptr, events.emitter()));
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(s.ids(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(events.copy().size(), 1u);
}
