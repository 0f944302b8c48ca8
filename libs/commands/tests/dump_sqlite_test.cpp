// dump_objects against SQLite files: every row carries its own literal
// kinds in a marker, and the file, read into a fresh database by the sqlite3
// shell, gives back the same values of the same storage classes.
#include <cstdio>

#include "dump_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

// What a shell command printed, or none when it failed.
std::optional<std::string> shell_output(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

class SqliteDump : public DumpFixture<StatementCommands> {
 protected:
  std::string source_path() const { return (folder / "source.sqlite").string(); }
  std::string open_source() {
    chosen->remember(source_path());
    ok("create_database", R"({"path":")" + source_path() + "\"}");
    std::string id = save(R"("kind":"sqlite","host":"","port":0,"database":")" + source_path() + R"(","username":"")");
    EXPECT_FALSE(id.empty());
    return open_session(id);
  }
};

TEST_F(SqliteDump, ADatabaseReplayedIntoAFreshFileEqualsTheSource) {
  std::string s = open_source();
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(run_to_end(s, "create table mixed(id integer primary key, v, note text)"));
  ASSERT_TRUE(run_to_end(s,
                         "insert into mixed values (1, 42, 'it''s'), (2, 0.1, 'a\\b'), (3, -1.5e-300, "
                         "char(10) || 'line'), (4, x'00ff27', ''), (5, null, null), (6, 'text', 'привет'), "
                         "(7, 9223372036854775807, '1; drop table mixed')"));
  ASSERT_TRUE(run_to_end(s, "create table \"odd \"\"name\"(\"a b\" text)"));
  ASSERT_TRUE(run_to_end(s, "insert into \"odd \"\"name\" values ('x')"));
  ASSERT_TRUE(run_to_end(s, "create table nothing_here(x int)"));
  // A strict table with a generated column, a table without rowid, integers
  // past 2^53, blobs, and texts holding a zero byte.
  ASSERT_TRUE(run_to_end(s,
                         "create table strict_one(id integer primary key, big integer, b blob, r real, a any, g "
                         "integer generated always as (big - 1) stored) strict"));
  ASSERT_TRUE(run_to_end(s,
                         "insert into strict_one(id, big, b, r, a) values (1, 9007199254740993, x'', 1e308, "
                         "-9223372036854775808), (2, -9007199254740993, x'0000', -0.0, x'00'), (3, null, null, "
                         "0.30000000000000004, 'a' || char(0) || 'b')"));
  ASSERT_TRUE(run_to_end(s, "create table keyed(k text primary key, v) without rowid"));
  ASSERT_TRUE(run_to_end(s,
                         "insert into keyed values (char(0), 1), ('x' || char(0), char(0) || char(13) || char(10)), "
                         "('y', 2.5)"));

  // An AUTOINCREMENT table whose last numbered row was deleted, and one
  // whose every row was.
  ASSERT_TRUE(run_to_end(s, "create table counted(id integer primary key autoincrement, v text)"));
  ASSERT_TRUE(run_to_end(s, "insert into counted(v) values ('a'), ('b'), ('gone')"));
  ASSERT_TRUE(run_to_end(s, "delete from counted where v = 'gone'"));
  ASSERT_TRUE(run_to_end(s, "create table \"emptied 'one'\"(id integer primary key autoincrement)"));
  ASSERT_TRUE(run_to_end(s, "insert into \"emptied 'one'\" default values"));
  ASSERT_TRUE(run_to_end(s, "delete from \"emptied 'one'\""));

  auto target = chosen_dump_target("main.sql");
  auto run = dump_to(s, ObjectPath{{"main"}}, target);
  auto report = dump_report_of(run.answer.get());
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (DumpReport{7, 8 + 3 + 3 + 2, std::filesystem::file_size(target), false}));
  EXPECT_FALSE(part_file_left(target));

  std::string fresh = (folder / "fresh.sqlite").string();
  ASSERT_TRUE(shell_output("sqlite3 -bail " + fresh + " '.read " + target.string() + "' 2>&1")) << file_text(target);
  // Values and their storage classes, compared both ways.
  for (const std::string table : {"mixed", "\"odd \"\"name\"", "nothing_here", "strict_one", "keyed", "counted"}) {
    std::string each = table == "mixed"        ? "t.*, typeof(v) || typeof(note)"
                       : table == "strict_one" ? "t.*, typeof(b) || typeof(a) || typeof(r)"
                       : table == "keyed"      ? "t.*, typeof(k) || typeof(v)"
                                               : "t.*, 1";
    std::string typed = "(select " + each + " from main." + table + " t)";
    std::string typed_src = "(select " + each + " from src." + table + " t)";
    std::string sql = "attach '" + source_path() + "' as src; select (select count(*) from (select * from " + typed +
                      " except select * from " + typed_src + ")) + (select count(*) from (select * from " + typed_src +
                      " except select * from " + typed + ")), (select count(*) from main." + table +
                      ") - (select count(*) from src." + table + ");";
    std::string quoted;
    for (char c : sql) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    EXPECT_EQ(shell_output("sqlite3 " + fresh + " '" + quoted + "'"), std::optional<std::string>("0|0\n")) << table;
  }
  // The next rows numbered get the numbers the source would give them.
  EXPECT_EQ(shell_output("sqlite3 " + fresh +
                         " \"insert into counted(v) values ('next'); insert into \\\"emptied 'one'\\\" default values; "
                         "select max(id) from counted; select max(id) from \\\"emptied 'one'\\\";\""),
            std::optional<std::string>("4\n2\n"));
}

}  // namespace

