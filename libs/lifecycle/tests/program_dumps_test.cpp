// Real dumps restored through the program as a window restores them: the
// file picked in the program's own dialog and opened with read_script, cut
// by split_script, and every piece run with execute_query, in order, until
// one fails (Run everything). The source is made by the server's own client,
// dumped by the server's own dump tool, restored into a fresh database, and
// the dump of the copy must equal the dump of the source.
#include <cstdio>

#include "mariadb_server.h"
#include "pg_cluster.h"
#include "program_fixture.h"
#include "qv/core/json.h"
#include "qv/core/script_text.h"

using namespace qv;
using namespace qv::lifecycle::testing;

namespace {

const auto* g_dumps_pg = ::testing::AddGlobalTestEnvironment(new pgtest::ClusterEnv("qv-lifecycle-dumps"));
const auto* g_dumps_my = ::testing::AddGlobalTestEnvironment(new mytest::ServerEnv);

// A shell command's standard output; its exit status in `status`.
std::string shell(const std::string& cmd, int& status) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  status = ::pclose(p);
  return out;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A dump without the lines that differ between two dumps of equal
// databases: psql's \restrict and \unrestrict (their key is new each time),
// and MariaDB's comments that name the database or the date.
std::string comparable(const std::string& dump) {
  std::string out;
  std::size_t at = 0;
  while (at < dump.size()) {
    std::size_t nl = dump.find('\n', at);
    std::size_t end = nl == std::string::npos ? dump.size() : nl + 1;
    const std::string line = dump.substr(at, end - at);
    at = end;
    if (line.starts_with("\\restrict ") || line.starts_with("\\unrestrict ") || line.starts_with("-- Host: ") ||
        line.starts_with("-- Dump completed on ") ||
        (line.starts_with("-- Dumping ") && line.find(" for database '") != std::string::npos))
      continue;
    out += line;
  }
  return out;
}

class ProgramDumps : public ProgramTest {
 protected:
  void SetUp() override {
    home.extra["QUORVANTEL_SCRIPTED_DIALOGS"] = "1";
    ASSERT_NO_FATAL_FAILURE(start_program(""));
    unlock_secrets();
  }

  std::string open(const std::string& kind, const std::string& port, const std::string& database,
                   const std::string& user, const std::string& password) {
    Json draft = connection_draft({{"name", Json("Restore " + kind)},
                                   {"kind", Json(kind)},
                                   {"port", Json(static_cast<std::int64_t>(std::stoi(port)))},
                                   {"database", Json(database)},
                                   {"username", Json(user)}});
    return open_session_on(save_connection(std::move(draft), Json(password)));
  }

  // The file opened as the console opens one: picked in the dialog, read.
  std::pair<int, std::string> read_script(const fs::path& file) {
    call_data(home.call("test_dialog_answer", R"({"path":)" + json_text(file.string()) + "}"));
    call_data(home.call("pick_open_path", "{}"));
    return home.call("read_script", R"({"path":)" + json_text(file.string()) + "}");
  }

