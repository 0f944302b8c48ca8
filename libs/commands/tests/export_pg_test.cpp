// export_result against the test PostgreSQL cluster: the bytes of a file of
// every common kind of value, the grid's condition, the refusals and what a
// cancel leaves.
#include "export_fixture.h"
#include "pg_fixture.h"
#include "qv/commands/files.h"

#include <algorithm>
#include <cstdio>

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class PgExport : public ExportFixture<PostgresStatementCommands> {};

TEST_F(PgExport, EveryKindOfValueAsCsvAndTheSessionSettingsComeBack) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop table if exists export_kinds");
  run_sql(s,
          "create table export_kinds(i int, b bigint, n numeric, f float8, t text, ok bool, d date, ts timestamptz, "
          "raw bytea, doc jsonb)");
  run_sql(s,
          "insert into export_kinds values "
          "(1, 9007199254740993, 1.50, 0.1, 'a,b', true, '2024-01-02', '2024-01-02 03:04:05+00', '\\x00ff', "
          "'{\"k\": [1, 2]}'), "
          "(2, -1, 0, -2.5, 'say \"hi\"', false, '1999-12-31', null, '', '\"s\"'), "
          "(3, null, null, null, E'line\\nbreak', null, null, null, null, null), "
          "(4, 0, 0, 0, '', null, null, null, null, null)");
  // Settings of the person's own that an export must not write under, nor
  // leave changed.
  run_sql(s, "set timezone = 'UTC'");
  run_sql(s, "set datestyle = 'SQL, DMY'");
  run_sql(s, "set extra_float_digits = 0");

  auto target = chosen_target("kinds.csv");
  auto report = report_of(export_to(s, "select * from export_kinds order by i", target, export_options_json("csv")));
  ASSERT_TRUE(report);
  const std::string expected =
      "i,b,n,f,t,ok,d,ts,raw,doc\n"
      "1,9007199254740993,1.50,0.1,\"a,b\",t,2024-01-02,2024-01-02 03:04:05+00,\\x00ff,\"{\"\"k\"\": [1, 2]}\"\n"
      "2,-1,0,-2.5,\"say \"\"hi\"\"\",f,1999-12-31,,\\x,\"\"\"s\"\"\"\n"
      "3,,,,\"line\nbreak\",,,,,\n"
      "4,0,0,0,\"\",,,,,\n";
  EXPECT_EQ(file_text(target), expected);
  EXPECT_EQ(report->rows, 4u);
  EXPECT_EQ(report->bytes, expected.size());
  EXPECT_FALSE(report->cancelled);
  EXPECT_FALSE(part_file_left(target));
  EXPECT_EQ(show(s, "DateStyle"), "SQL, DMY");
  EXPECT_EQ(show(s, "extra_float_digits"), "0");
}

// What a shell command printed, and whether it exited 0.
struct ToolRun {
  bool ok = false;
  std::string out;
};
ToolRun run_tool(const std::string& command) {
  ToolRun r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  r.ok = ::pclose(p) == 0;
  return r;
}