// SQLite keeps any bytes as a text; shown in the grid, bytes that are not
// UTF-8 read as U+FFFD, but a dump carrying them so would restore other
// bytes than the source holds: it is refused, and no file is left.
TEST_F(SqliteDump, ATextThatIsNotUtf8StopsTheDump) {
  std::string s = open_source();
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(run_to_end(s, "create table bytes_as_text(id integer primary key, note text)"));
  ASSERT_TRUE(run_to_end(s, "insert into bytes_as_text values (1, 'fine'), (2, cast(x'61ff62' as text))"));
  auto target = chosen_dump_target("bytes.sql");
  auto answer = dump_to(s, ObjectPath{{"main", "bytes_as_text"}}, target).answer.get();
  EXPECT_EQ(kind_of(answer), "Refused");
  EXPECT_EQ(message_of(answer),
            "a text in column 2 holds bytes that are not UTF-8, which cannot be carried as they are, so nothing was "
            "written from it");
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(part_file_left(target));
}

namespace {

// Tables pointing at each other with foreign keys, the pointing table
// sorting first and a row pointing at a later row of its own table: a
// shell that checks foreign keys restores the whole database's dump and a
// single table's, with the keys checking again once the file has run.
TEST_F(SqliteDump, ForeignKeysRestoreInAShellThatChecksThem) {
  std::string s = open_source();
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(run_to_end(s, "create table z_parent(id integer primary key, label text)"));
  ASSERT_TRUE(run_to_end(s,
                         "create table a_child(id integer primary key, parent_id int references z_parent(id), next_id "
                         "int references a_child(id))"));
  ASSERT_TRUE(run_to_end(s, "insert into z_parent values (1, 'one'), (2, 'two')"));
  ASSERT_TRUE(run_to_end(s, "insert into a_child values (2, 1, null), (1, 2, 2)"));
  const std::string each = "select * from z_parent; select * from a_child order by id;";
  struct Case {
    ObjectPath path;
    std::string fresh_setup;  // what the restoring file holds already
  };
  for (const auto& c : {Case{ObjectPath{{"main"}}, ""}, Case{ObjectPath{{"main", "a_child"}},
                                                             "create table z_parent(id integer primary key, label "
                                                             "text); insert into z_parent values (1, 'one'), (2, "
                                                             "'two');"}}) {
    auto target = chosen_dump_target("keys" + std::to_string(c.path.value.size()) + ".sql");
    ASSERT_TRUE(dump_report_of(dump_to(s, c.path, target).answer.get()));
    std::string fresh = (folder / ("keys" + std::to_string(c.path.value.size()) + ".sqlite")).string();
    ASSERT_TRUE(shell_output("sqlite3 -bail " + fresh + " \"" + c.fresh_setup + "\""));
    auto restored = shell_output("printf 'pragma foreign_keys = on;\\n.read " + target.string() +
                                 "\\npragma foreign_key_check;\\n" + each + "' | sqlite3 -bail " + fresh + " 2>&1");
    EXPECT_EQ(restored, shell_output("sqlite3 " + source_path() + " '" + each + "'")) << file_text(target);
  }
  // The file turns the checks off only where a dumped table has a key.
  ASSERT_TRUE(run_to_end(s, "create table plain(x int)"));
  auto target = chosen_dump_target("plain.sql");
  ASSERT_TRUE(dump_report_of(dump_to(s, ObjectPath{{"main", "plain"}}, target).answer.get()));
  EXPECT_EQ(file_text(target).find("foreign_keys"), std::string::npos) << file_text(target);
}

}  // namespace

