// A first SQLite session against the running program, through qv-call
// alone, as a newcomer without any server has it: a database file made on a
// path chosen in the program's dialog, a saved connection, a session, then
// statements, a cancel, the tree, the search and edits.
#include "file_program_fixture.h"
#include "program_fixture.h"
#include "qv/commands/records.h"
#include "qv/core/edit.h"
#include "qv/core/tree_rows.h"
#include "qv/driver/chunks.h"
#include "qv/shell/paths.h"
#include "qv/shell/ws_client.h"
#include "qv/transfer/load_delimited.h"

using namespace qv;
using namespace qv::lifecycle;
using namespace qv::lifecycle::testing;
using namespace std::chrono_literals;

namespace {

class SqliteProgram : public FileProgram {
 protected:
  // Picks `name` in the save dialog, creates the database there, saves a
  // connection to it as the connections window does and opens a session.
  std::string open_new_database(const std::string& name = "first.db") {
    path = (home.dir.path / name).string();
    ok("test_dialog_answer", R"({"path":)" + json_text(path) + "}");
    Json picked = ok("pick_save_path", R"({"suggested":"database.db","filters":[]})");
    EXPECT_EQ(picked.is_string() ? picked.as_string() : "", path);
    ok("create_database", R"({"path":)" + json_text(path) + "}");
    const std::string draft =
        R"({"id":null,"name":"first","kind":"sqlite","host":"","port":0,"database":)" + json_text(path) +
        R"(,"username":"","production":false,"access":"readWrite","colour":"","shareOneConnection":false,)"
        R"("projectId":"default","noHistory":false,"tunnel":null,"hostKey":null,"tls":{"mode":"off"}})";
    const std::string id = save_draft(draft);
    return id.empty() ? std::string() : open_session(id);
  }

  std::string path;
};

std::vector<std::string> names(const Json& nodes) {
  std::vector<std::string> out;
  auto list = from_json<std::vector<TreeNode>>(nodes);
  if (!list) {
    ADD_FAILURE() << list.error() << ": " << write_json(nodes);
    return out;
  }
  for (const auto& n : *list) out.push_back(n.name);
  return out;
}

}  // namespace

TEST_F(SqliteProgram, ANewDatabaseIsMadeOnlyOnAChosenFreePath) {
  std::string session = open_new_database();
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(fs::file_size(path), 0u);  // nothing is written until the first change

  // A path nobody picked is refused, and nothing is made there.
  const std::string other = (home.dir.path / "typed.db").string();
  EXPECT_TRUE(contains(refused("create_database", R"({"path":)" + json_text(other) + "}"),
                       "this application reads and writes only files chosen in its own dialog"));
  EXPECT_FALSE(fs::exists(other));
  // The chosen path, now taken, is never overwritten.
  must(session, "create table kept(v)");
  const auto size = fs::file_size(path);
  EXPECT_TRUE(contains(refused("create_database", R"({"path":)" + json_text(path) + "}"),
                       "there is already a file at that path: open it instead of creating it"));
  EXPECT_EQ(fs::file_size(path), size);

  Json bytes = ok("database_size", R"({"sessionId":)" + json_text(session) + "}");
  ASSERT_TRUE(bytes.is_string()) << write_json(bytes);
  EXPECT_GT(std::stoull(bytes.as_string()), 0u);
}