TEST_F(PgExport, EveryKindOfValueInEveryFormat) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop table if exists export_all");
  run_sql(s,
          "create table export_all(i int, b bigint, n numeric, f float8, t text, ok bool, d date, ts timestamptz, "
          "raw bytea, doc jsonb)");
  run_sql(s,
          "insert into export_all values "
          "(1, 9007199254740993, 1.50, 0.1, 'a,b', true, '2024-01-02', '2024-01-02 03:04:05+00', '\\x00ff', "
          "'{\"k\": [1, 2]}'), "
          "(2, -1, -0.000001, 0.1::float8 + 0.2::float8, 'say \"hi\"', false, '1999-12-31', "
          "'2024-06-30 23:59:59.5+02', '', '\"s\"'), "
          "(3, null, null, null, E'line\\nbreak', null, null, null, null, null), "
          "(4, 0, 0, 1e300, '', null, null, null, null, 'null'), "
          "(5, 1, 1, -0.5, E'a\\x01b', null, null, null, null, null), "
          "(6, 2, 2, 'NaN', '_x0041_', null, null, null, null, null), "
          "(7, 3, 3, 'Infinity', '=1+2 <&> Grüße', null, null, null, null, '[]'), "
          "(8, null, null, null, null, null, null, null, null, null)");
  // Settings of the person's own that an export must write past; psql below
  // runs with the server's own.
  run_sql(s, "set datestyle = 'SQL, DMY'");
  run_sql(s, "set extra_float_digits = 0");
  const std::string sql = "select * from export_all order by i";

  // CSV with no byte-order mark, LF, a header and no formula guard is what
  // psql's \copy writes, byte for byte.
  auto csv = chosen_target("all.csv");
  auto csv_report = report_of(export_to(s, sql, csv, export_options_json("csv")));
  ASSERT_TRUE(csv_report);
  EXPECT_EQ(csv_report->rows, 8u);
  EXPECT_EQ(csv_report->bytes, std::filesystem::file_size(csv));
  const auto copied = folder / "copied.csv";
  const std::string zone = show(s, "timezone");
  auto psql = run_tool("PGPASSWORD='" + pg("PGT_PASSWORD") + "' PGTZ='" + zone +
                       "' /usr/lib/postgresql/15/bin/psql -X -v ON_ERROR_STOP=1 -h " + pg("PGT_HOST") + " -p " +
                       pg("PGT_PORT") + " -U " + pg("PGT_USER") + " -d " + pg("PGT_DATABASE") + " -c \"\\copy (" + sql +
                       ") to '" + copied.string() + "' csv header\"");
  ASSERT_TRUE(psql.ok) << psql.out;
  EXPECT_EQ(file_text(csv), file_text(copied));

  // XML: well formed, a text XML cannot carry goes as hex.
  auto xml = chosen_target("all.xml");
  ASSERT_TRUE(report_of(export_to(s, sql, xml, export_options_json("xml"))));
  auto lint = run_tool("xmllint --noout '" + xml.string() + "'");
  EXPECT_TRUE(lint.ok) << lint.out;
  EXPECT_NE(file_text(xml).find("<t encoding=\"hex\">610162</t>"), std::string::npos) << file_text(xml);
  EXPECT_NE(file_text(xml).find("<t>=1+2 &lt;&amp;&gt; Grüße</t>"), std::string::npos);

  // HTML opens with its fixed head.
  auto html = chosen_target("all.html");
  ASSERT_TRUE(report_of(export_to(s, sql, html, export_options_json("html"))));
  const std::string head =
      "<!doctype html>\n<html><head><meta charset=\"utf-8\"><style>table{border-collapse:collapse}td,th{border:1px "
      "solid #999;padding:2px 6px}td.null{color:#999;font-style:italic}</style></head><body><table>";
  ASSERT_EQ(head.size(), 197u);
  EXPECT_EQ(file_text(html).substr(0, head.size()), head);

  // JSON parses, numbers of number columns bare as the server wrote them.
  auto json = chosen_target("all.json");
  ASSERT_TRUE(report_of(export_to(s, sql, json, export_options_json("json"))));
  auto doc = parse_json(file_text(json));
  ASSERT_TRUE(doc.ok()) << file_text(json);
  ASSERT_TRUE(doc->is_array());
  EXPECT_EQ(doc->as_array().size(), 8u);
  EXPECT_NE(file_text(json).find("\"b\":9007199254740993,\"n\":1.50,"), std::string::npos) << file_text(json);

  // Markdown: one line per row after the head and its rule, the line break kept inside its cell.
  auto md = chosen_target("all.md");
  ASSERT_TRUE(report_of(export_to(s, sql, md, export_options_json("markdown"))));
  const std::string md_text = file_text(md);
  EXPECT_EQ(std::count(md_text.begin(), md_text.end(), '\n'), 10) << md_text;

  // The workbook reads back as texts, and a text that looks like the
  // format's own escape stays what it was. The rows go into the sheet as
  // inline strings, whose _xHHHH_ escapes openpyxl leaves as they are, so
  // its own unescape (the rule a spreadsheet program applies) reads them.
  auto book = chosen_target("all.xlsx");
  auto book_report = report_of(export_to(s, sql, book, export_options_json("xlsx")));
  ASSERT_TRUE(book_report);
  EXPECT_EQ(book_report->bytes, std::filesystem::file_size(book));
  auto sheet = run_tool(
      "/usr/bin/python3 -c \"import openpyxl,sys,json\nfrom openpyxl.utils.escape import unescape\n"
      "rows = [[c.value for c in r] for r in openpyxl.load_workbook(sys.argv[1]).active.iter_rows()]\n"
      "print(json.dumps({'types': sorted({type(v).__name__ for r in rows for v in r}), 'rows': len(rows), "
      "'t': [unescape(r[4]) if isinstance(r[4], str) else r[4] for r in rows], 'b': rows[1][1]}))\" '" +
      book.string() + "'");
  ASSERT_TRUE(sheet.ok) << sheet.out;
  auto read = parse_json(sheet.out);
  ASSERT_TRUE(read.ok()) << sheet.out;
  EXPECT_EQ(write_json(*read->find("types")), R"(["NoneType","str"])");
  EXPECT_EQ(read->find("rows")->as_uint(), 9u);
  EXPECT_EQ(read->find("b")->as_string(), "9007199254740993");
  const auto& texts = read->find("t")->as_array();
  ASSERT_EQ(texts.size(), 9u);
  EXPECT_EQ(texts[0].as_string(), "t");
  EXPECT_EQ(texts[3].as_string(), "line\nbreak");
  EXPECT_EQ(texts[5].as_string(),
            "a\x01"
            "b");
  EXPECT_EQ(texts[6].as_string(), "_x0041_");
  EXPECT_EQ(texts[7].as_string(), "=1+2 <&> Grüße");

  // The INSERT script puts every value back as it was.
  auto script = chosen_target("all.sql");
  ASSERT_TRUE(report_of(export_to(s, sql, script, export_options_json("insertScript", true, 3))));
  run_sql(s, "create temporary table export_all_again as select * from export_all limit 0");
  std::string into_again = file_text(script);
  for (std::size_t at; (at = into_again.find("\"public\".\"export_all\"")) != std::string::npos;)
    into_again.replace(at, 21, "export_all_again");
  for (std::size_t from = 0, end; (end = into_again.find(";\n", from)) != std::string::npos; from = end + 2)
    run_sql(s, into_again.substr(from, end - from));
  run_sql(s, "set datestyle = 'SQL, DMY'");
  EXPECT_EQ(first_cell(s,
                       "select count(*) from ((select * from export_all except all select * from export_all_again) "
                       "union all (select * from export_all_again except all select * from export_all)) d"),
            "0");
  EXPECT_EQ(first_cell(s, "select count(*) from export_all_again"), "8");

  EXPECT_EQ(show(s, "DateStyle"), "SQL, DMY");
  EXPECT_EQ(show(s, "extra_float_digits"), "0");
}