namespace {

// Reals at the edges of what a literal says, in columns that keep a value's
// class as it comes (no type, ANY of a strict table) and in a REAL column,
// and tables named like SQLite's own keywords: sqlite3 reads the file back
// into the same values of the same classes.
TEST_F(SqliteDump, EdgeRealsAndKeywordNamesComeBackAsTheyWere) {
  std::string s = open_source();
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(run_to_end(s, "create table [select] (\"from\" integer primary key, `where`, r real)"));
  ASSERT_TRUE(run_to_end(s, "create table \"order\" (\"group\" any) strict"));
  ASSERT_TRUE(run_to_end(s,
                         "insert into [select] values (1, 2.0, 2.0), (2, 1e20, 1e20), (3, 9e999, -9e999), (4, "
                         "-9223372036854775808.0, 4.9e-324), (5, 123456789012345680000.0, 1.7976931348623157e308)"));
  ASSERT_TRUE(run_to_end(s, "insert into \"order\" select `where` from [select]"));
  auto target = chosen_dump_target("edges.sql");
  ASSERT_TRUE(dump_report_of(dump_to(s, ObjectPath{{"main"}}, target).answer.get()));
  std::string fresh = (folder / "edges.sqlite").string();
  ASSERT_TRUE(shell_output("sqlite3 -bail " + fresh + " '.read " + target.string() + "' 2>&1")) << file_text(target);
  const std::string each =
      "select \"from\", typeof(\"where\"), quote(\"where\"), typeof(r), quote(r) from [select] order by 1; select "
      "typeof(\"group\"), quote(\"group\") from \"order\" order by rowid;";
  auto source = shell_output("sqlite3 " + source_path() + " '" + each + "'");
  ASSERT_TRUE(source);
  EXPECT_NE(source->find("real|2.0"), std::string::npos) << *source;
  EXPECT_EQ(shell_output("sqlite3 " + fresh + " '" + each + "'"), source) << file_text(target);
}

}  // namespace

