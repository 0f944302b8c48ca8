// dump_objects on a HANA session over the fake HANA server: the plan's
// catalogue statements and the server's own definition answered as a
// server answers them, and the rows written one to an INSERT statement,
// since HANA refuses a values list of several rows when the file is run.
#include "dump_fixture.h"
#include "qv/driver-hana/hana.h"
#include "qv/driver-hana/testing/fake_peer.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

namespace hana_fake = qv::hana::testing;
using qv::hana::TypeCode;

hana_fake::FakeRows text_rows(std::vector<std::string> names, std::vector<std::vector<std::string>> rows) {
  hana_fake::FakeRows r;
  for (auto& n : names) r.columns.push_back({TypeCode::NVarChar, std::move(n)});
  r.count = rows.size();
  r.row = [rows](std::size_t i) {
    hana_fake::FakeRow row;
    for (const auto& cell : rows[i]) row.push_back(hana::Value(hana::Text{cell}));
    return row;
  };
  return r;
}

class HanaDump : public DumpFixture<StatementCommands> {
 protected:
  void SetUp() override {
    DumpFixture::SetUp();
    drivers->install(driver::hana::make_hana_driver(runtime));
  }
  std::string open_hana() {
    std::string id = save(R"("kind":"hana","host":"127.0.0.1","port":)" + std::to_string(peer.port()) +
                              R"(,"database":"HXE","username":"alice")",
                          R"({"password":"secret","keyPassphrase":null,"tunnelPassword":null})");
    EXPECT_FALSE(id.empty());
    return open_session(id);
  }
  // The catalogue of APP.PEOPLE (ID INTEGER, NAME NVARCHAR) as the plan
  // reads it, and its rows as the plan's select asks for them.
  void script_people(std::vector<std::vector<std::string>> rows) {
    peer.script(
        "select TABLE_NAME from SYS.TABLES where SCHEMA_NAME = 'APP' and TABLE_NAME = 'PEOPLE' order by "
        "TABLE_NAME",
        hana_fake::FakeReply{.result_sets = {text_rows({"TABLE_NAME"}, {{"PEOPLE"}})}});
    peer.script(
        "select COLUMN_NAME, DATA_TYPE_NAME from SYS.TABLE_COLUMNS where SCHEMA_NAME = 'APP' and TABLE_NAME = "
        "'PEOPLE' order by POSITION",
        hana_fake::FakeReply{
            .result_sets = {text_rows({"COLUMN_NAME", "DATA_TYPE_NAME"}, {{"ID", "INTEGER"}, {"NAME", "NVARCHAR"}})}});
    peer.script(
        "call SYS.GET_OBJECT_DEFINITION('APP', 'PEOPLE')",
        hana_fake::FakeReply{.result_sets = {text_rows(
                                 {"SCHEMA_NAME", "OBJECT_NAME", "OBJECT_TYPE", "ERROR", "OBJECT_CREATION_STATEMENT"},
                                 {{"APP", "PEOPLE", "TABLE", "",
                                   "CREATE COLUMN TABLE \"APP\".\"PEOPLE\" (\"ID\" INTEGER, \"NAME\" "
                                   "NVARCHAR(20));\n"}})}});
    for (auto& row : rows) row.push_back("tt");
    peer.script("select \"ID\", \"NAME\", 'tt' from \"APP\".\"PEOPLE\"",
                hana_fake::FakeReply{.result_sets = {text_rows({"ID", "NAME", "'TT'"}, std::move(rows))}});
  }

  hana_fake::FakePeer peer;  // logs in "alice" with the password "secret"
};

TEST_F(HanaDump, EveryRowIsAnInsertOfItsOwn) {
  std::string s = open_hana();
  ASSERT_FALSE(s.empty());
  script_people({{"1", "Ann"}, {"2", "O'Brien"}, {"3", "Zoë"}});
  auto target = chosen_dump_target("people.sql");
  auto run = dump_to(s, ObjectPath{{"APP", "PEOPLE"}}, target);
  auto report = dump_report_of(run.answer.get());
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (DumpReport{1, 3, std::filesystem::file_size(target), false}));
  EXPECT_EQ(file_text(target),
            "CREATE COLUMN TABLE \"APP\".\"PEOPLE\" (\"ID\" INTEGER, \"NAME\" NVARCHAR(20));\n"
            "\n"
            "insert into \"APP\".\"PEOPLE\" (\"ID\", \"NAME\") values\n"
            "  ('1', 'Ann');\n"
            "insert into \"APP\".\"PEOPLE\" (\"ID\", \"NAME\") values\n"
            "  ('2', 'O''Brien');\n"
            "insert into \"APP\".\"PEOPLE\" (\"ID\", \"NAME\") values\n"
            "  ('3', 'Zoë');\n"
            "\n");
}

}  // namespace
