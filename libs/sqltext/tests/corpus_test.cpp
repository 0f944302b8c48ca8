// The splitter against real scripts that others wrote, checked against what
// each server's own client sends: every SQL file Debian's postgresql-15
// installs, run by psql and read back from the server's statement log
// (log_statement = all), and every SQL file mariadb-server installs, plus a
// mariadb-dump of a database with a routine, a trigger and an event, run by
// the mariadb client and read back from the server's general log. Each file
// is cut by the splitter too, and the two lists of statements must agree
// one by one; a difference names the file, the statement's number and both
// texts. The client's own commands (psql's backslash lines, DELIMITER) are
// reported and left out: psql is given the file without its backslash lines
// (an extension script's "\echo ... \quit" would end psql at its first
// line), and the splitter is given the file as it is, whose pieces of
// psql's own are left out of the comparison.
//
// Statements are compared as the server reads them: their significant
// tokens, in order (the clients send comments and blanks their own way).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "mariadb_server.h"
#include "pg_cluster.h"
#include "qv/sqltext/split.h"
#include "qv/sqltext/tokens.h"

using namespace qv::sqltext;
namespace fs = std::filesystem;

namespace {

const auto* pg_env = ::testing::AddGlobalTestEnvironment(new qv::pgtest::ClusterEnv("qv-corpus-pg"));
const auto* my_env = ::testing::AddGlobalTestEnvironment(new qv::mytest::ServerEnv());

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Runs a shell command; answers its standard output.
std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// The significant tokens of a statement, with a final ";" dropped (psql
// sends it with the statement).
std::vector<std::string> tokens_of(Dialect d, std::string_view text) {
  std::vector<Token> toks;
  (void)tokenize(d, text, toks);
  std::vector<std::string> out;
  for (const auto& t : toks)
    if (!t.is_trivia()) out.emplace_back(text.substr(t.start, t.end - t.start));
  if (!out.empty() && out.back() == ";") out.pop_back();
  return out;
}

std::string shortened(std::string_view s) {
  std::string out(s.substr(0, 300));
  if (s.size() > 300) out += " …";
  return out;
}

// Compares the splitter's pieces with what the client sent, statement by
// statement; answers the first difference, or "".
std::string first_difference(Dialect d, const std::vector<std::string>& ours, const std::vector<std::string>& sent) {
  const std::size_t n = std::max(ours.size(), sent.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= ours.size())
      return "statement " + std::to_string(i + 1) +
             " was sent by the client and not cut by the splitter: " + shortened(sent[i]);
    if (i >= sent.size())
      return "statement " + std::to_string(i + 1) +
             " was cut by the splitter and not sent by the client: " + shortened(ours[i]);
    if (tokens_of(d, ours[i]) != tokens_of(d, sent[i]))
      return "statement " + std::to_string(i + 1) + " differs:\n  splitter: " + shortened(ours[i]) +
             "\n  client:   " + shortened(sent[i]);
  }
  return "";
}

std::vector<std::string> pieces(Kind k, const std::string& text, bool* stopped = nullptr) {
  ScriptSplit s = split_statements(k, text);
  if (stopped) *stopped = s.stopped;
  std::vector<std::string> out;
  for (const auto& p : s.pieces) out.push_back(text.substr(p.start, p.end - p.start));
  return out;
}

// ---- PostgreSQL ----------------------------------------------------------------------------------------

// psql's backslash commands at the start of a line (outside quoted text):
// they are psql's own, reported and taken out for psql (the line stays,
// empty). The splitter reads them itself.
std::string without_psql_commands(const std::string& text, std::vector<std::string>& found) {
  std::vector<Token> toks;
  (void)tokenize(Dialect::Postgres, text, toks);
  std::string out = text;
  for (const auto& t : toks) {
    if (t.kind != TokenKind::PsqlCommand && t.kind != TokenKind::ClientCommand) continue;
    found.push_back(text.substr(t.start, t.end - t.start));
    std::fill(out.begin() + t.start, out.begin() + t.end, ' ');
  }
  return out;
}

