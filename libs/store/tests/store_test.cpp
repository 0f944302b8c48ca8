// Opening the store, its pragmas, the migrations with their checksums, the
// copy before migrating and the lock's recovery after a fault.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <csignal>
#include <future>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "helpers.h"
#include "qv/store/blocking.h"
#include "qv/store/migrations.h"

namespace qv::store {
namespace {

using namespace test;

std::vector<Migration> first_migrations(int n) {
  const auto& all = store_migrations();
  return {all.begin(), all.begin() + n};
}

// Builds a store at version n in the folder from this build's texts.
void make_store_at(const fs::path& folder, int n) {
  auto s = Store::open(folder, first_migrations(n));
  ASSERT_TRUE(s.ok()) << error_message(s.error());
}

std::vector<std::string> backups(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().ends_with(".bak")) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(StoreChecksum, SipHashMatchesTheReferenceVectors) {
  // SipHash-2-4 with key 00..0f (the published vectors).
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(siphash("", k0, k1, 2, 4), 0x726fdb47dd0e0e31ULL);
  std::string fifteen;
  for (int i = 0; i < 15; ++i) fifteen += static_cast<char>(i);
  EXPECT_EQ(siphash(fifteen, k0, k1, 2, 4), 0xa129ca6149be45e5ULL);
  std::string sixteen = fifteen + static_cast<char>(15);
  EXPECT_EQ(siphash(sixteen, k0, k1, 2, 4), 0x3f2acc7f57c29bdbULL);
}

// Once landed, a migration's text never changes: these are the checksums
// every existing store carries.
TEST(StoreChecksum, MigrationTextsAreFrozen) {
  const std::vector<std::pair<std::string, std::string>> pinned = {
      {"V1__init", "869766822168859446"},
      {"V2__connections", "1184128528925006944"},
      {"V3__projects_history", "4849652469059165523"},
      {"V4__tunnels", "12539500965329163014"},
      {"V5__history_fts_trigram", "7941396213871895407"},
      {"V6__brokers", "2357376737576500955"},
      {"V7__broker_registry", "822716320163069674"},
      {"V8__connection_colour", "13398465231720805980"},
      {"V9__connection_one_connection", "2262010928355414733"},
      {"V10__connection_read_only", "4498325248167378657"},
      {"V11__machines", "15191128077381234768"},
      {"V12__history_device", "10183192879773366046"},
      {"V13__history_machine", "6940707436271717029"},
      {"V14__history_when", "10409522887449623880"},
      {"V15__connection_tls", "6021346687687853585"},
      {"V16__broker_tls", "12615617861336388687"},
      {"V17__project_under_the_empty_id", "9047224782213663207"},
      {"V18__history_order", "12327865677186446365"}};
  const auto& list = store_migrations();
  ASSERT_EQ(list.size(), 18u);
  ASSERT_EQ(pinned.size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].version, static_cast<int>(i + 1));
    EXPECT_EQ(list[i].full_name(), pinned[i].first);
    EXPECT_EQ(std::to_string(list[i].checksum()), pinned[i].second) << list[i].full_name();
  }
}

