// preview_load and load_rows into a SQLite file: the same promises as on
// PostgreSQL, with SQLite's own description of its columns.
#include "load_fixture.h"
#include "qv/commands/load_road.h"
#include "qv/commands/messages.h"

#include <filesystem>

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

const std::string kSqliteOrders =
    "(id integer primary key, \"Order Date\" text, customer text not null, note text, made text not null default 'x')";

class SqliteLoad : public LoadCommandsFixture<StatementCommands> {
 protected:
  std::string open_file() {
    std::string path = (folder / "load.sqlite").string();
    chosen->remember(path);
    ok("create_database", R"({"path":")" + path + "\"}");
    std::string id = save(R"("kind":"sqlite","host":"","port":0,"database":")" + path + R"(","username":"")");
    EXPECT_FALSE(id.empty());
    return open_session(id);
  }
  ObjectPath table_path(const std::string& table) override { return ObjectPath{{"main", table}}; }
};

TEST_F(SqliteLoad, PreviewAndEveryRowInBatches) {
  std::string s = open_file();
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(run_to_end(s, "create table orders " + kSqliteOrders));
  auto file = chosen_file("orders.csv", orders_file(2500));
  auto p = preview_of(s, "orders", file);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->dialect, semicolons());
  EXPECT_EQ(p->mapping, guessed());
  ASSERT_EQ(p->table.size(), 5u);
  EXPECT_FALSE(p->table[2].nullable);  // customer: NOT NULL
  EXPECT_TRUE(p->table[2].has_default);
  EXPECT_FALSE(p->table[4].nullable);  // made: NOT NULL with a default
  EXPECT_TRUE(p->table[4].has_default);
  EXPECT_TRUE(p->refusals.empty());
  // Leaving customer out is the database's to refuse, as leaving made out is its to fill.
  EXPECT_EQ(
      to_json_text(load_refusals(p->sheet, p->table, Mapping{{0u, 1u, std::nullopt, 3u, std::nullopt}, Blanks::Null})),
      "[]");

  auto run = load_rows(s, "orders", file, semicolons(), guessed());
  ASSERT_EQ(run.answer.kind, shell::CallAnswer::Kind::Ok) << run.answer.refusal << write_json(run.answer.value);
  EXPECT_EQ(write_json(run.answer.value), R"({"rows":"2500","batches":"3"})");
  EXPECT_EQ(run.progress, (std::vector<std::string>{R"({"rows":"1000"})", R"({"rows":"2000"})", R"({"rows":"2500"})"}));
  EXPECT_EQ(first_cell(s, "select count(*) from orders where note is null and made = 'x'"), "2500");
}

TEST_F(SqliteLoad, EveryFailureLeavesTheTableAsItWas) {
  std::string s = open_file();
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(run_to_end(s, "create table orders " + kSqliteOrders));

  auto refused = load_rows(s, "orders", chosen_file("bad.csv", orders_file(2500, 1500)), semicolons(), guessed());
  EXPECT_EQ(kind_of(refused.answer), "Internal");
  EXPECT_TRUE(message_of(refused.answer).starts_with("the database refused the batch starting at row 1001: "))
      << message_of(refused.answer);
  EXPECT_EQ(count_of(s, "orders"), "0");

  auto registry = sessions;
  auto cancelled = load_rows(s, "orders", chosen_file("o.csv", orders_file(2500)), semicolons(), guessed(),
                             [registry](const std::string& request, std::uint64_t n) {
                               if (n == 1000) (void)registry->signal_request_cancel(request);
                             });
  EXPECT_EQ(kind_of(cancelled.answer), "Cancelled");
  EXPECT_EQ(count_of(s, "orders"), "0");

  ASSERT_TRUE(sessions->set_commit_mode(s, CommitMode::Manual));
  ok("run_transaction", R"({"sessionId":")" + s + R"(","command":"begin"})");
  ASSERT_TRUE(run_to_end(s, "insert into orders (id, customer) values (-2, 'mine')"));
  auto open = load_rows(s, "orders", chosen_file("o.csv", orders_file(3)), semicolons(), guessed());
  EXPECT_EQ(kind_of(open.answer), "Refused");
  EXPECT_EQ(message_of(open.answer), kTransactionOpen);
  EXPECT_EQ(count_of(s, "orders"), "1");
  ASSERT_TRUE(run_to_end(s, "rollback"));
  ASSERT_TRUE(sessions->set_commit_mode(s, CommitMode::Auto));
  EXPECT_EQ(count_of(s, "orders"), "0");
}

// A file that changes between the load's check and its own reading, here
// after the first batch went in, once grown and once cut short at a row's
// end (a file past the reading's window, so the change is read): the load
// refuses it and undoes the batch, rather than loading rows never checked
// or only some of them.
class SqliteLargeLoad : public SqliteLoad {
 protected:
  SqliteLargeLoad() { read_bytes = 4u << 20; }
};

TEST_F(SqliteLargeLoad, AFileThatChangesUnderTheLoadIsRefusedAndUndone) {
  std::string s = open_file();
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(run_to_end(s, "create table orders " + kSqliteOrders));
  const std::string text = orders_file(60000);
  ASSERT_GT(text.size(), std::size_t{1} << 20);

  std::string grows = chosen_file("grows.csv", text);
  auto grown = load_rows(s, "orders", grows, semicolons(), guessed(), [grows](const std::string&, std::uint64_t n) {
    if (n == 1000) std::ofstream(grows, std::ios::binary | std::ios::app) << "60001;2024-01-01;late;\n";
  });
  EXPECT_EQ(kind_of(grown.answer), "Internal");
  EXPECT_EQ(message_of(grown.answer), msg::file_grew_since_checked(60000));
  EXPECT_EQ(count_of(s, "orders"), "0");

  std::string shrinks = chosen_file("shrinks.csv", text);
  const std::size_t cut = orders_file(50000).size();
  auto shrunk = load_rows(s, "orders", shrinks, semicolons(), guessed(), [&](const std::string&, std::uint64_t n) {
    if (n == 1000) std::filesystem::resize_file(shrinks, cut);
  });
  EXPECT_EQ(kind_of(shrunk.answer), "Internal");
  EXPECT_EQ(message_of(shrunk.answer), msg::file_shrank_since_checked(50000, 60000));
  EXPECT_EQ(count_of(s, "orders"), "0");
}

}  // namespace