TEST_F(PgExport, AFailedExportLeavesNoFileAndTheSettingsAsTheyWere) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  run_sql(s, "set datestyle = 'German, DMY'");
  run_sql(s, "set extra_float_digits = -2");
  auto target = chosen_target("failed.csv");
  // Rows are written before the statement fails part way.
  auto failed =
      export_to(s, "select 10 / (3000 - g) from generate_series(1, 5000) g", target, export_options_json("csv"));
  EXPECT_EQ(kind_of(failed), "Query");
  EXPECT_NE(message_of(failed).find("division by zero"), std::string::npos) << message_of(failed);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(part_file_left(target));
  EXPECT_EQ(show(s, "DateStyle"), "German, DMY");
  EXPECT_EQ(show(s, "extra_float_digits"), "-2");
  EXPECT_TRUE(sessions->request_ids().empty());
}

// The backend ends itself at row 3,000 of 5,000, earlier rows already in
// the part file: the export fails saying the server went, and leaves no file
// looking whole; an older file at the target stays as it was.
TEST_F(PgExport, AConnectionThatEndsPartWayLeavesNoFileAndTheOlderOneUnchanged) {
  const std::string ending =
      "select case when g = 3000 then pg_terminate_backend(pg_backend_pid())::int else g end from "
      "generate_series(1, 5000) g";
  for (bool older : {false, true}) {
    std::string s = open_pg();
    ASSERT_FALSE(s.empty());
    auto target = chosen_target(older ? "over.csv" : "cut.csv");
    if (older) std::ofstream(target, std::ios::binary) << "an older file";
    auto cut = export_to(s, ending, target, export_options_json("csv"));
    EXPECT_NE(cut.kind, shell::CallAnswer::Kind::Ok) << write_json(cut.value);
    EXPECT_EQ(message_of(cut).rfind("the server went away: ", 0), 0u) << write_json(cut.value);
    if (older) EXPECT_EQ(file_text(target), "an older file");
    else EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(part_file_left(target));
    EXPECT_TRUE(sessions->request_ids().empty());
  }
}

