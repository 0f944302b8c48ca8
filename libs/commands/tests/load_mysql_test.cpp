// preview_load, load_rows and the load road into the test MariaDB server:
// the same promises as on PostgreSQL and SQLite (every row in batches with
// its progress, and each way a load ends with the table as it was), with
// the server's own description of its columns.
#include "load_fixture.h"
#include "load_road_fixture.h"
#include "mysql_fixture.h"
#include "qv/commands/load_road.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

const std::string kMariaOrders =
    "(id integer primary key, `Order Date` date, customer varchar(40) not null, note text, "
    "made varchar(10) not null default 'x')";

class MariaLoad : public OrdersLoadFixture<MysqlStatementCommands<>> {
 protected:
  ObjectPath table_path(const std::string& table) override { return mysql_table(table); }
  std::string orders_columns() override { return kMariaOrders; }
  std::string date_and_customer_of(const std::string& table, int id) override {
    return "select concat(`Order Date`, ' ', customer) from " + table + " where id = " + std::to_string(id);
  }
};

TEST_F(MariaLoad, PreviewAndEveryRowInBatchesWithProgress) {
  std::string s = open_mysql();
  ASSERT_FALSE(s.empty());
  fresh_orders(s, "orders_all");
  auto file = chosen_file("orders.csv", orders_file(2500));
  auto p = preview_of(s, "orders_all", file);
  ASSERT_TRUE(p);
  EXPECT_EQ(to_json_text(p->dialect), R"({"delimiter":59,"quote":34,"hasHeader":true})");
  EXPECT_EQ(p->mapping, guessed());
  EXPECT_TRUE(p->refusals.empty()) << to_json_text(p->refusals);
  ASSERT_NO_FATAL_FAILURE(expect_orders_shapes(*p));
  check_every_row_in_batches(s, file);
}

TEST_F(MariaLoad, EveryFailureLeavesTheTableAsItWas) {
  std::string s = open_mysql();
  ASSERT_FALSE(s.empty());
  fresh_orders(s, "orders_kept");

  check_refused_second_batch(s, "orders_kept");
  check_cancel_in_second_batch(s, "orders_kept");

  // A transaction the person opened in a statement (this driver has no
  // transaction verbs) is refused and left open, their row in it.
  ASSERT_TRUE(run_to_end(s, "start transaction"));
  ASSERT_TRUE(run_to_end(s, "insert into orders_kept (id, customer) values (-2, 'mine')"));
  auto open = load_rows(s, "orders_kept", chosen_file("three.csv", orders_file(3)), semicolons(), guessed());
  EXPECT_EQ(kind_of(open.answer), "Refused");
  EXPECT_EQ(message_of(open.answer), kTransactionOpen);
  EXPECT_TRUE(open.progress.empty());
  EXPECT_EQ(count_of(s, "orders_kept"), "1");
  Json status = ok("tx_status", R"({"sessionId":")" + s + "\"}");
  const Json* state = status.find("state");
  ASSERT_TRUE(state && state->is_string()) << write_json(status);
  EXPECT_EQ(state->as_string(), "open");
  ASSERT_TRUE(run_to_end(s, "rollback"));
  EXPECT_EQ(count_of(s, "orders_kept"), "0");
  // Once it is over, the same file goes in.
  auto after = load_rows(s, "orders_kept", chosen_file("three.csv", orders_file(3)), semicolons(), guessed());
  EXPECT_EQ(write_json(after.answer.value), R"({"rows":"3","batches":"1"})");
  EXPECT_EQ(count_of(s, "orders_kept"), "3");
}

TEST_F(MariaLoad, AConnectionKilledInTheSecondBatchWritesNothing) {
  std::string s = open_mysql();
  ASSERT_FALSE(s.empty());
  std::string other = open_mysql();
  ASSERT_FALSE(other.empty());
  fresh_orders(s, "orders_cut");
  auto backend = first_cell(s, "select connection_id()");
  ASSERT_TRUE(backend);
  check_connection_ended_in_second_batch(
      s, other, "orders_cut", *backend, [](const std::string& id) { return mytest::as_root("kill connection " + id); },
      "Input/output error: ");
}

