// export_result against SQLite files: the document formats and an INSERT
// script with SQLite's own quoting, byte for byte.
#include "export_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class SqliteExport : public ExportFixture<StatementCommands> {
 protected:
  std::string open_sqlite_file() {
    std::string path = (folder / "export.sqlite").string();
    chosen->remember(path);
    ok("create_database", R"({"path":")" + path + "\"}");
    std::string id = save(R"("kind":"sqlite","host":"","port":0,"database":")" + path + R"(","username":"")");
    EXPECT_FALSE(id.empty());
    return open_session(id);
  }
  // A second, read-only connection to the same file.
  std::string open_read_only(const std::string& path) {
    Json saved = ok("save_connection",
                    R"({"draft":{"name":"ro","production":false,"colour":"","access":"readOnly",)"
                    R"("shareOneConnection":false,"projectId":"default","noHistory":false,"kind":"sqlite","host":"",)"
                    R"("port":0,"database":")" +
                        path + R"(","username":""},"secrets":{}})");
    const Json* id = saved.find("id");
    EXPECT_TRUE(id && id->is_string());
    return id && id->is_string() ? open_session(id->as_string()) : std::string();
  }
};

TEST_F(SqliteExport, DocumentsAndAnInsertScript) {
  std::string s = open_sqlite_file();
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(run_to_end(s, "create table people(id integer, name text)"));
  ASSERT_TRUE(run_to_end(s, "insert into people values (1, 'a\\b''c'), (2, null), (3, '<x>')"));
  // Rows in the order they went in; an ordered statement names no single table to SQLite's driver.
  const std::string sql = "select id, name from people";

  struct Case {
    std::string format;
    std::string file;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Each value is written as its storage class: the integers bare.
      {"insertScript", "people.sql",
       "insert into \"people\" (\"id\", \"name\") values\n  (1, 'a\\b''c'),\n  (2, null),\n"
       "  (3, '<x>');\n"},
      // Markup in a value is shown, not rendered.
      {"markdown", "people.md", "| id | name |\n| --- | --- |\n| 1 | a\\\\b'c |\n| 2 | _null_ |\n| 3 | &lt;x&gt; |\n"},
      {"xml", "people.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rows>\n<row><id>1</id><name>a\\b&apos;c</name></row>\n"
       "<row><id>2</id></row>\n<row><id>3</id><name>&lt;x&gt;</name></row>\n</rows>\n"},
  };
  for (const auto& c : cases) {
    auto target = chosen_target(c.file);
    auto report = report_of(export_to(s, sql, target, export_options_json(c.format)));
    ASSERT_TRUE(report) << c.format;
    EXPECT_EQ(report->rows, 3u);
    EXPECT_EQ(file_text(target), c.expected) << c.format;
    EXPECT_EQ(report->bytes, c.expected.size()) << c.format;
  }
  // The script reads back into the table it came from.
  ASSERT_TRUE(run_to_end(s, "delete from people"));
  ASSERT_TRUE(run_to_end(s, file_text(folder / "people.sql")));
  EXPECT_EQ(first_cell(s, "select group_concat(coalesce(name, 'NULL'), '|') from people"), "a\\b'c|NULL|<x>");
}

