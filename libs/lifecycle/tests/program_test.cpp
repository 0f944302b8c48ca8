// The program itself, started with temporary XDG folders: its start, its
// failure report, its log, and its exit through the window and the signals.
#include "program_support.h"
#include "qv/store/data_folder_lock.h"
#include "qv/store/store.h"

using namespace qv;
using namespace qv::lifecycle;
using namespace qv::lifecycle::testing;
using namespace std::chrono_literals;

TEST(Program, StartsCreatesTheStoreServesTheMainPageAndLogs) {
  Home home;
  // No display and no flag: the program says so and goes on headless.
  Proc p({QV_PROGRAM}, home.env());
  const std::string address = p.line();
  ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address << p.stderr_text();
  EXPECT_TRUE(fs::exists(home.db()));
  EXPECT_TRUE(eventually([&] { return contains(home.log_text(), " INFO quorvantel: the program has started"); }));
  EXPECT_TRUE(contains(home.log_text(), "secret store selected store="));

  // The launch address leads to the main page.
  const std::string jar = (home.dir.path / "jar").string();
  const std::string cmd = "curl -s -L -c " + jar + " -b " + jar + " -o /dev/null -w '%{http_code}' '" + address + "'";
  FILE* curl = ::popen(cmd.c_str(), "r");
  char code[8] = {0};
  ASSERT_TRUE(curl && std::fgets(code, sizeof code, curl));
  ::pclose(curl);
  EXPECT_STREQ(code, "200");

  // The wired commands answer through the bridge; the error reply keeps its
  // members in name order.
  auto info = home.call("app_info");
  EXPECT_EQ(info.first, 0);
  EXPECT_TRUE(contains(info.second, "\"os\":\"linux\"")) << info.second;
  auto refused = home.call("mark_unsaved", R"({"count":"x"})");
  EXPECT_EQ(refused.first, 1);

  // Closing the main window with nothing at risk ends the program with 0.
  auto closed = home.call("frame_action", R"({"action":"close"})");
  EXPECT_EQ(p.wait(), 0) << p.stderr_text();
  EXPECT_TRUE(contains(home.log_text(), "closing every connection before the window goes closed=0 detached=0"));
  EXPECT_TRUE(contains(p.stderr_text(), "no display was found"));
}

TEST(Program, UnsavedDocumentsHoldTheCloseUntilConfirmExit) {
  Home home;
  Proc p({QV_PROGRAM, "--headless"}, home.env());
  ASSERT_FALSE(p.line().empty()) << p.stderr_text();
  EXPECT_EQ(home.call("mark_unsaved", R"({"count":2})").first, 0);
  home.call("frame_action", R"({"action":"close"})");
  EXPECT_EQ(p.wait(500ms), -1);  // held: still running
  EXPECT_EQ(home.call("confirm_exit").first, 0);
  EXPECT_EQ(p.wait(), 0) << p.stderr_text();
}

TEST(Program, TermAndInterruptAreExitRequests) {
  for (int sig : {SIGTERM, SIGINT}) {
    Home home;
    Proc p({QV_PROGRAM, "--headless"}, home.env());
    ASSERT_FALSE(p.line().empty()) << p.stderr_text();
    EXPECT_TRUE(eventually([&] { return contains(home.log_text(), "the program has started"); }));
    p.signal(sig);
    EXPECT_EQ(p.wait(), 0) << sig << p.stderr_text();
    EXPECT_TRUE(contains(home.log_text(), "closing every connection before the window goes")) << sig;
  }
}

// A file outgrowing the size limit (`ulimit -f`) must fail its own write,
// not end the program by SIGXFSZ: the running program ignores that signal,
// though it was started with the default action.
TEST(Program, AFileSizeLimitSignalDoesNotEndTheProgram) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction before {};
  ::sigaction(SIGXFSZ, &dfl, &before);
  Home home;
  Proc p({QV_PROGRAM, "--headless"}, home.env());
  ::sigaction(SIGXFSZ, &before, nullptr);
  ASSERT_FALSE(p.line().empty()) << p.stderr_text();
  EXPECT_TRUE(eventually([&] { return contains(home.log_text(), "the program has started"); }));
  std::ifstream status("/proc/" + std::to_string(p.pid()) + "/status");
  std::string line, ignored;
  while (std::getline(status, line))
    if (line.rfind("SigIgn:", 0) == 0) ignored = line.substr(7);
  ASSERT_FALSE(ignored.empty());
  const unsigned long long mask = std::stoull(ignored, nullptr, 16);
  EXPECT_TRUE(mask & (1ULL << (SIGXFSZ - 1))) << ignored;
  p.signal(SIGXFSZ);
  home.call("frame_action", R"({"action":"close"})");
  EXPECT_EQ(p.wait(), 0) << p.stderr_text();
}