  // Run everything: the pieces in order, up to the first that fails. Answers
  // the pieces run and the failure's answer ("" when none failed).
  std::pair<std::vector<std::string>, std::string> run_everything(const std::string& session, const std::string& kind,
                                                                  const std::string& text) {
    Json list =
        call_data(home.call("split_script", R"({"kind":)" + json_text(kind) + R"(,"sql":)" + json_text(text) + "}"));
    std::vector<std::string> ran;
    for (const auto& s : list.as_array()) {
      const std::string piece = text_at(s, "text");
      ran.push_back(piece);
      auto [status, lines] = execute(session, piece);
      if (status != 0) return {ran, lines.empty() ? std::string() : lines.back()};
    }
    return {ran, ""};
  }
  // A dump that holds each of `parts`, written to a file, opened with
  // read_script and run everything: no piece fails, and none is one of the
  // client's own lines (the console takes those).
  void restore_whole(const std::string& session, const std::string& kind, const std::string& dumped,
                     std::initializer_list<const char*> parts) {
    for (const char* part : parts) ASSERT_NE(dumped.find(part), std::string::npos) << "the dump holds " << part;
    const fs::path file = home.dir.path / (kind + "-dump.sql");
    std::ofstream(file, std::ios::binary) << dumped;
    Json read = call_data(read_script(file));
    auto [ran, failure] = run_everything(session, kind, text_at(read, "text"));
    EXPECT_EQ(failure, "") << "after " << ran.size() << " pieces: " << (ran.empty() ? "" : ran.back());
    for (const auto& p : ran) EXPECT_FALSE(p.starts_with("\\")) << p;
  }
};

// ---- PostgreSQL ----------------------------------------------------------------------------------------------

std::string pg_as(const std::string& user_key, const std::string& pass_key, const std::string& database,
                  const std::string& tool, const std::string& args, int& status) {
  return shell("PGPASSWORD=" + pgtest::fact(pass_key) + " /usr/lib/postgresql/15/bin/" + tool + " -X -h " +
                   pgtest::fact("PGT_HOST") + " -p " + pgtest::fact("PGT_PORT") + " -U " + pgtest::fact(user_key) +
                   " -d " + database + " " + args + " 2>&1",
               status);
}

std::string pg_dump(const std::string& database) {
  int status = 0;
  std::string out =
      shell("PGPASSWORD=" + pgtest::fact("PGT_PASSWORD") + " pg_dump -h " + pgtest::fact("PGT_HOST") + " -p " +
                pgtest::fact("PGT_PORT") + " -U " + pgtest::fact("PGT_USER") + " " + database + " 2>&1",
            status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// What pg_dump finds hard to read back: routine bodies in $$, $_$ and nested
// tags, BEGIN ATOMIC routines, a rule of two actions, a trigger, a policy,
// COPY rows holding \\., tabs, backslashes, line breaks and \N, and large
// objects.
const char* kPgSource = R"sql(
create table items (id serial primary key, body text, n int, data bytea);
create table audit (id int, what text, op text);
create function f_dollar(x int) returns int language plpgsql as $$
begin
  return x + 1; -- a ; in a comment
end
$$;
create function f_nested(t text) returns text language plpgsql as $_$
declare q text := $q$it's; $$ inside$q$;
begin
  execute $e$select $1 || ';'$e$ into q using t;
  return q;
end
$_$;
create function f_atomic(a int) returns int language sql
  begin atomic select a * 2; select case when a > 0 then a end; end;
create procedure p_atomic(inout a int) language sql begin atomic select a + 1; end;
create function trg() returns trigger language plpgsql as $$
begin insert into audit values (new.id, new.body, tg_op); return new; end $$;
create trigger items_audit after insert or update on items for each row execute function trg();
create table r_src (a int);
create table r_one (a int);
create table r_two (a int);
create rule r_both as on insert to r_src do instead
  (insert into r_one values (new.a); insert into r_two values (new.a + 1));
alter table items enable row level security;
create policy p_items on items using (n > 0);
insert into items (body, n, data) values
  (E'a\\.b', 1, '\x00ff'), (E'\\.', 2, null), (E'tab\there', 3, '\x5c2e'),
  (E'back\\slash \\N', 4, ''), (null, 5, null), (E'line\nbreak\r', 6, '\x0a'), ('\N', 7, '\x5c4e');
insert into r_src values (10);
select lo_from_bytea(0, '\x0001025c2e0a'::bytea), lo_from_bytea(0, ''::bytea);
)sql";

TEST_F(ProgramDumps, PgDumpRestoresWhole) {
  if (!pgtest::ready()) GTEST_SKIP() << pgtest::kMissing;
  const std::string owner = pgtest::fact("PGT_USER");
  ASSERT_EQ(pgtest::psql_superuser("-c 'create database qv_source owner " + owner +
                                   "' -c 'create database qv_copy owner " + owner + "'"),
            0);
  const fs::path source = home.dir.path / "source.sql";
  std::ofstream(source) << kPgSource;
  int status = 0;
  std::string made =
      pg_as("PGT_USER", "PGT_PASSWORD", "qv_source", "psql", "-q -v ON_ERROR_STOP=1 -f " + quoted(source), status);
  ASSERT_EQ(status, 0) << made;

  // Debian's pg_dump (15.18) opens and closes a plain dump with \restrict and \unrestrict.
  const std::string dumped = pg_dump("qv_source");
  const std::string s = open("postgres", pgtest::fact("PGT_PORT"), "qv_copy", owner, pgtest::fact("PGT_PASSWORD"));
  ASSERT_FALSE(s.empty());
  ASSERT_NO_FATAL_FAILURE(restore_whole(s, "postgres", dumped,
                                        {"\n\\restrict ", "\n\\unrestrict ", "BEGIN ATOMIC", "$_$", "COPY public.items",
                                         "a\\\\.b", "lo_open", "CREATE POLICY"}));
  EXPECT_EQ(comparable(pg_dump("qv_copy")), comparable(dumped));
}

// The console's pieces of a script with a line of psql's own that it does
// not carry out: refused before anything is sent, naming it. A statement
// after "\\" on a dump's own line runs, as psql runs it. Of a COPY the
// server refuses: the run stops there, as psql stops with ON_ERROR_STOP, and
// the lines after it reach the server neither as rows nor as statements.
TEST_F(ProgramDumps, PsqlLinesAndARefusedCopyAsPsqlReadsThem) {
  if (!pgtest::ready()) GTEST_SKIP() << pgtest::kMissing;
  const std::string s = open("postgres", pgtest::fact("PGT_PORT"), pgtest::fact("PGT_DATABASE"),
                             pgtest::fact("PGT_USER"), pgtest::fact("PGT_PASSWORD"));
  ASSERT_FALSE(s.empty());

  // A piece of psql's own is refused by the program too.
  auto [status, lines] = execute(s, "\\connect other");
  ASSERT_NE(status, 0);
  EXPECT_TRUE(
      contains(lines.back(), "\\\\connect is a command of psql's own, not SQL, so nothing of this text was sent"))
      << lines.back();

  // A dump's first and last lines are the client's; the statements between
  // run, COPY FROM STDOUT takes its rows as FROM STDIN does.
  auto [ran, failure] =
      run_everything(s, "postgres",
                     "\\restrict k1\ncreate table qv_out (a text);\nCOPY qv_out (a) FROM stdout;\nx\\ty\n\\\\.\n\\.\n"
                     "select 1;\n\\unrestrict k1\n");
  EXPECT_EQ(failure, "");
  EXPECT_EQ(ran.size(), 3u);
  auto rows = chunks_of(execute(s, "select a from qv_out order by a collate \"C\"").second);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(write_json(*rows[0].find("rows")), R"([["\\."],["x\ty"]])");

  // A statement written after "\\" on a line of psql's own runs, as psql
  // runs it: psql's own run is the reference, the console's must match it.
  const std::string separated =
      "\\restrict k2 \\\\ create table qv_sep (a text);\n"
      "\\unrestrict k2 \\\\ insert into qv_sep values ('after the separator');\n";
  const fs::path separated_file = home.dir.path / "separated.sql";
  std::ofstream(separated_file) << separated;
  int psql_status = 0;
  const std::string by_psql = pg_as("PGT_USER", "PGT_PASSWORD", pgtest::fact("PGT_DATABASE"), "psql",
                                    "-q -v ON_ERROR_STOP=1 -f " + quoted(separated_file.string()), psql_status);
  ASSERT_EQ(psql_status, 0) << by_psql;
  const std::string count = "select count(*), min(a) from qv_sep";
  auto psql_rows = chunks_of(execute(s, count).second);
  ASSERT_EQ(psql_rows.size(), 1u);
  EXPECT_EQ(write_json(*psql_rows[0].find("rows")), R"([["1","after the separator"]])");
  ASSERT_EQ(execute(s, "drop table qv_sep").first, 0);
  auto [by_console, none] = run_everything(s, "postgres", separated);
  EXPECT_EQ(none, "");
  EXPECT_EQ(by_console.size(), 2u);
  auto console_rows = chunks_of(execute(s, count).second);
  ASSERT_EQ(console_rows.size(), 1u);
  EXPECT_EQ(write_json(*console_rows[0].find("rows")), write_json(*psql_rows[0].find("rows")));

  auto [stopped, refusal] = run_everything(s, "postgres",
                                           "copy qv_missing from stdin;\ncreate table qv_after_refused (a int);\n"
                                           "\\.\ncreate table qv_after_marker (a int);\n");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_TRUE(contains(refusal, "relation \\\"qv_missing\\\" does not exist")) << refusal;
  auto left = chunks_of(execute(s, "select count(*) from pg_class where relname like 'qv_after%'").second);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(write_json(*left[0].find("rows")), R"([["0"]])");
  const std::string log = read_all(pgtest::fact("PGT_LOG"));
  EXPECT_TRUE(contains(log, "copy qv_missing from stdin")) << "the COPY reached the server";
  EXPECT_FALSE(contains(log, "qv_after_refused")) << "nothing after the refused COPY did";
}

// ---- MariaDB -------------------------------------------------------------------------------------------------

std::string mariadb_dump(const std::string& database, const std::string& extra) {
  int status = 0;
  std::string out = shell("mariadb-dump --no-defaults --protocol=socket -S " + mytest::fact("MYT_SOCKET") +
                              " -u root -p" + mytest::fact("MYT_ROOT_PASSWORD") + " --routines --triggers --events " +
                              extra + " " + database + " 2>/dev/null",
                          status);
  EXPECT_EQ(status, 0);
  return out;
}

// Binary values that are not UTF-8 beside text, a procedure, a trigger and
// an event, made by the server's own client as the program's login.
const char* kMyDump = R"sql(
create table t (id int primary key, b varbinary(16), note varchar(40), blob_col blob);
insert into t values (1, x'00ff5c27', 'it''s; \\ */', x'c328'), (2, null, 'café', x'');
delimiter //
create procedure p(x int) begin select x; select x + 1; end//
create trigger tr before insert on t for each row begin set new.note = concat(new.note, ';;'); end//
create event e on schedule every 1 day starts '2030-01-01 00:00:00' disable do begin delete from t where id < 0;
  insert into t values (0, null, 'x', null); end//
delimiter ;
)sql";

TEST_F(ProgramDumps, MariadbDumpRestoresWholeWithHexBlobAndIsRefusedWithout) {
  if (!mytest::ready()) GTEST_SKIP() << mytest::kMissing;
  const std::string user = mytest::fact("MYT_USER");
  ASSERT_EQ(mytest::as_root("create database qv_source; create database qv_copy; grant all privileges on qv_source.* "
                            "to '" +
                            user + "'@'127.0.0.1'; grant all privileges on qv_copy.* to '" + user + "'@'127.0.0.1'"),
            0);
  const fs::path source = home.dir.path / "source.sql";
  std::ofstream(source) << kMyDump;
  int status = 0;
  std::string made = shell("mariadb --no-defaults -h 127.0.0.1 -P " + mytest::fact("MYT_PORT") + " -u " + user + " -p" +
                               mytest::fact("MYT_PASSWORD") + " qv_source < " + quoted(source) + " 2>&1",
                           status);
  ASSERT_EQ(status, 0) << made;

  const std::string hex = mariadb_dump("qv_source", "--hex-blob");
  const std::string s = open("mysql", mytest::fact("MYT_PORT"), "qv_copy", user, mytest::fact("MYT_PASSWORD"));
  ASSERT_FALSE(s.empty());
  ASSERT_NO_FATAL_FAILURE(
      restore_whole(s, "mysql", hex, {"DELIMITER ;;", "PROCEDURE `p`", "trigger tr", "EVENT `e`", "0x00FF5C27"}));
  EXPECT_EQ(comparable(mariadb_dump("qv_copy", "--hex-blob")), comparable(hex));

  // A default dump holds the binary values as raw bytes: not UTF-8. Opened,
  // the program says so and names --hex-blob; handed over by the headless
  // road, qv-call sends none of it.
  const std::string raw = mariadb_dump("qv_source", "");
  ASSERT_FALSE(is_valid_utf8(raw));
  const fs::path raw_file = home.dir.path / "raw.sql";
  std::ofstream(raw_file, std::ios::binary) << raw;
  auto opened = read_script(raw_file);
  EXPECT_NE(opened.first, 0);
  const std::string line = std::to_string(*line_not_utf8(raw));
  EXPECT_TRUE(contains(opened.second,
                       "that file is not text this application can read: its bytes are not UTF-8 "
                       "from line " +
                           line + " on"))
      << opened.second;
  EXPECT_TRUE(contains(opened.second, "restores when it is made with --hex-blob")) << opened.second;

  Proc handed({QV_CALL, "split_script", R"({"kind":"mysql","sql":")" + raw + "\"}"}, home.env());
  EXPECT_EQ(handed.wait(), 2);
  EXPECT_TRUE(contains(handed.stderr_text(), "the argument text was not sent: its bytes are not UTF-8 from line"))
      << handed.stderr_text();
}

}  // namespace
