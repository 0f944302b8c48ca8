// The rules that come with the session, result and workspace records:
// body framing and cutting, crash counting, expression cells, spans, diagram
// stubs, the outline, the themes folder, history pages, secret keys, duties.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "qv/core/regular_file.h"

#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <random>

#include "qv/core/capabilities.h"
#include "qv/core/crash.h"
#include "qv/core/ddl_companion.h"
#include "qv/core/diagram.h"
#include "qv/core/export_report.h"
#include "qv/core/feed.h"
#include "qv/core/filter_rule.h"
#include "qv/core/foreign_driver.h"
#include "qv/core/history.h"
#include "qv/core/row_diff.h"
#include "qv/core/row_edit.h"
#include "qv/core/saved_broker.h"
#include "qv/core/secret_store.h"
#include "qv/core/session_state.h"
#include "qv/core/statement.h"
#include "qv/core/theme_report.h"
#include "qv/core/tree_rows.h"

namespace {

using namespace std::string_literals;

TEST(FeedBody, FramingAndCutting) {
  struct Case {
    std::optional<std::string> wire;
    std::uint32_t bytes;
    bool truncated;
    std::size_t text_bytes;
    std::string encoding;
  } cases[] = {
      {std::nullopt, 0, false, 0, R"({"kind":"plain"})"},  // a tombstone
      {""s, 0, false, 0, R"({"kind":"plain"})"},           // an empty value
      {"\0\0\0\7"s, 4, false, 4, R"({"kind":"plain"})"},   // too short to be framed
      {"\0\0\0\0\7"s, 5, false, 5, R"({"kind":"undecoded","schemaId":7,"fault":"noRegistry"})"},
      {"\1\0\0\0\7x"s, 6, false, 6, R"({"kind":"plain"})"},  // no magic byte
      {std::string(70000, 'a'), 70000, true, 65536, R"({"kind":"plain"})"},
      {std::string(65536, 'a'), 65536, false, 65536, R"({"kind":"plain"})"},
      {std::string(65537, 'a'), 65537, true, 65536, R"({"kind":"plain"})"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> wire;
    if (c.wire) wire = *c.wire;
    auto t = qv::body_as_bytes(wire);
    EXPECT_EQ(t.body_bytes, c.bytes);
    EXPECT_EQ(t.body_truncated, c.truncated);
    EXPECT_EQ(t.body.has_value(), c.wire.has_value());
    EXPECT_EQ(t.body ? t.body->size() : 0, c.text_bytes);
    EXPECT_EQ(qv::to_json_text(qv::encoding_without_decoding(wire, qv::SchemaFault::NoRegistry)), c.encoding);
  }
  auto f = qv::body_frame("\0\x01\x02\x03\x04payload"s);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->schema_id, 0x01020304u);
  EXPECT_EQ(f->payload, "payload");
  // Invalid UTF-8 is replaced and the message still delivered.
  EXPECT_EQ(*qv::body_as_bytes("a\xff"s).body, "a\xEF\xBF\xBD");
}

TEST(FeedBody, DecodedTextCutOnACharacterBoundary) {
  std::string text(65535, 'a');
  text += "\xD0\x96";  // a two-byte letter crossing the ceiling
  auto [cut, truncated] = qv::decoded_text(text);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(cut.size(), 65535u);
  auto [whole, not_cut] = qv::decoded_text(std::string(65536, 'a'));
  EXPECT_FALSE(not_cut);
  EXPECT_EQ(whole.size(), 65536u);
}

qv::CrashReport crash(std::string thread, std::uint64_t at, std::optional<std::string> location,
                      qv::PanicClass c = qv::PanicClass::IndexOutOfBounds, std::string build = "release") {
  return qv::CrashReport{"0.1.0", "linux", "x86_64", std::move(location), c, std::move(thread), at, std::move(build)};
}

TEST(Crashes, CountedByVersionBuildClassAndLocation) {
  std::vector<qv::CrashReport> reports = {
      crash("main", 1, "src/a.cpp:1:2"),
      crash("worker", 2, "src/a.cpp:1:2"),
      crash("unnamed", 3, std::nullopt),
      crash("io", 4, "src/a.cpp:1:2"),
      crash("main", 5, std::nullopt),
      crash("main", 6, "src/a.cpp:1:2", qv::PanicClass::Unclassified),
      crash("main", 7, "src/a.cpp:1:2", qv::PanicClass::IndexOutOfBounds, "development"),
  };
  auto counts = qv::count_crashes(reports);
  ASSERT_EQ(counts.size(), 4u);
  EXPECT_EQ(counts[0].count, 3u);
  EXPECT_EQ(counts[0].report.thread, "main");  // the first record is kept
  EXPECT_EQ(counts[0].report.at, 1u);
  EXPECT_EQ(counts[1].count, 2u);  // two absent locations agree
  EXPECT_EQ(counts[2].count, 1u);
  EXPECT_EQ(counts[3].count, 1u);  // another build is never merged
}

TEST(Crashes, FileLinesReadBackPassingOverDamage) {
  std::string file = qv::crash_line(crash("main", 1, std::nullopt)) + "not json\n{\"version\":1}\n" +
                     qv::crash_line(crash("t", 2, "x.cpp:3:4"));
  EXPECT_EQ(
      qv::crash_line(crash("main", 1, std::nullopt)),
      R"({"version":"0.1.0","os":"linux","arch":"x86_64","location":null,"class":"indexOutOfBounds","thread":"main","at":"1","build":"release"})"
      "\n");
  auto read = qv::read_crash_lines(file);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].location, "x.cpp:3:4");
  EXPECT_TRUE(qv::read_crash_lines("").empty());
}

