// dump_objects against the test MariaDB server when the server ends the
// dump's connection part way: the dump fails, and no file is left looking
// like a whole dump (an older file at the target stays as it was).
#include <cstdlib>
#include <fstream>

#include <qv/testing/script_server.h>

#include "dump_fixture.h"
#include "mysql_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class MariaDump : public DumpFixture<MysqlStatementCommands<>> {};

// The first table is in the file when its connection is killed, from the
// count the dump sends once that table is whole; the second is never read.
TEST_F(MariaDump, AConnectionKilledAfterTheFirstTableLeavesNoFile) {
  const std::string db = "dump_cut_db";
  ASSERT_EQ(mytest::as_root("drop database if exists " + db + "; create database " + db + "; create table " + db +
                            ".a_first (n int); insert into " + db + ".a_first values (1), (2); create table " + db +
                            ".b_second (n int); insert into " + db + ".b_second values (3); grant all on " + db +
                            ".* to '" + my("MYT_USER") + "'@'127.0.0.1'"),
            0);
  for (bool older : {false, true}) {
    std::string s = open_mysql();
    ASSERT_FALSE(s.empty());
    auto backend = first_cell(s, "select connection_id()");
    ASSERT_TRUE(backend);
    auto target = chosen_dump_target(older ? "over.sql" : "cut.sql");
    if (older) std::ofstream(target) << "an older file";
    int killed = -1;
    auto run = start_dump(s, begin(s), ObjectPath{{db}}, target, [&](const DumpProgress& p) {
      if (p.tables == 1 && killed == -1) killed = mytest::as_root("kill connection " + *backend);
    });
    ASSERT_EQ(run.answer.wait_for(kHangGuard), std::future_status::ready);
    auto a = run.answer.get();
    EXPECT_EQ(killed, 0);
    EXPECT_NE(a.kind, shell::CallAnswer::Kind::Ok) << write_json(a.value);
    EXPECT_NE(message_of(a).find("Input/output error: "), std::string::npos) << write_json(a.value);
    if (older) EXPECT_EQ(file_text(target), "an older file");
    else EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(part_file_left(target));
    EXPECT_TRUE(sessions->request_ids().empty());
  }
  EXPECT_EQ(mytest::as_root("drop database " + db), 0);
}

// A server of this test's own, shut down (its process ended as an
// administrator stops the service) once the first table is in the file.
TEST_F(MariaDump, AServerShutDownAfterTheFirstTableLeavesNoFile) {
  qvtest::ScriptServer own;
  own.script = mytest::script();
  ASSERT_TRUE(own.make_dir("qv-mydump"));
  bool stopped = false;
  // Stops the server on every way out, an assertion's too.
  struct Stopper {
    qvtest::ScriptServer& server;
    bool& stopped;
    ~Stopper() {
      if (!stopped) server.stop(true);
    }
  } stopper{own, stopped};
  ASSERT_TRUE(own.start(
      "", {"MYT_HOST", "MYT_PORT", "MYT_DATABASE", "MYT_USER", "MYT_PASSWORD", "MYT_SOCKET", "MYT_ROOT_PASSWORD"}));
  const std::string db = own.fact("MYT_DATABASE");
  const std::string fill = "mariadb --no-defaults --protocol=socket -S " + own.fact("MYT_SOCKET") + " -u root -p" +
                           own.fact("MYT_ROOT_PASSWORD") + " " + db +
                           " -e \"create table a_first (n int); insert into a_first values (1); create table b_second "
                           "(n int); insert into b_second values (2)\" >/dev/null 2>&1";
  ASSERT_EQ(std::system(fill.c_str()), 0);
  Json saved = ok("save_connection",
                  R"({"draft":{"name":"own","production":false,"colour":"","access":"readWrite",)"
                  R"("shareOneConnection":false,"projectId":"default","noHistory":false,"kind":"mysql","host":")" +
                      own.fact("MYT_HOST") + R"(","port":)" + own.fact("MYT_PORT") + R"(,"database":")" + db +
                      R"(","username":")" + own.fact("MYT_USER") +
                      R"(","tls":{"mode":"off"}},"secrets":{"password":")" + own.fact("MYT_PASSWORD") + "\"}}");
  ASSERT_TRUE(saved.find("id"));
  std::string s = open_session(saved.find("id")->as_string());
  ASSERT_FALSE(s.empty());
  auto target = chosen_dump_target("down.sql");
  std::ofstream(target) << "an older file";
  auto run = start_dump(s, begin(s), ObjectPath{{db}}, target, [&](const DumpProgress& p) {
    if (p.tables == 1 && !stopped) {
      own.stop(true);
      stopped = true;
    }
  });
  ASSERT_EQ(run.answer.wait_for(kHangGuard), std::future_status::ready);
  auto a = run.answer.get();
  EXPECT_TRUE(stopped);
  EXPECT_NE(a.kind, shell::CallAnswer::Kind::Ok) << write_json(a.value);
  EXPECT_NE(message_of(a).find("Input/output error: "), std::string::npos) << write_json(a.value);
  EXPECT_EQ(file_text(target), "an older file");
  EXPECT_FALSE(part_file_left(target));
  EXPECT_TRUE(sessions->request_ids().empty());
}

}  // namespace