// A second start that finds no running copy through its runtime folder (a
// login without one, another desktop session) but the same data folder is
// refused before it touches anything of the first's: the first keeps its
// address and answers, and the folder is free again once the first ends.
TEST(Program, ASecondCopyOnTheSameDataFolderIsRefusedAndTheFirstGoesOn) {
  Home home;
  Proc first({QV_PROGRAM, "--headless"}, home.env());
  ASSERT_FALSE(first.line().empty()) << first.stderr_text();
  const fs::path address = home.dir.path / "state" / "quorvantel" / "bridge.json";
  ASSERT_TRUE(eventually([&] { return fs::exists(address); }));
  const std::string address_before = read_all(address);

  auto other_run = home.env();
  other_run["XDG_RUNTIME_DIR"] = (home.dir.path / "run-2").string();
  fs::create_directories(home.dir.path / "run-2");
  Proc second({QV_PROGRAM, "--headless"}, other_run);
  EXPECT_EQ(second.wait(), 1);
  const std::string folder = (home.dir.path / "data" / "quorvantel").string();
  // A normal condition, said as one: no fault's kind before it, what to do
  // after it, the folder at the end.
  EXPECT_TRUE(contains(second.stderr_text(),
                       "quorvantel failed to start: another copy of Quorvantel is already running on the data "
                       "folder, and this start cannot reach it to show its window; use that copy or close it first: " +
                           folder + "\n"))
      << second.stderr_text();
  EXPECT_FALSE(contains(second.stderr_text(), "internal")) << second.stderr_text();

  EXPECT_EQ(read_all(address), address_before);
  EXPECT_EQ(home.call("app_info").first, 0);
  home.call("frame_action", R"({"action":"close"})");
  ASSERT_EQ(first.wait(), 0) << first.stderr_text();

  home.extra["XDG_RUNTIME_DIR"] = (home.dir.path / "run-2").string();
  Proc third({QV_PROGRAM, "--headless"}, home.env());
  ASSERT_FALSE(third.line().empty()) << third.stderr_text();
  home.call("frame_action", R"({"action":"close"})");
  EXPECT_EQ(third.wait(), 0) << third.stderr_text();
}

TEST(Program, ADataFolderThatIsAFileFailsTheStart) {
  Home home;
  fs::create_directories(home.dir.path / "data");
  std::ofstream(home.dir.path / "data" / "quorvantel") << "in the way";
  Proc p({QV_PROGRAM, "--headless"}, home.env());
  EXPECT_EQ(p.wait(), 1);
  const std::string err = p.stderr_text();
  EXPECT_TRUE(contains(err, "quorvantel failed to start: internal: ")) << err;
}

TEST(Program, AHistoryNamingAnUnknownMigrationStopsTheStartAndKeepsTheCopy) {
  Home home;
  {
    // A first start makes the store.
    Proc p({QV_PROGRAM, "--headless"}, home.env());
    ASSERT_FALSE(p.line().empty()) << p.stderr_text();
    home.call("frame_action", R"({"action":"close"})");
    ASSERT_EQ(p.wait(), 0);
  }
  const std::string sql = "sqlite3 '" + home.db().string() +
                          "' \"INSERT INTO schema_history (version, name, applied_on, checksum) "
                          "VALUES (99, 'NAME', '2025-01-01', '0')\"";
  ASSERT_EQ(std::system(sql.c_str()), 0);
  Proc p({QV_PROGRAM, "--headless"}, home.env());
  EXPECT_EQ(p.wait(), 1);
  const std::string err = p.stderr_text();
  EXPECT_TRUE(
      contains(err, "quorvantel failed to start: internal: migration V99__NAME is missing from the filesystem\n"))
      << err;
  bool copy = false;
  for (auto& e : fs::directory_iterator(home.db().parent_path())) {
    std::string n = e.path().filename().string();
    if (n.rfind("quorvantel.db.v", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".bak") copy = true;
  }
  EXPECT_TRUE(copy);
}

TEST(Program, AMachineWindowOpensOnlyForAMachineOfTheStoresList) {
  Home home;
  const std::string paired = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
  {
    // The store made before the start holds one paired machine.
    auto st = store::Store::open(home.db().parent_path());
    ASSERT_TRUE(st);
    auto guard = store::lock_store(**st);
    ASSERT_TRUE(guard->exec("INSERT INTO machines (id, name, at, fingerprint, device_id, paired_at) VALUES ('" +
                            paired + "', 'Harbour desk', '127.0.0.1:7000', 'ab', 'me', 1)"));
  }
  Proc p({QV_PROGRAM, "--headless"}, home.env());
  ASSERT_FALSE(p.line().empty()) << p.stderr_text();
  // The settings window's Machines page is where machine windows are asked for.
  auto ask = [&](const std::string& id) {
    Proc c({QV_CALL, "--window", "settings", "open_machine_window", R"({"machine":")" + id + R"("})"}, home.env());
    std::string out = c.line();
    return std::pair{c.wait(), out};
  };
  auto opened = ask(paired);
  EXPECT_EQ(opened.first, 0) << opened.second;
  EXPECT_TRUE(eventually([&] { return contains(p.stderr_text(), "window machine-" + paired + ": http://127.0.0.1:"); }))
      << p.stderr_text();
  // Asked again while it stands, the window comes with a fresh address: the
  // first was good for one opening, and its tab may have been closed since.
  const std::string line = "window machine-" + paired + ": ";
  auto addresses = [&] {
    std::vector<std::string> out;
    const std::string err = p.stderr_text();
    for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1))
      out.push_back(err.substr(at + line.size(), err.find('\n', at) - at - line.size()));
    return out;
  };
  EXPECT_EQ(ask(paired).first, 0);
  EXPECT_TRUE(eventually([&] { return addresses().size() == 2; })) << p.stderr_text();
  if (addresses().size() == 2) EXPECT_NE(addresses()[0], addresses()[1]);
  auto other = ask("00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(other.first, 1);
  EXPECT_TRUE(contains(other.second, "this window has not paired with that machine")) << other.second;
  // The window bears the machine's name, which its page reads from the
  // shell; the list of machines stays the settings window's.
  Proc title({QV_CALL, "--window", "machine-" + paired, "plugin:window|title", "{}"}, home.env());
  EXPECT_EQ(title.line(), R"({"status":"ok","data":"Harbour desk"})");
  EXPECT_EQ(title.wait(), 0);
  Proc list({QV_CALL, "--window", "machine-" + paired, "list_machines", "{}"}, home.env());
  EXPECT_EQ(list.line(), R"("Command list_machines not allowed by ACL")");
  EXPECT_EQ(list.wait(), 1);
}