// A line may hold the record's eight values in key order instead of the
// object; it is the same record, and it is written back as the object.
TEST(Crashes, LinesReadAsObjectsOrAsArraysOfTheEightValues) {
  const std::string object =
      R"({"version":"0.1.0","os":"linux","arch":"x86_64","location":"a.cpp:1:2","class":"optionUnwrap",)"
      R"("thread":"main","at":"7","build":"release"})";
  const std::string array = R"(["0.1.0","linux","x86_64","a.cpp:1:2","optionUnwrap","main","7","release"])";
  auto one = [](const std::string& line) { return qv::read_crash_lines(line + "\n"); };
  ASSERT_EQ(one(object).size(), 1u);
  ASSERT_EQ(one(array).size(), 1u);
  EXPECT_EQ(one(array)[0], one(object)[0]);
  EXPECT_EQ(qv::crash_line(one(array)[0]), object + "\n");
  auto absent = one(R"(["0.1.0","linux","x86_64",null,"optionUnwrap","main","7","release"])"
                    "\r");
  ASSERT_EQ(absent.size(), 1u);
  EXPECT_EQ(absent[0].location, std::nullopt);

  struct Case {
    std::string line;
    std::string refusal;  // the reader's own words, for the lines it passes over
  } refused[] = {
      {R"(["0.1.0","linux","x86_64","a.cpp:1:2","optionUnwrap","main","7"])",
       "invalid length 7, expected struct CrashReport with 8 elements"},
      {R"(["0.1.0","linux","x86_64","a.cpp:1:2","optionUnwrap","main","7","release","x"])",
       "invalid length 9, expected fewer elements in array"},
      {R"(["0.1.0","linux","x86_64","a.cpp:1:2","OptionUnwrap","main","7","release"])",
       "unknown variant `OptionUnwrap`"},
      {R"(["0.1.0","linux","x86_64","a.cpp:1:2","optionUnwrap","main",7,"release"])", "invalid type: integer `7`"},
  };
  for (const auto& c : refused) {
    EXPECT_TRUE(one(c.line).empty()) << c.line;
    auto r = qv::from_json_text<qv::CrashReport>(c.line);
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error().rfind(c.refusal, 0), 0u) << r.error();
  }
}