// The statements one psql session sent, in order, from the server's log:
// "statement: ..." records, and the text of a statement the server could
// not parse (logged only as "STATEMENT: ..." after its error). A record's
// continuation lines begin with a tab.
std::vector<std::string> sent_by(const std::string& log, const std::string& app) {
  std::vector<std::string> out;
  const std::string mark = "] " + app + " ";
  std::istringstream in(log);
  std::string line, text, kind;
  bool mine = false;
  // A statement that parsed and then failed is logged twice: as
  // "statement:" and, after its error, as "STATEMENT:".
  bool logged_unfailed = false;
  auto close = [&] {
    if (!mine) return;
    if (kind == "statement") {
      out.push_back(text);
      logged_unfailed = true;
    } else if (!(logged_unfailed && out.back() == text)) {
      out.push_back(text);
      logged_unfailed = false;
    } else {
      logged_unfailed = false;
    }
    mine = false;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '\t') {
      if (mine) text += "\n" + line.substr(1);
      continue;
    }
    close();
    std::size_t at = line.find(mark);
    if (at == std::string::npos) continue;
    std::string rest = line.substr(at + mark.size());
    for (const char* k : {"LOG:  statement: ", "STATEMENT:  "}) {
      if (rest.rfind(k, 0) == 0) {
        mine = true;
        kind = std::string(k).find("statement") != std::string::npos ? "statement" : "STATEMENT";
        text = rest.substr(std::string(k).size());
      }
    }
  }
  close();
  return out;
}

TEST(ScriptCorpus, PostgresScriptsSplitAsPsqlSendsThem) {
  if (!qv::pgtest::ready()) GTEST_SKIP() << qv::pgtest::kMissing;
  const fs::path share = "/usr/share/postgresql/15";
  std::vector<fs::path> files;
  for (const fs::path dir : {share, share / "extension"})
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".sql") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 100u) << "postgresql-15 installs its scripts in " << share;

  // One psql run over every file, a marker statement before each, in one
  // transaction: after the first failure every statement fails at once (it
  // is still logged), and nothing any script does outlives the run.
  const fs::path work = fs::path(qv::pgtest::cluster().dir) / "corpus";
  fs::create_directories(work);
  std::vector<std::string> texts;
  std::string args;
  std::size_t meta = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::vector<std::string> found;
    texts.push_back(read_file(files[i]));
    const std::string for_psql = without_psql_commands(texts.back(), found);
    meta += found.size();
    for (const auto& f : found) std::cout << "left out of " << files[i].filename().string() << ": " << f << "\n";
    const fs::path copy = work / (std::to_string(i) + ".sql");
    write_file(copy, for_psql);
    args += " -c " + quoted("select 'qv corpus file " + std::to_string(i) + "'") + " -f " + quoted(copy.string());
  }
  std::cout << meta << " psql commands left out of " << files.size() << " files\n";
  const std::string app = "qv-corpus-" + std::to_string(::getpid());
  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  run("PGAPPNAME=" + app + " PGPASSWORD=" + qv::pgtest::fact("PGT_SUPERPASS") +
          " /usr/lib/postgresql/15/bin/psql -X -q -1 -h " + qv::pgtest::fact("PGT_SOCKET_DIR") + " -p " +
          qv::pgtest::fact("PGT_PORT") + " -U " + qv::pgtest::fact("PGT_SUPERUSER") + " -d " +
          qv::pgtest::fact("PGT_DATABASE") + args + " >/dev/null 2>&1",
      &status);
  std::cout << "psql ran " << files.size() << " files in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
            << " ms\n";

  // The log, cut at the markers.
  std::vector<std::string> sent = sent_by(read_file(qv::pgtest::fact("PGT_LOG")), app);
  std::vector<std::vector<std::string>> per_file(files.size());
  std::optional<std::size_t> current;
  for (const auto& s : sent) {
    const std::string marker = "select 'qv corpus file ";
    if (s.rfind(marker, 0) == 0) {
      current = std::stoul(s.substr(marker.size()));
      continue;
    }
    if (current && *current < files.size()) per_file[*current].push_back(s);
  }
  std::size_t statements = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    bool stopped = false;
    // The file as it is: psql's own lines are pieces the console never
    // sends, and every other piece is what psql sent.
    std::vector<std::string> ours;
    for (auto& p : pieces(Kind::Postgres, texts[i], &stopped))
      if (!p.starts_with("\\")) ours.push_back(std::move(p));
    statements += ours.size();
    EXPECT_FALSE(stopped) << files[i] << " does not tokenize to its end";
    // psql's own COMMIT of the single transaction ends the last file.
    if (i + 1 == files.size() && !per_file[i].empty() && per_file[i].back() == "COMMIT") per_file[i].pop_back();
    EXPECT_EQ(first_difference(Dialect::Postgres, ours, per_file[i]), "") << files[i];
  }
  std::cout << statements << " statements agree\n";
  EXPECT_GT(statements, 3000u);
}