TEST_F(SqliteProgram, RowsStreamInChunksAndCellsKeepTheirForms) {
  std::string session = open_new_database();
  ASSERT_FALSE(session.empty());
  Ran counted = execute(session,
                        "with recursive r(i) as (select 1 union all select i + 1 from r where i < 1001) "
                        "select i from r");
  ASSERT_EQ(counted.status, 0) << counted.answer;
  std::vector<std::pair<std::uint32_t, std::size_t>> shapes;
  for (const auto& c : counted.chunks) shapes.emplace_back(c.seq, c.rows.size());
  EXPECT_EQ(shapes, (std::vector<std::pair<std::uint32_t, std::size_t>>{{0, 500}, {1, 500}, {2, 1}}));
  ASSERT_EQ(counted.chunks.size(), 3u);
  EXPECT_TRUE(counted.chunks[0].columns.has_value());
  EXPECT_FALSE(counted.chunks[1].columns.has_value());
  EXPECT_EQ(counted.chunks[2].rows[0][0], "1001");
  EXPECT_TRUE(contains(counted.answer, R"("rows":1001)")) << counted.answer;

  Ran cells = execute(session,
                      "select x'00ff' as b, 1e25 as big, 3.0 as whole, null as absent, "
                      "replace(hex(zeroblob(35000)), '0', 'a') as long_text");
  ASSERT_EQ(cells.status, 0) << cells.answer;
  ASSERT_EQ(cells.chunks.size(), 1u);
  const RowChunk& chunk = cells.chunks[0];
  ASSERT_EQ(chunk.rows.size(), 1u);
  const Row& row = chunk.rows[0];
  ASSERT_EQ(row.size(), 5u);
  EXPECT_EQ(row[0], "\\x00ff");
  EXPECT_EQ(row[1], "1e25");
  EXPECT_EQ(row[2], "3.0");
  EXPECT_EQ(row[3], std::nullopt);
  ASSERT_TRUE(row[4]);
  EXPECT_LT(row[4]->size(), 70000u);
  EXPECT_EQ(row[4]->find_first_not_of('a'), std::string::npos);
  EXPECT_EQ(chunk.truncated, (std::vector<TruncatedCell>{{0, 4, 70000}}));
}