TEST(Crashes, LocationNamesNoFolder) {
  struct Case {
    const char* file;
    const char* out;
  } cases[] = {
      {"libs/core/src/json.cpp", "libs/core/src/json.cpp:10:2"},
      {"/home/alice/work/quorvantel/libs/core/src/json.cpp", "json.cpp:10:2"},
      {"/home/alice/.cache/deps/fmt-10.1.1/include/fmt/core.h", "fmt-10.1.1/core.h:10:2"},
      {"/usr/include/c++/12/bits/stl_vector.h", "stl_vector.h:10:2"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::crash_location(c.file, 10, 2), c.out);
}

TEST(Crashes, PanicClassesByExceptionType) {
  std::vector<int> v;
  std::optional<int> none;
  struct Case {
    std::function<void()> raise;
    qv::PanicClass cls;
  } cases[] = {
      {[&] { (void)v.at(3); }, qv::PanicClass::IndexOutOfBounds},
      {[] { throw qv::SliceRangeError("range"); }, qv::PanicClass::SliceRange},
      {[] { throw std::overflow_error("x"); }, qv::PanicClass::ArithmeticOverflow},
      {[&] { (void)none.value(); }, qv::PanicClass::OptionUnwrap},
      {[] { throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur)); },
       qv::PanicClass::BorrowConflict},
      {[] { throw std::bad_alloc(); }, qv::PanicClass::CapacityOverflow},
      {[] { throw std::length_error("secret statement text"); }, qv::PanicClass::CapacityOverflow},
      {[] { throw std::runtime_error("select password from users"); }, qv::PanicClass::Unclassified},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << "nothing was thrown";
    } catch (const std::exception& e) {
      EXPECT_EQ(qv::classify_panic(e), c.cls);
    }
  }
}

TEST(EditSets, ExpressionCellsMustBeOneExpression) {
  auto set_of = [](std::vector<qv::CellEdit> cells) {
    return qv::EditSet{{qv::RowEdit{0, qv::EditAction::Update, {"1"}, std::move(cells)}}};
  };
  auto cell = [](std::uint32_t col, std::optional<std::string> v, bool expr) {
    return qv::CellEdit{col, std::move(v), std::nullopt, true, expr};
  };
  const std::string tail =
      " is not one SQL expression: an expression may not be empty or hold a semicolon or a comment, either of which "
      "would let it stop being one";
  struct Case {
    std::vector<qv::CellEdit> cells;
    std::optional<std::string> refusal;
  } cases[] = {
      {{cell(0, "now()", true), cell(1, "c + 1", true), cell(2, "nextval('s')", true)}, std::nullopt},
      {{cell(3, "now(); drop table t", false)}, std::nullopt},  // a plain value is bound, not checked
      {{cell(4, "", true)}, "column 4" + tail},
      {{cell(5, " \t ", true)}, "column 5" + tail},
      {{cell(6, std::nullopt, true)}, "column 6" + tail},
      {{cell(7, "1; drop table t", true)}, "column 7" + tail},
      {{cell(8, "1 -- x", true)}, "column 8" + tail},
      {{cell(9, "1 # x", true)}, "column 9" + tail},
      {{cell(10, "1 /* x */", true)}, "column 10" + tail},
      {{cell(1, "ok()", true), cell(11, ";", true), cell(12, "", true)}, "column 11" + tail},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::expression_is_one(set_of(c.cells)), c.refusal);
}

TEST(Statements, SpansInUtf16CodeUnits) {
  // "é" is two UTF-8 bytes and one unit; "😀" four bytes and two units.
  std::string src = "select 'é';\nselect '😀';";
  auto first = qv::caret_statement(src, 0, 11, qv::StatementClass::Read, false);
  EXPECT_EQ(first.span, (qv::StatementSpan{0, 10}));
  EXPECT_EQ(first.text, "select 'é'");
  auto second = qv::caret_statement(src, 13, src.size() - 1, qv::StatementClass::Read, false);
  EXPECT_EQ(second.span, (qv::StatementSpan{12, 23}));
  EXPECT_EQ(second.text, "select '😀'");
  EXPECT_EQ(qv::utf16_span("", 0, 0), (qv::StatementSpan{0, 0}));
}

TEST(Sessions, TransactionRules) {
  for (auto s : {qv::TxState::Idle, qv::TxState::Failed, qv::TxState::Unknown})
    EXPECT_EQ(qv::tx_status(s, 40).age_ms, std::nullopt);
  EXPECT_EQ(qv::tx_status(qv::TxState::Open, 40).age_ms, 40u);
  EXPECT_EQ(qv::settled(qv::HistoryOutcome::Pending, qv::HistoryOutcome::RolledBack), qv::HistoryOutcome::RolledBack);
  EXPECT_EQ(qv::settled(qv::HistoryOutcome::Failed, qv::HistoryOutcome::Executed), qv::HistoryOutcome::Failed);
}