// MariaDB reads no zone in a DATETIME's text: a numeric offset, against the
// time or after a blank, is read here and the moment goes in as its clock in
// UTC; a zone written as a word is refused by the server, which the load
// runs strict, and nothing is written. Read back with the mariadb client.
TEST_F(MariaLoad, AZonedTextIntoADatetimeIsItsClockInUtcOrRefused) {
  std::string s = open_mysql();
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(run_to_end(s, "drop table if exists zoned_forms"));
  ASSERT_TRUE(run_to_end(s, "create table zoned_forms (id integer primary key, wall datetime)"));
  auto run = load_rows(s, "zoned_forms",
                       chosen_file("zoned.csv",
                                   "id;wall\n1;2024-07-01 12:00:00+02:00\n2;2024-07-01 12:00:00 +02:00\n"
                                   "3;2024-07-01 12:00:00 -0230\n4;2024-07-01T12:00:00Z\n5;2024-07-01 12:00:00\n"),
                       semicolons(), Mapping{{0u, 1u}, Blanks::Null});
  ASSERT_EQ(run.answer.kind, shell::CallAnswer::Kind::Ok) << run.answer.refusal << write_json(run.answer.value);
  const std::string table = my("MYT_DATABASE") + ".zoned_forms";
  EXPECT_EQ(mytest::root_value("select id, wall from " + table + " order by id"),
            "1\t2024-07-01 10:00:00\n2\t2024-07-01 10:00:00\n3\t2024-07-01 14:30:00\n4\t2024-07-01 12:00:00\n"
            "5\t2024-07-01 12:00:00");

  ASSERT_TRUE(run_to_end(s, "delete from zoned_forms"));
  auto word = load_rows(s, "zoned_forms", chosen_file("word.csv", "id;wall\n1;2024-07-01 12:00:00 EST\n"), semicolons(),
                        Mapping{{0u, 1u}, Blanks::Null});
  EXPECT_EQ(kind_of(word.answer), "Internal");
  EXPECT_TRUE(message_of(word.answer).starts_with("the server refused the batch starting at row 1: "))
      << message_of(word.answer);
  EXPECT_NE(message_of(word.answer).find("Incorrect datetime value: '2024-07-01 12:00:00 EST'"), std::string::npos)
      << message_of(word.answer);
  EXPECT_EQ(mytest::root_value("select count(*) from " + table), "0");
}

// The load road itself, as the other kinds run it.
class MariaLoadRoad : public LoadRoadFixture<MysqlStatementCommands<>> {
 protected:
  std::string open_writable() override {
    std::string s = open_mysql();
    if (!s.empty())
      for (const char* t : {"road_ok", "road_refused", "road_cancel", "road_guard", "road_source"})
        EXPECT_TRUE(run_to_end(s, std::string("drop table if exists ") + t));
    return s;
  }
  std::string open_read_only() override { return open_mysql("readOnly"); }
  ObjectPath table_path(const std::string& table) override { return mysql_table(table); }
  std::string refused_batch_words() override { return "the server refused the batch starting at row "; }
  // The driver has no transaction verbs: the person's transaction is one they typed.
  void open_own_transaction(const std::string& s) override { ASSERT_TRUE(run_to_end(s, "start transaction")); }
  void end_own_transaction(const std::string& s) override { ASSERT_TRUE(run_to_end(s, "rollback")); }
};

TEST_F(MariaLoadRoad, BatchesWithACountAfterEach) { check_batches_and_progress(); }
TEST_F(MariaLoadRoad, ARefusedBatchUndoesTheWholeLoad) { check_refused_batch_undoes_everything(); }
TEST_F(MariaLoadRoad, ACancelBetweenBatchesLeavesNothing) { check_cancel_between_batches(); }
TEST_F(MariaLoadRoad, ASourceThatFailsUndoesTheWholeLoad) { check_failing_source_undoes_everything(); }
TEST_F(MariaLoadRoad, RefusedBeforeAnythingIsSent) { check_refusals_before_writing(); }

}  // namespace