// ---- MariaDB ---------------------------------------------------------------------------------------------

std::string mariadb_root(const std::string& args) {
  return "mariadb --no-defaults --protocol=socket -S " + qv::mytest::fact("MYT_SOCKET") + " -u root -p" +
         qv::mytest::fact("MYT_ROOT_PASSWORD") + " " + args;
}

std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The statements the connection that sent `marker` sent after it, from the
// general log (a table of the CSV engine, read in the order it was
// written): its queries, and "use" for each database it chose (the client's
// own "SELECT DATABASE()" before that is the client's).
std::vector<std::string> logged_after(const std::string& marker) {
  const std::string sql =
      "select command_type, argument from mysql.general_log where thread_id = (select thread_id from "
      "mysql.general_log where argument = x'" +
      hex(marker) + "' limit 1) and command_type in ('Query', 'Init DB')";
  // In batch mode the client writes a line feed, a tab, a backslash and a
  // zero byte of a value as \n, \t, \\ and \0.
  std::string out = run(mariadb_root("-N -B -e " + quoted(sql)));
  std::vector<std::string> rows;
  std::istringstream in(out);
  std::string line;
  bool seen = false;
  while (std::getline(in, line)) {
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string type = line.substr(0, tab), raw = line.substr(tab + 1), arg;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        char c = raw[++i];
        arg += c == 'n' ? '\n' : c == 't' ? '\t' : c == '0' ? '\0' : c;
      } else {
        arg += raw[i];
      }
    }
    if (!seen) {
      seen = arg == marker;
      continue;
    }
    if (type == "Init DB") {
      if (!rows.empty() && rows.back() == "SELECT DATABASE()") rows.pop_back();
      rows.push_back("use");
    } else {
      rows.push_back(arg);
    }
  }
  return rows;
}

// A "use" statement as the log shows it: the client chooses the database
// by name with a command of its own, which the log writes with the name, or
// with the server's refusal in its place.
std::string as_sent(const std::string& piece) {
  auto toks = tokens_of(Dialect::Mysql, piece);
  if (toks.size() == 2 && iequals(toks[0], "use")) return "use";
  return piece;
}

// The mariadb client's backslash commands outside quoted text ("\-", the
// sandbox mode a dump asks for on its first line): the client's own,
// reported and taken out.
std::string without_client_commands(const std::string& label, const std::string& text) {
  std::vector<Token> toks;
  (void)tokenize(Dialect::Mysql, text, toks);
  std::string out = text;
  for (std::size_t i = 0; i + 1 < toks.size(); ++i) {
    if (toks[i].kind != TokenKind::Other || text[toks[i].start] != '\\' || toks[i + 1].start != toks[i].end) continue;
    std::cout << "left out of " << label << ": " << text.substr(toks[i].start, 2) << "\n";
    out.replace(toks[i].start, 2, "  ");
  }
  return out;
}

// Runs `text` through the mariadb client as `user`, after a marker, and
// compares what it sent with the splitter's pieces.
void check_with_mariadb(const std::string& label, const std::string& original, const std::string& login) {
  const std::string text = without_client_commands(label, original);
  static int n = 0;
  const std::string marker = "qv corpus " + std::to_string(::getpid()) + " " + std::to_string(++n);
  const fs::path work = fs::path(qv::mytest::server().dir) / "corpus";
  fs::create_directories(work);
  const fs::path input = work / (std::to_string(n) + ".sql");
  write_file(input, "select '" + marker + "';\n" + text);
  const auto started = std::chrono::steady_clock::now();
  run("mariadb --no-defaults --force " + login + " < " + quoted(input.string()) + " >/dev/null 2>&1");
  std::cout << label << ": the client ran it in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
            << " ms\n";
  auto sent = logged_after("select '" + marker + "'");
  bool stopped = false;
  std::vector<std::string> ours;
  for (const auto& p : pieces(Kind::Mysql, text, &stopped)) ours.push_back(as_sent(p));
  EXPECT_FALSE(stopped) << label << " does not tokenize to its end";
  std::size_t delimiters = 0;
  std::vector<Token> toks;
  (void)tokenize(Dialect::Mysql, text, toks);
  for (const auto& t : toks) delimiters += t.kind == TokenKind::ClientCommand;
  std::cout << label << ": " << ours.size() << " statements, " << delimiters << " DELIMITER lines left out\n";
  EXPECT_EQ(first_difference(Dialect::Mysql, ours, sent), "") << label;
}

class MariadbCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qv::mytest::ready()) GTEST_SKIP() << qv::mytest::kMissing;
    static bool logging = false;
    if (!logging) {
      ASSERT_EQ(qv::mytest::as_root("set global log_output = 'TABLE'; set global general_log = 1"), 0);
      logging = true;
    }
  }
  // A login that may do nothing outside its own database: the system
  // scripts' statements reach the server (and its log) and change nothing.
  static std::string plain_login() {
    return "-h " + qv::mytest::fact("MYT_HOST") + " -P " + qv::mytest::fact("MYT_PORT") + " -u " +
           qv::mytest::fact("MYT_PLAIN_USER") + " -p" + qv::mytest::fact("MYT_PLAIN_PASSWORD") + " " +
           qv::mytest::fact("MYT_DATABASE");
  }
};

TEST_F(MariadbCorpus, InstalledScriptsSplitAsTheClientSendsThem) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator("/usr/share/mysql"))
    if (e.path().extension() == ".sql") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 5u) << "mariadb-server installs its scripts in /usr/share/mysql";
  for (const auto& f : files) check_with_mariadb(f.filename().string(), read_file(f), plain_login());
}

TEST_F(MariadbCorpus, DumpWithRoutineTriggerAndEventSplitsAsTheClientSendsIt) {
  const std::string db = "qv_dumped";
  const fs::path setup = fs::path(qv::mytest::server().dir) / "dumped.sql";
  write_file(setup, "create database " + db + ";\nuse " + db +
                        ";\ncreate table t (a int, b varchar(20));\n"
                        "insert into t values (1, 'it''s; \\\\ */');\n"
                        "delimiter //\n"
                        "create procedure p(x int) begin select x; select x + 1; end//\n"
                        "create trigger tr before insert on t for each row begin set new.a = new.a + 1;\n"
                        "  set new.b = concat(new.b, ';;'); end//\n"
                        "create event e on schedule every 1 day disable do begin delete from t where a < 0;\n"
                        "  insert into t values (0, 'x'); end//\n");
  int status = 0;
  run(mariadb_root("< " + quoted(setup.string())), &status);
  ASSERT_EQ(status, 0);
  const std::string dump = run("mariadb-dump --no-defaults --protocol=socket -S " + qv::mytest::fact("MYT_SOCKET") +
                                   " -u root -p" + qv::mytest::fact("MYT_ROOT_PASSWORD") +
                                   " --routines --triggers --events --databases " + db + " 2>/dev/null",
                               &status);
  ASSERT_EQ(status, 0);
  for (const char* part : {"DELIMITER ;;", "/*!50003 trigger tr", "PROCEDURE `p`", "EVENT `e`", "/*!40101 SET"})
    ASSERT_NE(dump.find(part), std::string::npos) << "the dump holds " << part;
  // Loaded again by root, into a database of another name.
  const std::string again = "qv_loaded";
  std::string text = dump;
  for (std::size_t at; (at = text.find(db)) != std::string::npos;) text.replace(at, db.size(), again);
  check_with_mariadb(
      "mariadb-dump", text,
      "--protocol=socket -S " + qv::mytest::fact("MYT_SOCKET") + " -u root -p" + qv::mytest::fact("MYT_ROOT_PASSWORD"));
  // Every object came back.
  const std::string count = run(mariadb_root(
      "-N -B -e " + quoted("select (select count(*) from information_schema.routines where routine_schema = '" + again +
                           "') + (select count(*) from information_schema.triggers where trigger_schema = '" + again +
                           "') + (select count(*) from information_schema.events where event_schema = '" + again +
                           "') + (select count(*) from " + again + ".t)")));
  EXPECT_EQ(count, "4\n");
}

}  // namespace