TEST(Capabilities, MissingDutiesAreRefusedInWords) {
  qv::Capabilities caps{{qv::ResultShape::Rows}, true, {qv::Duty::Edit, qv::Duty::Load}, false};
  EXPECT_EQ(qv::require_duty(caps, qv::Duty::Load), std::nullopt);
  struct Case {
    qv::Duty d;
    const char* words;
  } cases[] = {
      {qv::Duty::Diagram, "this driver declares no relationships between tables"},
      {qv::Duty::Snapshot, "this driver reads no schema as a snapshot"},
      {qv::Duty::Usages, "this driver records nothing about what depends on an object"},
      {qv::Duty::Sessions, "this driver reports nothing about who else is connected"},
      {qv::Duty::Ddl, "this driver cannot change the structure of a table"},
      {qv::Duty::CancelSession, "this driver cannot stop the statement another session is running"},
      {qv::Duty::EndSession, "this driver cannot close somebody else's connection"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::require_duty(caps, c.d), qv::AppError::refused(c.words));
  qv::Capabilities none{};
  EXPECT_EQ(qv::require_duty(none, qv::Duty::Load), qv::AppError::refused("this driver cannot put rows into a table"));
  EXPECT_EQ(qv::require_duty(none, qv::Duty::Dump, "that node cannot be dumped here"),
            qv::AppError::refused("that node cannot be dumped here"));
}

qv::DiagramTable table(std::string name) { return qv::DiagramTable{std::move(name), {"db", "s"}, {}, false}; }
qv::DiagramLink link(std::string name, std::string from, std::string to) {
  return qv::DiagramLink{std::move(name), std::move(from), {"a", "b"}, std::move(to), {"c", "d"}};
}

TEST(Diagrams, StubsAndLimit) {
  qv::Diagram d{{table("s.orders"), table("s.items")},
                {link("fk1", "s.items", "s.orders"), link("fk2", "s.orders", "x.zones"),
                 link("fk3", "s.items", "other.users"), link("fk4", "s.orders", "other.users")}};
  auto done = qv::complete_diagram(d);
  ASSERT_TRUE(done);
  ASSERT_EQ(done->tables.size(), 4u);
  EXPECT_EQ(done->tables[2].name, "other.users");  // stubs after the schema's tables, by name
  EXPECT_EQ(done->tables[3].name, "x.zones");
  EXPECT_TRUE(done->tables[2].outside);
  EXPECT_TRUE(done->tables[2].path.empty());
  EXPECT_EQ(qv::to_json_text(done->links[0]),
            R"({"name":"fk1","from":"s.items","fromColumns":["a","b"],"to":"s.orders","toColumns":["c","d"]})");

  qv::Diagram big;
  for (int i = 0; i < 199; ++i) big.tables.push_back(table("s.t" + std::to_string(i)));
  big.links.push_back(link("fk", "s.t0", "x.out"));
  EXPECT_EQ(qv::complete_diagram(big)->tables.size(), 200u);
  big.links.push_back(link("fk2", "s.t0", "x.out2"));
  EXPECT_EQ(qv::complete_diagram(big).error(), "this schema holds 201 tables and a diagram carries 200");
}

TEST(Outline, NamespacesOfOneNameMerge) {
  qv::SchemaOutline o;
  qv::add_namespace(o, "dbo", qv::ObjectPath{{"sales", "dbo"}}, false, {});
  qv::add_namespace(o, "hr", qv::ObjectPath{{"hr"}}, false, {});
  qv::add_namespace(o, "dbo", qv::ObjectPath{{"archive", "dbo"}}, true, {});
  qv::add_namespace(o, "dbo", qv::ObjectPath{{"archive"}}, false, {});
  ASSERT_EQ(o.schemas.size(), 2u);
  const auto& dbo = o.schemas[0];
  ASSERT_EQ(dbo.paths.size(), 3u);
  EXPECT_EQ(dbo.paths[0].value, (std::vector<std::string>{"archive"}));  // a prefix comes first
  EXPECT_EQ(dbo.paths[1].value, (std::vector<std::string>{"archive", "dbo"}));
  EXPECT_EQ(dbo.path, dbo.paths[0]);
  EXPECT_TRUE(dbo.default_);

  qv::TreeNode rel{{{"main", "tables", "t"}}, qv::NodeKind::Table, "t", "\"t\"", true, {}, {}, {}, {}};
  qv::TreeNode col1{
      {{"main", "tables", "t", "columns", "a"}}, qv::NodeKind::Column, "a", {}, false, "integer", {}, {}, {}};
  qv::TreeNode col2{{{"main", "tables", "t", "columns", "b"}}, qv::NodeKind::Column, "b", {}, false, {}, {}, {}, {}};
  auto r = qv::relation_entry(rel, {col1, col2});
  ASSERT_TRUE(r);
  EXPECT_EQ(qv::to_json_text(*r),
            R"({"name":"t","kind":"table","columns":[{"name":"a","typeName":"integer"},{"name":"b","typeName":""}]})");
  rel.kind = qv::NodeKind::Tables;
  EXPECT_FALSE(qv::relation_entry(rel, {}));
}

class ThemesFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("qv-themes-" + std::to_string(rd()));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
  std::filesystem::path dir;
};