TEST_F(PgExport, TheConditionFieldNarrowsAndTheFetchLimitDoesNot) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop table if exists export_many");
  run_sql(s, "create table export_many as select g as id from generate_series(1, 840500) g");
  run_sql(s, "analyze export_many");
  set_row_limit(10);

  auto one = chosen_target("one.csv");
  auto narrowed = report_of(export_to(s, "select id from export_many", one, export_options_json("csv"), "id = 7"));
  ASSERT_TRUE(narrowed);
  EXPECT_EQ(narrowed->rows, 1u);
  EXPECT_EQ(file_text(one), "id\n7\n");

  auto all = chosen_target("all.csv");
  auto run = start_export(s, begin(s), "select id from export_many", std::nullopt, all, export_options_json("csv"));
  ASSERT_EQ(run.answer.wait_for(kHangGuard), std::future_status::ready);
  auto whole = report_of(run.answer.get());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->rows, 840500u);
  EXPECT_EQ(whole->bytes, std::filesystem::file_size(all));
  auto progress = run.channel->progress();
  ASSERT_FALSE(progress.empty());
  ASSERT_TRUE(progress[0].estimated_rows);
  EXPECT_GT(*progress[0].estimated_rows, 0u);
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_FALSE(progress[i].estimated_rows) << i;
  // Bytes are counted as they reach the file, from the first message on.
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_GT(progress[i].bytes, 0u) << i;
    EXPECT_LE(progress[i].bytes, whole->bytes) << i;
    if (i) EXPECT_GE(progress[i].bytes, progress[i - 1].bytes) << i;
  }
  EXPECT_TRUE(run.channel->closed());
}

TEST_F(PgExport, AStatementThatChangesDataIsNotRunAgain) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop table if exists export_guarded");
  run_sql(s, "create table export_guarded(id int)");
  run_sql(s, "insert into export_guarded values (1)");
  auto target = chosen_target("guarded.csv");
  for (const char* sql :
       {"insert into export_guarded values (2) returning id", "update export_guarded set id = id + 1 returning id",
        "delete from export_guarded returning id"}) {
    auto a = export_to(s, sql, target, export_options_json("csv"));
    EXPECT_EQ(kind_of(a), "Refused") << sql;
    EXPECT_EQ(message_of(a), kExportChangesData) << sql;
    EXPECT_FALSE(std::filesystem::exists(target)) << sql;
    EXPECT_FALSE(part_file_left(target)) << sql;
  }
  EXPECT_EQ(first_cell(s, "select string_agg(id::text, ',') from export_guarded"), "1");
  EXPECT_TRUE(sessions->request_ids().empty());
}