TEST_F(SqliteProgram, ACancelledEndlessQueryLeavesTheSessionAnswering) {
  std::string session = open_new_database();
  ASSERT_FALSE(session.empty());
  const std::string request = begin(session);
  Proc endless({QV_CALL, "execute_query",
                statement(session, request,
                          "with recursive r(i) as (select 1 union all select i + 1 from r) select count(*) from r")},
               home.env());
  ASSERT_EQ(endless.wait(50ms), -1) << "the endless statement ended by itself";
  // The cancel may land before the statement reaches the file or while it
  // steps; either way the recursion, which never ends by itself, answers
  // Cancelled.
  ok("cancel_query", R"({"requestId":)" + json_text(request) + "}");
  auto [status, lines] = Proc::rest(endless);
  EXPECT_EQ(status, 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(contains(lines.back(), R"("kind":"Cancelled")")) << lines.back();

  Ran after = execute(session, "select 41 + 1");
  ASSERT_EQ(after.status, 0) << after.answer;
  ASSERT_EQ(after.chunks.size(), 1u);
  EXPECT_EQ(after.chunks[0].rows, (std::vector<Row>{{Cell("42")}}));
}

TEST_F(SqliteProgram, TreeAndSearchShowThePersonsTables) {
  std::string session = open_new_database();
  ASSERT_FALSE(session.empty());
  for (const char* sql : {"create table t(a, b, c, primary key (b, a))", "create table a_b(x)", "create table axb(x)",
                          "create table sqlitedata(v)", "create table sqlite(v)"})
    must(session, sql);

  const std::string at = R"({"sessionId":)" + json_text(session) + R"(,"path":)";
  Json roots = ok("tree_children", at + "[]}");
  auto root_nodes = from_json<std::vector<TreeNode>>(roots);
  ASSERT_TRUE(root_nodes && !root_nodes->empty()) << write_json(roots);
  EXPECT_EQ(root_nodes->front().name, "main");
  EXPECT_EQ(root_nodes->front().badges, (std::vector<NodeBadge>{NodeBadge::DefaultSchema}));

  // SQLite's own tables stay hidden; a person's table named like them does not.
  EXPECT_EQ(names(ok("tree_children", at + R"(["main"]})")),
            (std::vector<std::string>{"a_b", "axb", "sqlite", "sqlitedata", "t"}));
  auto columns = from_json<std::vector<TreeNode>>(ok("tree_children", at + R"(["main","t"]})"));
  ASSERT_TRUE(columns);
  ASSERT_EQ(columns->size(), 3u);
  for (int i : {0, 1}) {
    const auto& badges = (*columns)[i].badges;
    EXPECT_NE(std::find(badges.begin(), badges.end(), NodeBadge::PrimaryKey), badges.end()) << (*columns)[i].name;
  }
  EXPECT_TRUE((*columns)[2].badges.empty());

  const std::string search = R"({"sessionId":)" + json_text(session) + R"(,"needle":)";
  EXPECT_EQ(names(ok("search_catalog", search + R"("a_b","limit":50})")), (std::vector<std::string>{"a_b"}));
  EXPECT_EQ(names(ok("search_catalog", search + R"("sqlite","limit":50})")),
            (std::vector<std::string>{"sqlite", "sqlitedata"}));
}

TEST_F(SqliteProgram, EditsApplyAndReportEachRow) {
  std::string session = open_new_database();
  ASSERT_FALSE(session.empty());
  must(session, "create table people(id integer primary key, name text not null)");
  must(session, "insert into people values (1, 'ann'), (2, 'bo')");
  const std::string set =
      R"({"rows":[)"
      R"({"row":0,"action":"update","key":["1"],"cells":[{"column":1,"value":"annie","old":"ann","compare":true,"expression":false}]},)"
      R"({"row":1,"action":"update","key":["9"],"cells":[{"column":1,"value":"ghost","old":"x","compare":false,"expression":false}]},)"
      R"({"row":2,"action":"update","key":["2"],"cells":[{"column":1,"value":null,"old":"bo","compare":true,"expression":false}]}]})";
  Json report = ok("apply_edits", R"({"sessionId":)" + json_text(session) +
                                      R"(,"sql":"select id, name from people","set":)" + set + "}");
  auto r = from_json<EditReport>(report);
  ASSERT_TRUE(r) << r.error() << ": " << write_json(report);
  ASSERT_EQ(r->applied.size(), 1u);
  EXPECT_EQ(r->applied[0], (EditApplied{0, {0, 1}, {"1", "annie"}}));
  ASSERT_EQ(r->failed.size(), 2u);
  EXPECT_EQ(r->failed[0].row, 1u);
  EXPECT_EQ(r->failed[0].kind, EditFailureKind::RowGone);
  EXPECT_EQ(r->failed[1].row, 2u);
  EXPECT_EQ(r->failed[1].kind, EditFailureKind::Rejected);
  EXPECT_EQ(r->failed[1].message, "NOT NULL constraint failed: people.name");

  Ran after = execute(session, "select group_concat(id || ':' || name, ' ') from people");
  ASSERT_EQ(after.chunks.size(), 1u);
  EXPECT_EQ(after.chunks[0].rows[0][0], "1:annie 2:bo");
  Json tx = ok("tx_status", R"({"sessionId":)" + json_text(session) + "}");
  EXPECT_EQ(tx.find("state") ? tx.find("state")->as_string() : "", "idle");
}

// qv-call's output on a device that takes nothing (Debian's /dev/full, a
// full disk's stand-in): the call says so and ends unsuccessfully, for an
// answer alone and for a stream whose chunks fill its buffer many times
// over, never with the 0 of a call whose every line was written.
TEST_F(SqliteProgram, OutputThatCannotBeWrittenFailsTheCall) {
  std::string session = open_new_database();
  ASSERT_FALSE(session.empty());
  const std::string rows = statement(session, begin(session),
                                     "with recursive r(i) as (select 1 union all select i + 1 from r where i < 4000) "
                                     "select i, hex(randomblob(400)) from r");
  for (const auto& [command, json] :
       std::vector<std::pair<std::string, std::string>>{{"app_info", "{}"}, {"execute_query", rows}}) {
    Proc p({"/bin/sh", "-c", "exec \"$0\" \"$1\" \"$2\" >/dev/full", QV_CALL, command, json}, home.env());
    EXPECT_EQ(p.wait(), 3) << command;
    EXPECT_TRUE(contains(p.stderr_text(), "qv-call: the output could not be written: No space left on device"))
        << command << ": " << p.stderr_text();
  }
  // The program answers on.
  EXPECT_EQ(execute(session, "select 1").status, 0);
}

namespace {

// The program's peak resident memory so far, in KiB.
long peak_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

// A file whose one field holds tens of MiB of control bytes (each written
// \u00XX in the answer, six times its size, more than a window's socket
// holds) gets its preview, the field cut as a result's cells are, with its
// size; so does a header of one huge name, and a file of many fields each at
// the display limit, whose fifty rows together would overrun the socket. The
// program holds the file once, not copies of the field or its escaped
// answer, and the window's socket, the same one, answers the next call.
TEST_F(SqliteProgram, APreviewOfAHugeFieldIsCutAndTheSocketGoesOn) {
  std::string session = open_new_database();
  ASSERT_FALSE(session.empty());
  must(session, "create table t(id integer, blob text)");
  constexpr std::size_t kMiB = 1u << 20;
  constexpr std::size_t kField = 45 * kMiB;
  // Bytes the answer writes as \u00XX, none of them a line's end.
  std::string block(kMiB, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(0x0E + i % 18);
  const std::string wide = (home.dir.path / "wide.csv").string();
  {
    std::ofstream out(wide, std::ios::binary);
    out << "id,blob\n1,";
    for (std::size_t n = 0; n < kField / kMiB; ++n) out.write(block.data(), static_cast<std::streamsize>(kMiB));
    out << "\n";
  }
  constexpr std::size_t kName = 20 * kMiB;
  const std::string named = (home.dir.path / "named.csv").string();
  std::ofstream(named, std::ios::binary) << std::string(kName, '\0');
  // Fourteen columns of fifty fields at the display limit: 44 MiB, more than
  // 256 MiB as the answer would write them whole.
  constexpr std::size_t kColumns = 14;
  const std::string many = (home.dir.path / "many.csv").string();
  {
    std::ofstream out(many, std::ios::binary);
    for (std::size_t k = 0; k < kColumns; ++k) out << (k ? ",c" : "c") << k;
    out << "\n";
    for (std::size_t r = 0; r < transfer::kPreviewRows; ++r)
      for (std::size_t k = 0; k < kColumns; ++k) {
        out.write(block.data(), static_cast<std::streamsize>(driver::kDisplayLimit));
        out << (k + 1 < kColumns ? "," : "\n");
      }
  }
  for (const auto& file : {wide, named, many}) {
    ok("test_dialog_answer", R"({"path":)" + json_text(file) + "}");
    EXPECT_EQ(ok("pick_open_path", "{}"), Json(file));
  }

  auto address = shell::read_bridge_address((home.dir.path / "state" / "quorvantel").string());
  ASSERT_TRUE(address.ok()) << address.error();
  auto ws = shell::WsClient::connect(address->port, "/ipc?window=main",
                                     {{"Origin", "http://127.0.0.1:" + std::to_string(address->port)},
                                      {"Authorization", "Bearer " + address->credential}});
  ASSERT_TRUE(ws.ok()) << ws.error();
  std::int64_t id = 0;
  auto call = [&](const std::string& command, const std::string& args) -> Json {
    const std::string text =
        R"({"id":)" + std::to_string(++id) + R"(,"cmd":)" + json_text(command) + R"(,"args":)" + args + "}";
    EXPECT_TRUE((*ws)->send_text(text).ok());
    for (;;) {
      if (!(*ws)->wait_readable(static_cast<int>(kHangGuard.count()))) return Json("no answer");
      auto got = (*ws)->receive();
      if (!got.ok()) return Json(got.error());
      auto m = parse_json(*got);
      if (!m.ok() || !m->is_object() || !m->find("id") || m->find("id")->as_int() != id) continue;
      if (const Json* value = m->find("ok")) return *value;
      return Json("refused: " + write_json(*m));
    }
  };
  auto preview = [&](const std::string& file) -> std::optional<LoadPreview> {
    Json answer = call("preview_load", R"({"sessionId":)" + json_text(session) + R"(,"path":["main","t"],"file":)" +
                                           json_text(file) + R"(,"dialect":null})");
    auto p = from_json<LoadPreview>(answer);
    if (!p) {
      ADD_FAILURE() << p.error() << ": " << write_json(answer).substr(0, 300);
      return std::nullopt;
    }
    return *p;
  };

  const long before = peak_kib(program->pid());
  auto cut = preview(wide);
  ASSERT_TRUE(cut);
  EXPECT_LT((peak_kib(program->pid()) - before) * 1024, static_cast<long>(2 * kField))
      << "the preview held copies of the field";
  EXPECT_EQ(cut->sheet.columns, (std::vector<std::string>{"id", "blob"}));
  ASSERT_EQ(cut->sheet.rows.size(), 1u);
  EXPECT_EQ(cut->sheet.rows[0][0], "1");
  EXPECT_TRUE(cut->sheet.rows[0][1] == block.substr(0, 65536)) << cut->sheet.rows[0][1].size() << " bytes";
  EXPECT_EQ(cut->truncated, (std::vector<TruncatedCell>{{0, 1, static_cast<std::uint32_t>(kField)}}));
  EXPECT_TRUE(cut->truncated_columns.empty());
  EXPECT_EQ(cut->mapping.from, (std::vector<std::optional<std::uint32_t>>{0u, 1u}));
  EXPECT_TRUE(cut->refusals.empty());

  auto header = preview(named);
  ASSERT_TRUE(header);
  EXPECT_TRUE(header->sheet.columns == std::vector<std::string>{std::string(65536, '\0')})
      << header->sheet.columns.size() << " columns";
  EXPECT_TRUE(header->sheet.rows.empty());
  EXPECT_TRUE(header->truncated.empty());
  EXPECT_EQ(header->truncated_columns, (std::vector<TruncatedName>{{0, static_cast<std::uint32_t>(kName)}}));

  const long before_many = peak_kib(program->pid());
  auto fields = preview(many);
  ASSERT_TRUE(fields);
  EXPECT_LT((peak_kib(program->pid()) - before_many) * 1024,
            static_cast<long>(2 * kColumns * transfer::kPreviewRows * driver::kDisplayLimit))
      << "the preview held copies of the fields";
  ASSERT_EQ(fields->sheet.rows.size(), transfer::kPreviewRows);
  ASSERT_EQ(fields->truncated.size(), kColumns * transfer::kPreviewRows);
  std::size_t shown = 0;
  for (const auto& row : fields->sheet.rows)
    for (const auto& field : row) {
      EXPECT_FALSE(field.empty());
      EXPECT_EQ(block.substr(0, field.size()), field);
      shown += field.size();
    }
  // Six bytes each as the answer writes them.
  EXPECT_LE(shown * 6, transfer::kPreviewBytes);
  for (const auto& cut_field : fields->truncated) EXPECT_EQ(cut_field.bytes, driver::kDisplayLimit);

  // The same socket calls on.
  EXPECT_TRUE(call("app_info", "{}").is_object());
  EXPECT_FALSE(contains(home.log_text(), "stopped reading"));
  EXPECT_FALSE(contains(home.log_text(), "had room for"));
}

// A window that takes no chunk of a long result and cancels it: the cancel
// is heard while the result waits for the window, whether the read is
// still under way (it answers as cancelled) or already stopped at its row
// limit (it answers with the rows it read), never as a window that stopped
// acknowledging; the session's next statement answers.
TEST_F(SqliteProgram, ACancelIsHeardWhileTheWindowTakesNoChunks) {
  std::string session = open_new_database();
  ASSERT_FALSE(session.empty());
  auto window = WindowSocket::open(home);
  ASSERT_TRUE(window);
  expect_cancel_heard_unacknowledged(
      home, *window, session,
      "with recursive r(i) as (select 1 union all select i + 1 from r where i < 200000) select i from r");
}