TEST_F(ThemesFolder, EachFileLandsInOneList) {
  auto empty = qv::scan_themes_folder(dir / "themes");  // made when missing
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->themes.empty() && empty->skipped.empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "themes"));
  dir /= "themes";
  write("b.json", R"({"name":"Dusk","light":{"bg":"#001122"}})");
  write("a.json", R"({"name":"Dusk"})");
  write("Z.json", R"({"name":"dusk"})");
  write("c.json", R"({"name":"  "})");
  write("d.json", R"({"name":"X","dark":{"bg":"#12345"}})");
  write("e.json", "42");
  write("f.json", "{not json");
  write("g.JSON", R"({"name":"Upper"})");
  write("notes.txt", "x");
  write(".json", R"({"name":"NoStem"})");
  std::filesystem::create_directory(dir / "h.json");
  auto r = qv::scan_themes_folder(dir);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->themes.size(), 2u);
  EXPECT_EQ(r->themes[0].name, "dusk");  // "Z.json" sorts before the lower-case names
  EXPECT_EQ(r->themes[1].name, "Dusk");
  EXPECT_EQ(qv::to_json_text(r->skipped),
            R"([{"file":"b.json","reason":"duplicate"},{"file":"c.json","reason":"unnamed"},)"
            R"({"file":"d.json","reason":"notAColour"},{"file":"e.json","reason":"notJson"},)"
            R"({"file":"f.json","reason":"notJson"},{"file":"h.json","reason":"unreadable"}])");
}

TEST_F(ThemesFolder, FilesThatAreNoTextAreUnreadableAtOnce) {
  std::filesystem::create_directories(dir);
  write("a.json", "{\"name\":\"\xff\"}");                     // not UTF-8
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);  // would block a plain open
  write("z.json", std::string(1048577, ' '));                 // beyond any theme
  auto r = qv::scan_themes_folder(dir);
  ASSERT_TRUE(r);
  EXPECT_EQ(qv::to_json_text(*r),
            R"({"themes":[],"skipped":[{"file":"a.json","reason":"unreadable"},)"
            R"({"file":"pipe.json","reason":"unreadable"},{"file":"z.json","reason":"unreadable"}]})");
}