namespace {

// A database with what SQLite keeps beside its tables: a trigger that would
// add rows if the file made it before them, views reading views named
// before them, a virtual generated column and a full-text table with its
// shadow tables. The database's dump holds its tables alone; sqlite3
// restores it with every table's rows as the source has them, and none of
// the full-text table's shadow tables stands there as a table of its own.
TEST_F(SqliteDump, TriggersViewsAndFullTextTablesStayOutOfADatabaseDump) {
  std::string s = open_source();
  ASSERT_FALSE(s.empty());
  for (const char* sql :
       {"create table z_items(id integer primary key, price int, doubled int generated always as "
        "(price * 2) virtual)",
        "create table logged(id int)",
        "create trigger noted after insert on z_items begin insert into logged values (new.id); end",
        "insert into z_items(id, price) values (1, 10), (2, 20)",
        "create view a_top as select count(*) as n from m_mid",
        "create view m_mid as select * from z_items where price > 10",
        "create virtual table docs using fts5(title, body)", "insert into docs values ('first', 'some words')"})
    ASSERT_TRUE(run_to_end(s, sql)) << sql;
  auto target = chosen_dump_target("beside.sql");
  auto report = dump_report_of(dump_to(s, ObjectPath{{"main"}}, target).answer.get());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->tables, 2u) << file_text(target);
  std::string fresh = (folder / "beside.sqlite").string();
  ASSERT_TRUE(shell_output("sqlite3 -bail " + fresh + " '.read " + target.string() + "' 2>&1")) << file_text(target);
  const std::string each = "select * from z_items order by id; select * from logged order by id;";
  auto source = shell_output("sqlite3 " + source_path() + " '" + each + "'");
  ASSERT_TRUE(source);
  EXPECT_EQ(*source, "1|10|20\n2|20|40\n1\n2\n");
  EXPECT_EQ(shell_output("sqlite3 " + fresh + " '" + each + "'"), source) << file_text(target);
  EXPECT_EQ(shell_output("sqlite3 " + fresh + " 'select group_concat(name) from sqlite_schema'"),
            std::optional<std::string>("logged,z_items\n"));
}

}  // namespace

namespace {

// Tables made in the order of their names, so that the sqlite3 shell's own
// .dump of the source and of the restored file list them alike: a name of
// mixed case, quotes and unicode with a check, a table of one column, one of
// no rows, a WITHOUT ROWID table keyed by text, and 2500 rows past the
// batches' boundaries holding every byte in blobs and every control
// character in texts. The two .dump texts are the same, row for row.
TEST_F(SqliteDump, TheShellsOwnDumpOfTheRestoredFileIsTheSources) {
  std::string s = open_source();
  ASSERT_FALSE(s.empty());
  for (const char* sql :
       {"create table \"A \"\"Tab\"\"\" (\"Ünï 'c'\" text check (length(\"Ünï 'c'\") < 100), [x y] real)",
        "insert into \"A \"\"Tab\"\"\" values ('é', -1.5), ('🦆', 1e-310), (null, 0.1)",
        "create table b_many (id integer primary key, b blob, t text, n numeric)",
        "with recursive k (i) as (select 0 union all select i + 1 from k where i < 2499) insert into b_many select "
        "i, null, char(i % 32 + 1, 127, 10, 13) || i, case when i % 3 = 0 then i when i % 3 = 1 then i * 0.25 else "
        "'n' || i end from k",
        "create table c_one (only_one)", "insert into c_one values (x''), (''), (null)", "create table d_none (x int)",
        "create table e_keyed (k text primary key, v int) without rowid",
        "insert into e_keyed values ('b', 1), ('a', 2)"})
    ASSERT_TRUE(run_to_end(s, sql)) << sql;
  std::string blobs = "update b_many set b = case id";
  for (int i = 0; i < 2500; ++i) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", i % 256, (i + 1) % 256, (i + 2) % 256, (i + 3) % 256);
    blobs += " when " + std::to_string(i) + " then x'" + hex + "'";
  }
  ASSERT_TRUE(run_to_end(s, blobs + " end"));
  auto target = chosen_dump_target("shell.sql");
  ASSERT_TRUE(dump_report_of(dump_to(s, ObjectPath{{"main"}}, target).answer.get()));
  std::string fresh = (folder / "shell.sqlite").string();
  ASSERT_TRUE(shell_output("sqlite3 -bail " + fresh + " '.read " + target.string() + "' 2>&1")) << file_text(target);
  auto source = shell_output("sqlite3 " + source_path() + " .dump");
  ASSERT_TRUE(source);
  EXPECT_NE(source->find("X'fcfdfeff'"), std::string::npos);
  EXPECT_EQ(shell_output("sqlite3 " + fresh + " .dump"), source);
}

}  // namespace