// `asked`, `target` and its options may each come as the array of their
// members in order, optional ones as null; an array of a wrong length stops
// the call before anything is written, in the reader's own words.
TEST_F(SqliteExport, CompositeArgumentsReadAsObjectsOrAsArrays) {
  std::string s = open_sqlite_file();
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(run_to_end(s, "create table people(id integer, name text)"));
  ASSERT_TRUE(run_to_end(s, "insert into people values (1, 'a'), (2, 'b'), (3, 'c')"));
  const std::string sql = "select id, name from people";
  const std::string options = R"({"format":"csv","delimiter":";","lineEnding":"crlf","bom":false,"header":true,)"
                              R"("escapeFormulas":false,"batchRows":100})";
  const std::string options_array = R"(["csv",";","crlf",false,true,false,100])";
  const std::string narrowed = "id;name\r\n3;c\r\n2;b\r\n";  // id > 1, by id descending
  auto target = [](const std::string& path, const std::string& opts) {
    return "[" + write_json(Json(path)) + "," + opts + "]";
  };
  auto asked = [&](const std::string& rest) { return "[" + write_json(Json(sql)) + rest + "]"; };
  const std::string asked_object = R"({"sql":")" + sql + R"(","filter":"id > 1","sort":"id desc"})";

  struct Case {
    const char* what;
    std::string asked;
    std::function<std::string(const std::string& path)> target;
    std::string outcome;  // the file written, or the refusal's text
    bool refused;
  };
  const std::vector<Case> cases = {
      {"all objects", asked_object,
       [&](const std::string& p) { return R"({"path":)" + write_json(Json(p)) + R"(,"options":)" + options + "}"; },
       narrowed, false},
      {"all arrays", asked(R"(,"id > 1","id desc")"), [&](const std::string& p) { return target(p, options_array); },
       narrowed, false},
      {"asked array with nulls", asked(",null,null"), [&](const std::string& p) { return target(p, options); },
       "id;name\r\n1;a\r\n2;b\r\n3;c\r\n", false},
      {"options' names as objects", asked_object,
       [&](const std::string& p) { return target(p, R"([{"csv":null},";",{"crlf":null},false,true,false,100])"); },
       narrowed, false},
      {"asked of one element", asked(""), [&](const std::string& p) { return target(p, options); },
       "invalid args `asked` for command `export_result`: invalid length 1, expected struct ExportRequest with 3 "
       "elements",
       true},
      {"asked of four elements", asked(",null,null,null"), [&](const std::string& p) { return target(p, options); },
       "invalid args `asked` for command `export_result`: invalid length 4, expected fewer elements in array", true},
      {"target of one element", asked_object, [&](const std::string& p) { return "[" + write_json(Json(p)) + "]"; },
       "invalid args `target` for command `export_result`: invalid length 1, expected struct ExportTarget with 2 "
       "elements",
       true},
      {"target of three elements", asked_object,
       [&](const std::string& p) { return "[" + write_json(Json(p)) + "," + options + ",null]"; },
       "invalid args `target` for command `export_result`: invalid length 3, expected fewer elements in array", true},
      {"options of six elements", asked_object,
       [&](const std::string& p) { return target(p, R"(["csv",";","crlf",false,true,false])"); },
       "invalid args `target` for command `export_result`: invalid length 6, expected struct ExportOptions with 7 "
       "elements",
       true},
      {"options of eight elements", asked_object,
       [&](const std::string& p) { return target(p, R"(["csv",";","crlf",false,true,false,100,100])"); },
       "invalid args `target` for command `export_result`: invalid length 8, expected fewer elements in array", true},
      {"options' format in capitals", asked_object,
       [&](const std::string& p) { return target(p, R"(["CSV",";","crlf",false,true,false,100])"); },
       "invalid args `target` for command `export_result`: unknown variant `CSV`, expected one of `csv`, `json`, "
       "`insertScript`, `markdown`, `html`, `xml`, `xlsx`",
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto path = chosen_target("people-" + std::to_string(++n) + ".csv");
    auto run = start_export_with(s, begin(s), *parse_json(c.asked), *parse_json(c.target(path.string())));
    ASSERT_EQ(run.answer.wait_for(kHangGuard), std::future_status::ready);
    const shell::CallAnswer a = run.answer.get();
    if (c.refused) {
      EXPECT_EQ(a.kind, shell::CallAnswer::Kind::Refusal) << write_json(a.value);
      EXPECT_EQ(a.refusal, c.outcome);
      EXPECT_FALSE(std::filesystem::exists(path));
      EXPECT_FALSE(part_file_left(path));
    } else {
      auto report = report_of(a);
      ASSERT_TRUE(report);
      EXPECT_EQ(file_text(path), c.outcome);
    }
  }
}

TEST_F(SqliteExport, AWritingStatementIsRefusedAndTheTableKept) {
  std::string s = open_sqlite_file();
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(run_to_end(s, "create table t(id integer)"));
  auto target = chosen_target("t.csv");
  auto a = export_to(s, "insert into t values (5) returning id", target, export_options_json("csv"));
  EXPECT_EQ(kind_of(a), "Refused");
  EXPECT_EQ(message_of(a), kExportChangesData);
  EXPECT_EQ(first_cell(s, "select count(*) from t"), "0");
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(part_file_left(target));
}

TEST_F(SqliteExport, AReadOnlySessionExportsReadsOnly) {
  std::string s = open_sqlite_file();
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(run_to_end(s, "create table t(id integer)"));
  ASSERT_TRUE(run_to_end(s, "insert into t values (1), (2)"));
  std::string ro = open_read_only((folder / "export.sqlite").string());
  ASSERT_FALSE(ro.empty());
  auto target = chosen_target("ro.csv");
  // The refusal comes once the part file stands: a part file a run that died
  // left beside the target goes with it.
  std::ofstream(target.string() + ".quorvantel-part", std::ios::binary) << "a dead run's rows";
  auto refused = export_to(ro, "update t set id = id + 1", target, export_options_json("csv"));
  EXPECT_EQ(message_of(refused), "this connection is marked read-only, and only statements that read are sent from it");
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(part_file_left(target));
  auto report = report_of(export_to(ro, "select id from t", target, export_options_json("csv", false), "id > 1"));
  ASSERT_TRUE(report);
  EXPECT_EQ(file_text(target), "2\n");
  EXPECT_EQ(first_cell(s, "select group_concat(id) from t"), "1,2");
}

}  // namespace
