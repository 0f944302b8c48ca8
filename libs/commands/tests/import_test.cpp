// Importing another tool's connection list: what is saved, what is skipped,
// when the windows are told, and that no password of the file is kept.
#include <fstream>
#include <sstream>

#include "qv/commands/files.h"
#include "qv/commands/import.h"
#include "theme_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::testing;

namespace {

struct ImportCommand : ThemeTest {
  void SetUp() override {
    ThemeTest::SetUp();
    register_import(d, ImportServices{runtime, store, chosen, sink});
  }

  // Writes a file into the test folder, chosen as if in the open dialog.
  std::string chosen_file(const std::string& name, const std::string& content) {
    auto path = (folder / name).string();
    std::filesystem::create_directories((folder / name).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    remember_chosen_file(chosen, path);
    return path;
  }

  std::string import_args(const std::string& path, const std::string& source, const std::string& project = "p1") {
    return R"({"path":")" + path + R"(","source":")" + source + R"(","projectId":")" + project + R"("})";
  }

  // Every byte the program keeps under its folder: the store's files and
  // anything it logged there.
  std::string everything_kept() {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      if (entry.path().filename().string().find("list") != std::string::npos) continue;  // the imported files
      if (entry.path().filename() == "sshConfigs.xml") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }
};

const std::string kTablePlus =
    R"([{"ConnectionName":"Orders","Driver":"PostgreSQL","ServerAddress":"db.internal","DatabaseName":"orders",)"
    R"("DatabaseUser":"app","DatabasePassword":"pw-Zq81-secret"},)"
    R"({"ConnectionName":"Legacy","Driver":"BigQuery","ServerAddress":"old.internal","DatabaseName":"shop",)"
    R"("DatabaseUser":"app","DatabasePassword":"pw-Zq81-secret"}])";

}  // namespace

TEST_F(ImportCommand, TablePlusSavesThePostgresEntryOnItsDefaultPort) {
  auto path = chosen_file("tp-list.json", kTablePlus);
  auto answer = ok("import_connections", import_args(path, "tablePlus"));
  EXPECT_EQ(
      answer,
      R"({"connections":[{"name":"Orders","kind":"postgres","host":"db.internal","port":5432,"database":"orders",)"
      R"("username":"app","tunnel":null}],"skipped":[{"name":"Legacy","reason":"unknownDriver","detail":"bigquery"}]})");
  auto saved = *parse_json(ok("list_connections", "{}"));
  ASSERT_EQ(saved.as_array().size(), 1u);
  const Json& row = saved.as_array()[0];
  EXPECT_EQ(row.find("projectId")->as_string(), "p1");
  EXPECT_EQ(row.find("port")->as_uint(), 5432u);
  EXPECT_TRUE(row.find("production")->as_bool());
  EXPECT_EQ(row.find("access")->as_string(), "readWrite");
  EXPECT_EQ(row.find("id")->as_string().size(), 36u);
  auto events = sink.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"connections-changed", "null"}));
  // The password reaches no answer, no row and nothing the program keeps,
  // and the vault is not touched.
  EXPECT_EQ(answer.find("pw-Zq81"), std::string::npos);
  EXPECT_EQ(write_json(saved).find("pw-Zq81"), std::string::npos);
  EXPECT_EQ(everything_kept().find("pw-Zq81"), std::string::npos);
  EXPECT_TRUE(memory->log.empty());

  // The same file again saves the connection again, under a new identifier.
  ok("import_connections", import_args(path, "tablePlus"));
  auto twice = *parse_json(ok("list_connections", "{}"));
  ASSERT_EQ(twice.as_array().size(), 2u);
  EXPECT_NE(twice.as_array()[0].find("id")->as_string(), twice.as_array()[1].find("id")->as_string());
}