// A theme file may hold its name, light and dark as an array, the later two
// left off when the theme has none.
TEST_F(ThemesFolder, ThemeFilesReadAsObjectsOrAsArrays) {
  std::filesystem::create_directories(dir);
  write("a.json", R"({"name":"Object","dark":{"bg":"#000"}})");
  write("b.json", R"(["Name alone"])");
  write("c.json", R"(["Light only",{"bg":"#fff"}])");
  write("d.json", R"(["Both",{"bg":"#fff"},{"bg":"#000"}])");
  write("e.json", R"([])");
  write("f.json", R"(["Four",{},{},{}])");
  write("g.json", R"([1,2,3])");
  write("h.json", R"(["Bad colour",{"bg":"red"}])");
  auto r = qv::scan_themes_folder(dir);
  ASSERT_TRUE(r);
  EXPECT_EQ(
      qv::to_json_text(*r),
      R"({"themes":[{"name":"Object","light":{},"dark":{"bg":"#000"}},{"name":"Name alone","light":{},"dark":{}},)"
      R"({"name":"Light only","light":{"bg":"#fff"},"dark":{}},)"
      R"({"name":"Both","light":{"bg":"#fff"},"dark":{"bg":"#000"}}],)"
      R"("skipped":[{"file":"e.json","reason":"notJson"},{"file":"f.json","reason":"notJson"},)"
      R"({"file":"g.json","reason":"notJson"},{"file":"h.json","reason":"notAColour"}]})");
}

// A name that is not UTF-8 is passed over without a word, as a file of
// another extension is; a name in UTF-8 beyond ASCII is a theme file.
TEST_F(ThemesFolder, NamesThatAreNotUtf8ArePassedOver) {
  std::filesystem::create_directories(dir);
  write("\xff\xfe.json", R"({"name":"Latin-1 name"})");
  write("caf\xe9.json", R"({"name":"Latin-1 again"})");
  write("\xc0\xaf.json", R"({"name":"Overlong"})");
  write("\xd1\x82\xd0\xb5\xd0\xbc\xd0\xb0.json", R"({"name":"Cyrillic name"})");
  write("\xed\xa0\x80.json", "not even json");  // a surrogate half
  auto r = qv::scan_themes_folder(dir);
  ASSERT_TRUE(r);
  EXPECT_EQ(qv::to_json_text(*r), R"({"themes":[{"name":"Cyrillic name","light":{},"dark":{}}],"skipped":[]})");
}

TEST_F(ThemesFolder, AFileAtTheFolderNameIsTheSystemsOwnError) {
  std::ofstream(dir) << "x";
  auto r = qv::scan_themes_folder(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File exists (os error 17)");
}

TEST(RegularFile, OnlyARegularFileWithinTheLimitIsRead) {
  auto dir = std::filesystem::temp_directory_path() / ("qv-regular-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "folder");
  std::ofstream(dir / "four") << "abcd";
  ::mkfifo((dir / "fifo").c_str(), 0600);
  std::filesystem::create_symlink(dir / "four", dir / "link");
  EXPECT_EQ(qv::read_regular_file(dir / "four", 4).value(), "abcd");
  EXPECT_EQ(qv::read_regular_file(dir / "link", 4).value(), "abcd");
  EXPECT_EQ(qv::read_regular_file(dir / "four", 3).error(), EFBIG);
  EXPECT_EQ(qv::read_regular_file(dir / "folder", 4).error(), EINVAL);
  EXPECT_EQ(qv::read_regular_file(dir / "fifo", 4).error(), EINVAL);
  EXPECT_EQ(qv::read_regular_file("/dev/zero", 4).error(), EINVAL);
  EXPECT_EQ(qv::read_regular_file(dir / "none", 4).error(), ENOENT);
  std::filesystem::remove_all(dir);
}

TEST(History, PagesReadOneRowMore) {
  auto rows = [](int n) {
    std::vector<qv::HistoryRow> v(n);
    for (int i = 0; i < n; ++i) v[i].id = std::to_string(i);
    return v;
  };
  auto p = qv::page_of(rows(4), 3);
  EXPECT_EQ(p.rows.size(), 3u);
  EXPECT_TRUE(p.more);
  p = qv::page_of(rows(3), 3);
  EXPECT_EQ(p.rows.size(), 3u);
  EXPECT_FALSE(p.more);
  p = qv::page_of(rows(1), 3);
  EXPECT_FALSE(p.more);
  qv::HistoryFilter f;
  f.needle = "";
  EXPECT_EQ(qv::effective_needle(f), std::nullopt);
}

TEST(Secrets, KeysOfEachSlot) {
  qv::ConnectionId id{"6f1c2a3e-0000-4000-8000-000000000001"};
  const char* keys[] = {"conn:6f1c2a3e-0000-4000-8000-000000000001", "conn:6f1c2a3e-0000-4000-8000-000000000001:sshkey",
                        "conn:6f1c2a3e-0000-4000-8000-000000000001:sshpass",
                        "conn:6f1c2a3e-0000-4000-8000-000000000001:registry"};
  for (std::size_t i = 0; i < qv::kSecretSlotsAll.size(); ++i) {
    EXPECT_EQ(qv::secret_key(id, qv::kSecretSlotsAll[i]), keys[i]);
    auto back = qv::parse_secret_key(keys[i]);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, id);
    EXPECT_EQ(back->slot, qv::kSecretSlotsAll[i]);
  }
  for (const char* not_a_slot : {"machine:m1", "conn:", "conn:x:other", "conn"})
    EXPECT_FALSE(qv::parse_secret_key(not_a_slot)) << not_a_slot;
  EXPECT_EQ(qv::SecretStoreInfo::operating_system("  Secret Service , https://example.org ", true).vendor,
            "Secret Service");
  auto locked = qv::SecretStoreInfo::locked("the secrets were locked from the settings window");
  EXPECT_EQ(
      qv::to_json_text(locked),
      R"({"kind":"locked","vendor":"","persistent":false,"reason":"the secrets were locked from the settings window","vaultExists":false})");
}

TEST(Secrets, BrokerSlotsSettleByTheSavedShape) {
  qv::BrokerConfig cfg;
  cfg.username = "app";
  cfg.registry = qv::RegistryConfig{"https://r", ""};
  qv::BrokerSecrets given{"pw", "rpw"};
  using S = qv::SlotSettlement;
  EXPECT_EQ(qv::settle_broker_slot(cfg, given, qv::SecretSlot::DatabasePassword), S::Overwrite);
  EXPECT_EQ(qv::settle_broker_slot(cfg, given, qv::SecretSlot::RegistryPassword), S::Erase);  // no registry user
  EXPECT_EQ(qv::settle_broker_slot(cfg, qv::BrokerSecrets{}, qv::SecretSlot::DatabasePassword), S::Keep);
  cfg.username.clear();
  EXPECT_EQ(qv::settle_broker_slot(cfg, given, qv::SecretSlot::DatabasePassword), S::Erase);
  EXPECT_EQ(qv::settle_broker_slot(cfg, given, qv::SecretSlot::JumpPassword), S::Erase);
}

TEST(Filters, RulesCutIntoGroups) {
  auto rule = [](qv::FilterJoin j) {
    return qv::FilterRule{"c", qv::ValueClass::Text, qv::FilterOp{qv::FilterOp::IsNull{}}, j};
  };
  using J = qv::FilterJoin;
  auto sizes = [&](std::vector<qv::FilterRule> rules) {
    std::vector<std::size_t> out;
    for (const auto& g : qv::filter_groups(rules)) out.push_back(g.size());
    return out;
  };
  EXPECT_EQ(sizes({rule(J::Or), rule(J::And), rule(J::Or), rule(J::And)}), (std::vector<std::size_t>{2, 2}));
  EXPECT_EQ(sizes({rule(J::Or), rule(J::And), rule(J::And)}), (std::vector<std::size_t>{3}));
  EXPECT_EQ(sizes({rule(J::And), rule(J::Or)}), (std::vector<std::size_t>{1, 1}));
  EXPECT_TRUE(sizes({}).empty());
}

TEST(Workspace, SmallRules) {
  EXPECT_EQ(qv::foreign_driver_status(qv::ForeignLibrary::OracleInstantClient, "/opt/oracle/libclntsh.so.21.1").found,
            "libclntsh.so.21.1");
  EXPECT_EQ(qv::foreign_driver_status(qv::ForeignLibrary::OracleInstantClient, std::nullopt).found, std::nullopt);
  EXPECT_EQ(qv::row_key({std::nullopt, "a"}), (std::vector<std::string>{"", "a"}));
  EXPECT_EQ(qv::index_column_order(qv::IndexColumn{"c", true, false}), "desc nulls last");
  EXPECT_EQ(qv::index_column_order(qv::IndexColumn{"c", false, true}), "nulls first");
  EXPECT_FALSE(qv::reversible(qv::Concurrency::Concurrently));
  qv::ExportProgressSeries series(1234);
  EXPECT_EQ(series.next(0, 0).estimated_rows, 1234u);
  EXPECT_EQ(series.next(10, 100).estimated_rows, std::nullopt);
}

}  // namespace