// The grid's condition runs with the statement: on a read-only connection a
// condition that is no read is refused as it is in a run, and the session's
// setting it would have changed stays unset.
TEST_F(PgExport, AConditionThatIsNoReadIsNotSentFromAReadOnlyConnection) {
  Json saved = ok("save_connection", R"({"draft":{"name":"ro","production":false,"colour":"","access":"readOnly",)"
                                     R"("shareOneConnection":false,"projectId":"default","noHistory":false,)"
                                     R"("kind":"postgres","host":")" +
                                         pg("PGT_HOST") + R"(","port":)" + pg("PGT_PORT") + R"(,"database":")" +
                                         pg("PGT_DATABASE") + R"(","username":")" + pg("PGT_USER") +
                                         R"("},"secrets":{"password":")" + pg("PGT_PASSWORD") + "\"}}");
  const Json* id = saved.find("id");
  ASSERT_TRUE(id && id->is_string());
  std::string ro = open_session(id->as_string());
  ASSERT_FALSE(ro.empty());
  const std::string condition = "set_config('qv.export_mark', 'set', false) is not null";
  auto target = chosen_target("marked.csv");
  const std::string sql = "select g from generate_series(1, 2) g";
  auto a = export_to(ro, sql, target, export_options_json("csv"), condition);
  EXPECT_EQ(kind_of(a), "Refused") << write_json(a.value);
  EXPECT_EQ(message_of(a), std::string(kReadOnlyRefusal));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(part_file_left(target));
  EXPECT_EQ(first_cell(ro, "select current_setting('qv.export_mark', true)").value_or("(none)"), "(none)");
  // A condition that reads narrows as before.
  auto kept = report_of(export_to(ro, sql, target, export_options_json("csv"), "g = 2"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(file_text(target), "g\n2\n");
}

TEST_F(PgExport, RefusalsBeforeAnythingIsWritten) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  // A path the dialog never gave is refused before the options are looked at.
  auto unchosen = folder / "unchosen.csv";
  auto a = export_to(s, "select 1", unchosen, export_options_json("csv", true, 0, ";;"));
  EXPECT_EQ(kind_of(a), "Refused");
  EXPECT_EQ(message_of(a), kNotChosen);
  auto target = chosen_target("refused.csv");
  // The option checks in their order: each case also fails every later
  // check, so only the first failing one may be named.
  struct OptionCase {
    const char* format;
    const char* delimiter;
    unsigned batch;
    bool bom;
    const char* said;
  };
  for (const OptionCase& c : {
           OptionCase{"json", ";;", 0, true, "a delimiter has to be exactly one byte"},
           OptionCase{"json", "\"", 0, true, "a quote or a line ending cannot be a delimiter"},
           OptionCase{"json", "\n", 0, true, "a quote or a line ending cannot be a delimiter"},
           OptionCase{"json", "\r", 0, true, "a quote or a line ending cannot be a delimiter"},
           OptionCase{"json", ",", 0, true, "a batch of no rows writes nothing"},
           OptionCase{"xlsx", ",", 1, true, "a byte order mark belongs at the front of a CSV and nowhere else"},
       }) {
    Json o = parse_json(export_options_json(c.format, true, c.batch, c.delimiter)).value();
    o.set("bom", Json(c.bom));
    auto refused = export_to(s, "select 1", target, write_json(o));
    EXPECT_EQ(kind_of(refused), "Refused") << c.said;
    EXPECT_EQ(message_of(refused), c.said);
  }
  // A result of computed columns names no table to insert into.
  auto d = export_to(s, "select 1 as a, 'x' as b", target, export_options_json("insertScript"));
  EXPECT_EQ(message_of(d), "an INSERT script needs a table, and this result names none");
  // A request begin_query never issued.
  auto e = start_export(s, "never-begun", "select 1", std::nullopt, target, export_options_json("csv"));
  ASSERT_EQ(e.answer.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(message_of(e.answer.get()), "this request was not begun");
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(part_file_left(target));
  EXPECT_FALSE(std::filesystem::exists(unchosen));
  EXPECT_TRUE(sessions->request_ids().empty());
}

TEST_F(PgExport, InsertScriptOfATable) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop table if exists export_script");
  run_sql(s, "create table export_script(id int, \"No te\" text)");
  run_sql(s, "insert into export_script values (1, 'it''s'), (2, E'back\\\\slash'), (3, null)");
  auto target = chosen_target("script.sql");
  auto report = report_of(export_to(s, "select id, \"No te\" from export_script order by id", target,
                                    export_options_json("insertScript", true, 2)));
  ASSERT_TRUE(report);
  EXPECT_EQ(file_text(target),
            "set standard_conforming_strings = on;\n"
            "set datestyle = 'ISO, MDY';\n"
            "insert into \"public\".\"export_script\" (\"id\", \"No te\") values\n"
            "  ('1', 'it''s'),\n"
            "  ('2', E'back\\\\slash');\n"
            "insert into \"public\".\"export_script\" (\"id\", \"No te\") values\n"
            "  ('3', null);\n");
  // The script puts the same rows back.
  run_sql(s, "create temporary table export_copy as select * from export_script limit 0");
  std::string script = file_text(target);
  std::string into_copy = script;
  for (std::size_t at; (at = into_copy.find("\"public\".\"export_script\"")) != std::string::npos;)
    into_copy.replace(at, 24, "export_copy");
  // One statement at a time, as a console runs a script.
  for (std::size_t from = 0, end; (end = into_copy.find(";\n", from)) != std::string::npos; from = end + 2)
    run_sql(s, into_copy.substr(from, end - from));
  EXPECT_EQ(first_cell(s, "select count(*) from (select * from export_script except select * from export_copy) d"),
            "0");
  EXPECT_EQ(first_cell(s, "select count(*) from export_copy"), "3");
}