// A password can also stand inside an address the file gives as the host or
// the database: it is masked there, as everywhere a connection's address is
// shown, and so reaches neither the answer nor the store.
TEST_F(ImportCommand, APasswordInsideAnAddressIsMaskedBeforeAnythingIsKept) {
  const std::string list =
      R"([{"ConnectionName":"Docs","Driver":"MongoDB","ServerAddress":"mongodb://u:pw-Hk27-a@h",)"
      R"("DatabaseName":"app","DatabaseUser":"u"},)"
      R"({"ConnectionName":"Shop","Driver":"PostgreSQL","ServerAddress":"db","DatabaseName":"postgres://u:pw-Hk27-b@h/db",)"
      R"("DatabaseUser":"u"},)"
      R"({"ConnectionName":"Dsn","Driver":"ODBC","DatabaseName":"DSN=x;Uid=a;PWD=pw-Hk27-c"}])";
  auto path = chosen_file("tp-list.json", list);
  auto answer = ok("import_connections", import_args(path, "tablePlus"));
  auto saved = *parse_json(ok("list_connections", "{}"));
  EXPECT_EQ(answer.find("pw-Hk27"), std::string::npos) << answer;
  EXPECT_EQ(write_json(saved).find("pw-Hk27"), std::string::npos) << write_json(saved);
  EXPECT_EQ(everything_kept().find("pw-Hk27"), std::string::npos);
  std::map<std::string, std::pair<std::string, std::string>> seen;
  for (const auto& row : saved.as_array())
    seen[row.find("name")->as_string()] = {row.find("host")->as_string(), row.find("database")->as_string()};
  EXPECT_EQ(seen, (std::map<std::string, std::pair<std::string, std::string>>{{"Docs", {"mongodb://u:***@h", "app"}},
                                                                              {"Shop", {"db", "postgres://u:***@h/db"}},
                                                                              {"Dsn", {"", "DSN=x;Uid=a;PWD=***"}}}));
}

TEST_F(ImportCommand, DataGripTakesItsJumpHostsFromTheFileBeside) {
  auto list = chosen_file(
      "dg/dg-list.xml",
      R"(<?xml version="1.0" encoding="UTF-8"?><project version="4"><component name="DataSourceManagerImpl">)"
      R"(<data-source source="LOCAL" name="Through bastion"><jdbc-url>jdbc:postgresql://db:5433/app</jdbc-url>)"
      R"(<user-name>app</user-name><ssh-properties><enabled>TRUE</enabled><ssh-config-id>b1</ssh-config-id>)"
      R"(</ssh-properties></data-source>)"
      R"(<data-source source="LOCAL" name="Keyed"><jdbc-url>jdbc:postgresql://db/app</jdbc-url>)"
      R"(<user-name>app</user-name><ssh-properties><enabled>true</enabled><ssh-config-id>k1</ssh-config-id>)"
      R"(</ssh-properties></data-source></component></project>)");
  std::ofstream((folder / "dg" / "sshConfigs.xml").string())
      << R"(<application><component name="SshConfigs"><configs>)"
         R"(<sshConfig id="b1" host="bastion" port="" username="ops" authType="PASSWORD" password="jump-pw-77" />)"
         R"(<sshConfig id="k1" host="bastion" port="22" username="ops" authType="key_pair" keyPath="/k" />)"
         R"(</configs></component></application>)";
  auto answer = ok("import_connections", import_args(list, "dataGrip"));
  EXPECT_EQ(answer,
            R"({"connections":[{"name":"Through bastion","kind":"postgres","host":"db","port":5433,"database":"app",)"
            R"("username":"app","tunnel":{"host":"bastion","port":22,"username":"ops","auth":{"method":"password"}}}],)"
            R"("skipped":[{"name":"Keyed","reason":"tunnelUnresolved","detail":null}]})");
  EXPECT_EQ(everything_kept().find("jump-pw-77"), std::string::npos);

  // A folder in the jump-host file's place is no jump-host file at all.
  auto other =
      chosen_file("dg2/dg-list.xml", R"(<project><data-source name="x"><jdbc-url>jdbc:postgresql://db/app</jdbc-url>)"
                                     R"(<user-name>u</user-name><ssh-properties><enabled>true</enabled>)"
                                     R"(<ssh-config-id>b1</ssh-config-id></ssh-properties></data-source></project>)");
  std::filesystem::create_directories(folder / "dg2" / "sshConfigs.xml");
  EXPECT_EQ(ok("import_connections", import_args(other, "dataGrip")),
            R"({"connections":[],"skipped":[{"name":"x","reason":"tunnelUnresolved","detail":null}]})");
}