TEST(StoreOpen, AFreshFolderGetsTheFileEighteenMigrationsTheDefaultProjectAndNoCopy) {
  TempFolder tmp;
  fs::path folder = tmp / "data/quorvantel";
  auto store = open_store(folder);
  ASSERT_TRUE(store);
  EXPECT_TRUE(fs::is_regular_file(folder / "quorvantel.db"));
  EXPECT_EQ(scalar(*store, "SELECT count(*) FROM schema_history"), "18");
  EXPECT_EQ(
      scalar(*store, "SELECT group_concat(version, ',') FROM (SELECT version FROM schema_history ORDER BY version)"),
      "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18");
  EXPECT_EQ(scalar(*store, "SELECT id || '|' || name FROM projects"), "default|Default");
  EXPECT_TRUE(backups(folder).empty());
  // The stored checksum is the migration's, as unsigned decimal text.
  EXPECT_EQ(scalar(*store, "SELECT checksum FROM schema_history WHERE version = 4"),
            std::to_string(store_migrations()[3].checksum()));
  EXPECT_EQ(scalar(*store, "SELECT name FROM schema_history WHERE version = 4"), "tunnels");
  std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)");
  EXPECT_TRUE(std::regex_match(scalar(*store, "SELECT applied_on FROM schema_history WHERE version = 1"), rfc3339));

  // Private folders and files.
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / "quorvantel.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Connection settings.
  EXPECT_EQ(scalar(*store, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(*store, "PRAGMA busy_timeout"), "5000");
  EXPECT_EQ(scalar(*store, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(scalar(*store, "PRAGMA secure_delete"), "1");
}

TEST(StoreOpen, TheCommandLineToolSeesTheWriteAheadJournal) {
  TempFolder tmp;
  auto store = open_store(tmp / "d");
  ASSERT_TRUE(store);
  std::string out = run_command("sqlite3 '" + (tmp / "d/quorvantel.db").string() + "' 'pragma journal_mode'");
  EXPECT_EQ(out, "wal\n");
}

TEST(StoreOpen, ReopeningAStoreOfThisBuildRunsNothingAndCopiesNothing) {
  TempFolder tmp;
  {
    auto s = open_store(tmp / "d");
    ASSERT_TRUE(s);
    exec(*s, "INSERT INTO ui_state VALUES ('k', 'v')");
  }
  auto s = open_store(tmp / "d");
  ASSERT_TRUE(s);
  EXPECT_EQ(scalar(*s, "SELECT count(*) FROM schema_history"), "18");
  EXPECT_EQ(scalar(*s, "SELECT value FROM ui_state WHERE key = 'k'"), "v");
  EXPECT_TRUE(backups(tmp / "d").empty());
}

TEST(StoreOpen, AFileThatIsNotADatabaseOrAFolderThatCannotBeMadeFails) {
  TempFolder tmp;
  write_file(tmp / "bad/quorvantel.db", std::string(4096, 'x'));
  auto s = Store::open(tmp / "bad");
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(is_internal(s.error()));
  EXPECT_EQ(error_message(s.error()), "file is not a database");
  EXPECT_TRUE(backups(tmp / "bad").empty());

  write_file(tmp / "plain", "x");
  auto t = Store::open(tmp / "plain/sub");
  ASSERT_FALSE(t.ok());
  EXPECT_TRUE(is_internal(t.error()));
  EXPECT_EQ(error_message(t.error()), "Not a directory");
}

TEST(StoreBackup, AnOlderStoreIsCopiedBeforeMigratingThenSuffixesUpToTenWhichIsReused) {
  TempFolder tmp;
  fs::path folder = tmp / "d";
  make_store_at(folder, 16);
  {
    auto g = Store::open(folder, first_migrations(16));
    ASSERT_TRUE(g.ok());
    exec(**g, "INSERT INTO ui_state VALUES ('marker', 'before')");
  }
  // Snapshot of the v16 file, to rebuild the same upgrade again and again.
  fs::path pristine = tmp / "v16.db";
  {
    auto g = Store::open(folder, first_migrations(16));
    ASSERT_TRUE(g.ok());
    auto guard = lock_store(**g);
    exec(*guard, "VACUUM INTO '" + pristine.string() + "'");
  }
  auto reset_to_v16 = [&] {
    for (const char* f : {"quorvantel.db", "quorvantel.db-wal", "quorvantel.db-shm"}) fs::remove(folder / f);
    fs::copy_file(pristine, folder / "quorvantel.db");
  };

  reset_to_v16();
  {
    auto s = open_store(folder);
    ASSERT_TRUE(s);
    EXPECT_EQ(scalar(*s, "SELECT count(*) FROM schema_history"), "18");
  }
  EXPECT_EQ(backups(folder), std::vector<std::string>{"quorvantel.db.v16.bak"});
  {
    // The copy is the store as it was: at V16, with its rows.
    auto copy = sql::Db::open((folder / "quorvantel.db.v16.bak").string());
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ(scalar(*copy, "SELECT max(version) FROM schema_history"), "16");
    EXPECT_EQ(scalar(*copy, "SELECT value FROM ui_state WHERE key = 'marker'"), "before");
    struct stat st {};
    ASSERT_EQ(::stat((folder / "quorvantel.db.v16.bak").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  for (int k = 2; k <= 10; ++k) {
    reset_to_v16();
    ASSERT_TRUE(open_store(folder));
    EXPECT_TRUE(fs::exists(folder / ("quorvantel.db.v16-" + std::to_string(k) + ".bak")));
  }
  EXPECT_EQ(backups(folder).size(), 10u);

  // All ten taken: the tenth is deleted and written afresh.
  write_file(folder / "quorvantel.db.v16-10.bak", "stale");
  reset_to_v16();
  ASSERT_TRUE(open_store(folder));
  EXPECT_EQ(backups(folder).size(), 10u);
  EXPECT_FALSE(fs::exists(folder / "quorvantel.db.v16-11.bak"));
  auto copy = sql::Db::open((folder / "quorvantel.db.v16-10.bak").string());
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(scalar(*copy, "SELECT max(version) FROM schema_history"), "16");
}

TEST(StoreBackup, AFileWithoutHistoryIsCopiedAsVersionZero) {
  TempFolder tmp;
  fs::path folder = tmp / "d";
  {
    fs::create_directories(folder);
    auto db = sql::Db::open((folder / "quorvantel.db").string());
    ASSERT_TRUE(db.ok());
    exec(*db, "CREATE TABLE other (x INTEGER)");
  }
  ASSERT_TRUE(open_store(folder));
  EXPECT_EQ(backups(folder), std::vector<std::string>{"quorvantel.db.v0.bak"});
}

TEST(StoreBackup, AnEmptyExistingFileIsCopiedAsVersionZeroAndMigrated) {
  TempFolder tmp;
  write_file(tmp / "d/quorvantel.db", "");
  auto s = open_store(tmp / "d");
  ASSERT_TRUE(s);
  EXPECT_EQ(scalar(*s, "SELECT count(*) FROM schema_history"), "18");
  EXPECT_EQ(backups(tmp / "d"), std::vector<std::string>{"quorvantel.db.v0.bak"});
}

// The copy before migrating, on a disk with room for the store but not for
// its copy (a tmpfs over the folder, in a child's own mount namespace): the
// open fails with the system's reason, and no half copy is left under a
// backup's name to be trusted later. The child answers by its exit code.
TEST(StoreBackup, ACopyThatDoesNotFitFailsTheOpenAndLeavesNoHalfCopy) {
  TempFolder tmp;
  fs::path folder = tmp / "d";
  make_store_at(folder, 16);
  {
    auto g = Store::open(folder, first_migrations(16));
    ASSERT_TRUE(g.ok());
    // Values that do not compress away, enough to fill most of the disk.
    exec(**g,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
         "INSERT INTO ui_state SELECT 'k' || i, hex(randomblob(4000)) FROM n");
  }
  fs::path small = tmp / "small";
  fs::create_directories(small);
  // Room for the store and half as much again, in whole pages.
  const auto room = (fs::file_size(folder / "quorvantel.db") * 3 / 2 + 4095) / 4096 * 4096;
  const std::string size = "size=" + std::to_string(room);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", small.c_str(), "tmpfs", 0, size.c_str()) != 0)
      ::_exit(20);
    std::error_code ec;
    fs::copy_file(folder / "quorvantel.db", small / "quorvantel.db", ec);
    if (ec) ::_exit(21);
    auto s = Store::open(small);
    if (s) ::_exit(11);
    if (error_message(s.error()) != "database or disk is full") ::_exit(13);
    for (const auto& e : fs::directory_iterator(small))
      if (e.path().filename().string().ends_with(".bak")) ::_exit(12);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 20) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A start that dies while it takes the copy (here by the file size limit's
// signal, as a kill would end it at any write) leaves no half copy under a
// backup's name: the next start takes the copy again, and every file named
// as a backup is a whole database by Debian's sqlite3.
TEST(StoreBackup, AStartKilledDuringTheCopyLeavesNoHalfCopyUnderABackupsName) {
  TempFolder tmp;
  fs::path folder = tmp / "d";
  make_store_at(folder, 16);
  {
    auto g = Store::open(folder, first_migrations(16));
    ASSERT_TRUE(g.ok());
    exec(**g,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
         "INSERT INTO ui_state SELECT 'k' || i, hex(randomblob(4000)) FROM n");
    exec(**g, "PRAGMA wal_checkpoint(TRUNCATE)");
  }
  const auto whole = fs::file_size(folder / "quorvantel.db");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    // The store's own files are written below this; the copy passes it.
    rlimit lim{whole / 2, whole / 2};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(20);
    (void)Store::open(folder);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  // Debian's sqlite3 reads the file whole, with the sixteen migrations of
  // the store it copied (an empty file would read as an empty database).
  auto read_by_sqlite3 = [](const fs::path& file) {
    const std::string cmd =
        "sqlite3 '" + file.string() + "' 'PRAGMA integrity_check; SELECT count(*) FROM schema_history' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string said;
    char line[256];
    while (p && std::fgets(line, sizeof line, p)) said += line;
    if (p) ::pclose(p);
    return said;
  };
  for (const auto& name : backups(folder)) EXPECT_EQ(read_by_sqlite3(folder / name), "ok\n16\n") << name;

  auto again = Store::open(folder);
  ASSERT_TRUE(again.ok()) << error_message(again.error());
  EXPECT_EQ(backups(folder), std::vector<std::string>{"quorvantel.db.v16.bak"});
  for (const auto& name : backups(folder)) EXPECT_EQ(read_by_sqlite3(folder / name), "ok\n16\n") << name;
  for (const auto& e : fs::directory_iterator(folder))
    EXPECT_FALSE(e.path().filename().string().ends_with(".new")) << e.path();
}

TEST(StoreMigrations, RefusalsComeAfterTheCopyWithTheRunnersSentences) {
  struct Case {
    const char* what;
    const char* sql;
    const char* message;
    const char* backup;
  } cases[] = {
      {"a migration this build lacks",
       "INSERT INTO schema_history VALUES (99, 'from_the_future', '2030-01-01T00:00:00Z', '1')",
       "migration V99__from_the_future is missing from the filesystem", "quorvantel.db.v99.bak"},
      {"an edited migration text", "UPDATE schema_history SET checksum = '12345' WHERE version = 4",
       "applied migration V4__tunnels is different than filesystem one V4__tunnels", nullptr},
      {"a renamed migration", "UPDATE schema_history SET name = 'tunnelz' WHERE version = 4",
       "applied migration V4__tunnelz is different than filesystem one V4__tunnels", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder tmp;
    fs::path folder = tmp / "d";
    {
      auto s = open_store(folder);
      ASSERT_TRUE(s);
      exec(*s, c.sql);
    }
    auto again = Store::open(folder);
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(is_internal(again.error()));
    EXPECT_EQ(error_message(again.error()), c.message);
    // Eighteen rows with a changed one: no copy is due by count; the
    // nineteen of a newer build: the copy is taken first.
    if (c.backup) {
      EXPECT_EQ(backups(folder), std::vector<std::string>{c.backup});
    } else {
      EXPECT_TRUE(backups(folder).empty());
    }
  }
}

TEST(StoreMigrations, AnEditedTextAtAnOlderStoreIsRefusedAfterTheCopy) {
  TempFolder tmp;
  fs::path folder = tmp / "d";
  make_store_at(folder, 16);
  auto edited = store_migrations();
  edited[4].sql += "\n-- a comment is an edit too\n";
  auto s = Store::open(folder, edited);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(error_message(s.error()),
            "applied migration V5__history_fts_trigram is different than filesystem one "
            "V5__history_fts_trigram");
  EXPECT_EQ(backups(folder), std::vector<std::string>{"quorvantel.db.v16.bak"});
}

TEST(StoreMigrations, AFailingGroupRollsBackWhole) {
  TempFolder tmp;
  fs::path folder = tmp / "d";
  make_store_at(folder, 14);
  auto broken = store_migrations();
  broken[15].sql = "ALTER TABLE brokers ADD COLUMN tls TEXT NOT NULL DEFAULT 'off';\nTHIS IS NOT SQL;";
  auto s = Store::open(folder, broken);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(error_message(s.error()).rfind("`error applying migrations`, `", 0), 0u) << error_message(s.error());
  auto db = sql::Db::open((folder / "quorvantel.db").string());
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(scalar(*db, "SELECT max(version) FROM schema_history"), "14");
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM pragma_table_info('connections') WHERE name = 'tls'"), "0");
}

TEST(StoreMigrations, EachOlderVersionUpgradesToTheLatest) {
  for (int n = 1; n <= 16; ++n) {
    SCOPED_TRACE(n);
    TempFolder tmp;
    make_store_at(tmp / "d", n);
    auto s = open_store(tmp / "d");
    ASSERT_TRUE(s);
    EXPECT_EQ(scalar(*s, "SELECT count(*) FROM schema_history"), "18");
    EXPECT_EQ(backups(tmp / "d"), std::vector<std::string>{"quorvantel.db.v" + std::to_string(n) + ".bak"});
  }
}

TEST(StoreMigrations, V17WithoutAnEmptyIdProjectChangesNothing) {
  TempFolder tmp;
  fs::path folder = tmp / "d";
  make_store_at(folder, 16);
  {
    auto s = Store::open(folder, first_migrations(16));
    ASSERT_TRUE(s.ok());
    exec(**s,
         "INSERT INTO connections (id, name, kind, host, port, dbname, username, production, project_id) "
         "VALUES ('c1', 'one', 'postgres', 'h', 5432, 'db', 'u', 0, 'default')");
    exec(**s, "INSERT INTO ui_state VALUES ('open_project', ''), ('layout:', 'L')");
  }
  auto s = open_store(folder);
  ASSERT_TRUE(s);
  EXPECT_EQ(scalar(*s, "SELECT project_id FROM connections"), "default");
  EXPECT_EQ(scalar(*s, "SELECT value FROM ui_state WHERE key = 'open_project'"), "");
  EXPECT_EQ(scalar(*s, "SELECT value FROM ui_state WHERE key = 'layout:'"), "L");
  EXPECT_EQ(scalar(*s, "SELECT count(*) FROM projects"), "1");
}

TEST(StoreMigrations, V17GivesTheEmptyIdProjectOneFreshUuidEverywhere) {
  TempFolder tmp;
  fs::path folder = tmp / "d";
  make_store_at(folder, 16);
  {
    auto s = Store::open(folder, first_migrations(16));
    ASSERT_TRUE(s.ok());
    exec(**s, "INSERT INTO projects VALUES ('', 'Mine')");
    exec(**s,
         "INSERT INTO connections (id, name, kind, host, port, dbname, username, production, project_id) "
         "VALUES ('c1', 'one', 'postgres', 'h', 5432, 'db', 'u', 0, ''), "
         "('c2', 'two', 'postgres', 'h', 5432, 'db', 'u', 0, 'default')");
    exec(**s,
         "INSERT INTO brokers (id, name, kind, virtual_host, username, production, project_id) "
         "VALUES ('b1', 'k', 'kafka', '', '', 0, '')");
    exec(**s,
         "INSERT INTO history (id, started_at, project_id, connection_id, statement, outcome, elapsed_ms) "
         "VALUES ('h1', 1, '', 'c1', 'select 1', 'executed', 1), ('h2', 2, '', 'c1', 'select 2', 'executed', 1)");
    exec(**s,
         "INSERT INTO ui_state VALUES ('open_project', ''), ('layout:', 'L'), ('script:', 'S'), "
         "('bookmarks:', '[]'), ('tree.open::c1', '[\"a\"]'), ('layout:default', 'D')");
  }
  auto s = open_store(folder);
  ASSERT_TRUE(s);
  std::string id = scalar(*s, "SELECT id FROM projects WHERE name = 'Mine'");
  std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(id, uuid)) << id;
  EXPECT_EQ(scalar(*s, "SELECT count(*) FROM projects WHERE id = ''"), "0");
  EXPECT_EQ(scalar(*s, "SELECT project_id FROM connections WHERE id = 'c1'"), id);
  EXPECT_EQ(scalar(*s, "SELECT project_id FROM connections WHERE id = 'c2'"), "default");
  EXPECT_EQ(scalar(*s, "SELECT project_id FROM brokers WHERE id = 'b1'"), id);
  EXPECT_EQ(scalar(*s, "SELECT count(DISTINCT project_id) || project_id FROM history"), "1" + id);
  EXPECT_EQ(scalar(*s, "SELECT value FROM ui_state WHERE key = 'open_project'"), id);
  EXPECT_EQ(scalar(*s, "SELECT value FROM ui_state WHERE key = 'layout:" + id + "'"), "L");
  EXPECT_EQ(scalar(*s, "SELECT value FROM ui_state WHERE key = 'script:" + id + "'"), "S");
  EXPECT_EQ(scalar(*s, "SELECT value FROM ui_state WHERE key = 'bookmarks:" + id + "'"), "[]");
  EXPECT_EQ(scalar(*s, "SELECT value FROM ui_state WHERE key = 'tree.open:" + id + ":c1'"), "[\"a\"]");
  EXPECT_EQ(scalar(*s, "SELECT value FROM ui_state WHERE key = 'layout:default'"), "D");
  EXPECT_EQ(
      scalar(*s, "SELECT count(*) FROM ui_state WHERE key IN ('layout:', 'script:', 'bookmarks:', 'tree.open::c1')"),
      "0");
  EXPECT_EQ(scalar(*s, "SELECT count(*) FROM temp.sqlite_master WHERE name = 'minted'"), "0");
}

TEST(StoreSchema, DeletingABrokerRemovesItsEndpointsButAProjectTakesNothing) {
  TempFolder tmp;
  auto s = open_store(tmp / "d");
  ASSERT_TRUE(s);
  exec(*s,
       "INSERT INTO brokers (id, name, kind, virtual_host, username, production, project_id) "
       "VALUES ('b1', 'k', 'kafka', '', '', 0, 'default')");
  exec(*s, "INSERT INTO broker_endpoints VALUES ('b1', 0, 'h1', 9092), ('b1', 1, 'h2', 9092)");
  exec(*s,
       "INSERT INTO connections (id, name, kind, host, port, dbname, username, production) "
       "VALUES ('c1', 'one', 'postgres', 'h', 5432, 'db', 'u', 0)");
  EXPECT_EQ(scalar(*s, "SELECT count(*) FROM broker_endpoints"), "2");
  exec(*s, "DELETE FROM brokers WHERE id = 'b1'");
  EXPECT_EQ(scalar(*s, "SELECT count(*) FROM broker_endpoints"), "0");
  exec(*s, "DELETE FROM projects WHERE id = 'default'");
  EXPECT_EQ(scalar(*s, "SELECT count(*) FROM connections"), "1");
}

TEST(StoreSchema, TablesAreStrict) {
  TempFolder tmp;
  auto s = open_store(tmp / "d");
  ASSERT_TRUE(s);
  auto g = lock_store(*s);
  auto r = g->exec(
      "INSERT INTO connections (id, name, kind, host, port, dbname, username, production) "
      "VALUES ('c1', 'one', 'postgres', 'h', 'not a number', 'db', 'u', 0)");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("cannot store TEXT value in INTEGER column"), std::string::npos) << r.error();
}

// ---- the lock --------------------------------------------------------------

template <class T>
T run_sync(rt::Runtime& runtime, boost::asio::awaitable<T> aw) {
  std::promise<T> done;
  auto f = done.get_future();
  boost::asio::co_spawn(
      runtime.executor(),
      [](boost::asio::awaitable<T> a, std::promise<T>& p) -> boost::asio::awaitable<void> {
        p.set_value(co_await std::move(a));
      }(std::move(aw), done),
      boost::asio::detached);
  return f.get();
}

TEST(StoreLock, AFaultInsideATransactionIsTakenBackOnceAndRolledBack) {
  TempFolder tmp;
  LogRecorder log;
  auto store = open_store(tmp / "d");
  ASSERT_TRUE(store);
  rt::Runtime runtime({1, 2});
  runtime.start();
  auto quiet = rt::set_fault_hook([](const rt::FaultInfo&) {});

  auto failed = run_sync(runtime, on_store(runtime, store, [](Store& s) -> StoreResult<int> {
                           auto g = lock_store(s);
                           (void)g->exec("BEGIN");
                           (void)g->exec("INSERT INTO ui_state VALUES ('half', 'done')");
                           throw std::runtime_error("boom");
                         }));
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(is_internal(failed.error()));
  EXPECT_EQ(error_message(failed.error()), "a background task panicked");
  EXPECT_TRUE(log.events().empty());

  auto next = run_sync(runtime, on_store(runtime, store, [](Store& s) -> StoreResult<std::string> {
                         auto g = lock_store(s);
                         return std::string(g->autocommit() ? "no transaction" : "open") + "/" +
                                scalar(*g, "SELECT count(*) FROM ui_state WHERE key = 'half'");
                       }));
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(*next, "no transaction/0");
  auto events = log.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, LogLevel::Warn);
  EXPECT_EQ(events[0].target, "quorvantel_store");
  EXPECT_EQ(events[0].message, "a panic held the local store; it was taken back and answers again");

  auto later = run_sync(runtime, on_store(runtime, store, [](Store& s) -> StoreResult<int> {
                          auto g = lock_store(s);
                          return 1;
                        }));
  EXPECT_TRUE(later.ok());
  EXPECT_EQ(log.events().size(), 1u);
  rt::set_fault_hook(quiet);
  runtime.stop();
}

TEST(StoreLock, AFaultWithNoTransactionIsLoggedAndTheStoreAnswers) {
  TempFolder tmp;
  LogRecorder log;
  auto store = open_store(tmp / "d");
  ASSERT_TRUE(store);
  try {
    auto g = lock_store(*store);
    exec(*g, "INSERT INTO ui_state VALUES ('kept', 'yes')");
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(scalar(*store, "SELECT value FROM ui_state WHERE key = 'kept'"), "yes");
  EXPECT_EQ(log.messages(), std::vector<std::string>{lock_recovered_text});
}

}  // namespace
}  // namespace qv::store