TEST_F(PgExport, ACancelLeavesNoFileAndTheOlderOneUnchanged) {
  std::string id = save_pg();
  std::string s = open_session(id);
  std::string holder = open_session(id);
  ASSERT_FALSE(s.empty());
  ASSERT_FALSE(holder.empty());
  // The statement stops half way on a lock another session holds, so only
  // the cancel can end it.
  run_sql(holder, "select pg_advisory_lock(4242)");
  run_sql(s, "set datestyle = 'SQL, DMY'");
  run_sql(s, "set extra_float_digits = 0");
  auto target = chosen_target("big.csv");
  {
    std::ofstream old(target, std::ios::binary);
    old << "an older file";
  }
  std::string request = begin(s);
  auto run = start_export(s, request,
                          "select g, case when g = 200000 then pg_advisory_lock(4242)::text end "
                          "from generate_series(1, 5000000) g",
                          std::nullopt, target, export_options_json("csv"));
  ASSERT_TRUE(run.channel->first_arrived());
  cancel(request);
  ASSERT_EQ(run.answer.wait_for(kHangGuard), std::future_status::ready);
  auto report = report_of(run.answer.get());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->cancelled);
  EXPECT_GT(report->rows, 0u);
  EXPECT_LT(report->rows, 200000u);
  EXPECT_EQ(file_text(target), "an older file");
  EXPECT_FALSE(part_file_left(target));
  EXPECT_EQ(show(s, "DateStyle"), "SQL, DMY");
  EXPECT_EQ(show(s, "extra_float_digits"), "0");
  EXPECT_TRUE(sessions->request_ids().empty());
  run_sql(holder, "select pg_advisory_unlock(4242)");
}

}  // namespace