// A DataGrip list in a project's ".idea" folder names the project's files
// under $PROJECT_DIR$: they are read against that project. The same list
// anywhere else names no project, and its file entries are refused.
TEST_F(ImportCommand, DataGripFilesUnderTheProjectFolderAreReadAgainstIt) {
  const std::string body =
      R"(<project><data-source name="local"><jdbc-url>jdbc:sqlite:$PROJECT_DIR$/data/app.db</jdbc-url>)"
      R"(</data-source><data-source name="maria"><jdbc-url>jdbc:mariadb://db:3307/shop</jdbc-url>)"
      R"(<user-name>app</user-name></data-source></project>)";
  auto in_project = chosen_file("shop/.idea/dataSources-list.xml", body);
  EXPECT_EQ(ok("import_connections", import_args(in_project, "dataGrip")),
            R"({"connections":[{"name":"local","kind":"sqlite","host":"","port":0,"database":")" +
                (folder / "shop").string() +
                R"(/data/app.db","username":"","tunnel":null},{"name":"maria","kind":"mysql","host":"db","port":3307,)"
                R"("database":"shop","username":"app","tunnel":null}],"skipped":[]})");
  auto elsewhere = chosen_file("loose/dataSources-list.xml", body);
  EXPECT_EQ(ok("import_connections", import_args(elsewhere, "dataGrip")),
            R"({"connections":[{"name":"maria","kind":"mysql","host":"db","port":3307,"database":"shop",)"
            R"("username":"app","tunnel":null}],"skipped":[{"name":"local","reason":"macroUnresolved",)"
            R"("detail":"$PROJECT_DIR$"}]})");
}

TEST_F(ImportCommand, AnImportThatSavesNothingTellsNoWindow) {
  auto path = chosen_file("tp-list.json", R"([{"ConnectionName":"Legacy","Driver":"BigQuery","DatabaseName":"shop"}])");
  EXPECT_EQ(ok("import_connections", import_args(path, "tablePlus")),
            R"({"connections":[],"skipped":[{"name":"Legacy","reason":"unknownDriver","detail":"bigquery"}]})");
  EXPECT_TRUE(sink.take().empty());
  EXPECT_EQ(ok("list_connections", "{}"), "[]");
}

TEST_F(ImportCommand, RefusesPathsAndFilesItShouldNotRead) {
  // Not chosen in the program's dialog: refused before the file is opened.
  auto unchosen = (folder / "tp-list-unchosen.json").string();
  std::ofstream(unchosen) << kTablePlus;
  EXPECT_EQ(error("import_connections", import_args(unchosen, "tablePlus")),
            app_error("Refused",
                      "this application reads and writes only files chosen in its own dialog, and that one was not"));
  // A jump-host file past the limit fails the whole import, nothing saved.
  auto list =
      chosen_file("big/dg-list.xml", R"(<project><data-source name="x"><jdbc-url>jdbc:postgresql://db/app</jdbc-url>)"
                                     R"(<user-name>u</user-name></data-source></project>)");
  std::ofstream((folder / "big" / "sshConfigs.xml").string()) << std::string(IMPORT_BYTES + 1, ' ');
  EXPECT_EQ(error("import_connections", import_args(list, "dataGrip")),
            app_error("Refused", "that file is far larger than a connection list, so it was not read at all"));
  // A list in the other format fails on its format.
  auto tp = chosen_file("tp-list.json", kTablePlus);
  EXPECT_EQ(error("import_connections", import_args(tp, "dataGrip")),
            app_error("Internal", "this file holds no connections, or its format is not the one this build reads"));
  EXPECT_EQ(call("import_connections", import_args(tp, "dbeaver")).kind, Answer::Kind::Refusal);
  EXPECT_EQ(ok("list_connections", "{}"), "[]");
  EXPECT_TRUE(sink.take().empty());
}
