// preview_load, load_refusals and load_rows against the test PostgreSQL
// cluster: the guess, the columns as the server describes them, every row
// in batches with its progress, and each way a load ends with the table
// as it was.
#include "load_fixture.h"
#include "pg_fixture.h"
#include "qv/commands/load_road.h"
#include "qv/testing/test_support.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

const std::string kOrders =
    "(id integer primary key, \"Order Date\" date, customer text not null, note text, made text not null default 'x')";

class PgLoad : public OrdersLoadFixture<PostgresStatementCommands> {
 protected:
  ObjectPath table_path(const std::string& table) override {
    return ObjectPath{{pg("PGT_DATABASE"), "public", "tables", table}};
  }
  std::string orders_columns() override { return kOrders; }
  std::string date_and_customer_of(const std::string& table, int id) override {
    return "select \"Order Date\"::text || ' ' || customer from " + table + " where id = " + std::to_string(id);
  }
};

TEST_F(PgLoad, PreviewGuessesTheFileAndAsksTheServerAboutTheTable) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  fresh_orders(s, "orders_preview");
  auto file = chosen_file("orders.csv", orders_file(2500));
  auto p = preview_of(s, "orders_preview", file);
  ASSERT_TRUE(p);
  EXPECT_EQ(to_json_text(p->dialect), R"({"delimiter":59,"quote":34,"hasHeader":true})");
  EXPECT_EQ(p->sheet.columns, (std::vector<std::string>{"ID", "order_date", "Customer", "note"}));
  EXPECT_EQ(p->sheet.rows.size(), 50u);
  ASSERT_NO_FATAL_FAILURE(expect_orders_shapes(*p));
  EXPECT_EQ(p->table[1].type_name, "date");
  EXPECT_EQ(p->mapping, guessed());
  EXPECT_TRUE(p->refusals.empty());

  // A dialect the caller names comes back as it was, and reads the file so.
  auto named = preview(s, "orders_preview", file, R"({"delimiter":44,"quote":39,"hasHeader":false})");
  ASSERT_EQ(named.kind, shell::CallAnswer::Kind::Ok) << named.refusal;
  auto np = from_json<LoadPreview>(named.value);
  ASSERT_TRUE(np);
  EXPECT_EQ(np->dialect, (Dialect{44, 39, false}));
  EXPECT_EQ(np->sheet.columns, (std::vector<std::string>{"1"}));
  EXPECT_EQ(np->mapping.from, (std::vector<std::optional<std::uint32_t>>(5)));
  EXPECT_EQ(to_json_text(np->refusals), R"([{"key":"load.nothingMapped","column":null}])");
}

// The object tree carries no default values, so every column answers that
// it has one, and a NOT NULL column the file has nothing for is the
// server's to refuse; an empty file answers its two refusals and no more.
TEST_F(PgLoad, EveryColumnAnswersADefaultAndAnEmptyFileTwoRefusals) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(run_to_end(s, "drop table if exists made_cols"));
  ASSERT_TRUE(run_to_end(s,
                         "create table made_cols (id int generated always as identity, a int not null, "
                         "twice int generated always as (a * 2) stored, b int not null, c int)"));
  auto p = preview_of(s, "made_cols", chosen_file("a.csv", "a\n1\n"));
  ASSERT_TRUE(p);
  ASSERT_EQ(p->table.size(), 5u);
  for (const auto& c : p->table) EXPECT_TRUE(c.has_default) << c.name;
  EXPECT_FALSE(p->table[1].nullable);
  EXPECT_FALSE(p->table[3].nullable);
  EXPECT_TRUE(p->table[4].nullable);
  EXPECT_EQ(p->mapping.from,
            (std::vector<std::optional<std::uint32_t>>{std::nullopt, 0u, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_TRUE(p->refusals.empty());

  fresh_orders(s, "orders_empty_file");
  auto empty = preview_of(s, "orders_empty_file", chosen_file("empty.csv", ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(to_json_text(empty->sheet), R"({"columns":[],"rows":[]})");
  EXPECT_EQ(empty->mapping.from, (std::vector<std::optional<std::uint32_t>>(5)));
  EXPECT_EQ(to_json_text(empty->refusals),
            R"([{"key":"load.noRows","column":null},{"key":"load.nothingMapped","column":null}])");
}

TEST_F(PgLoad, RefusalsOfAnEditedMapping) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  fresh_orders(s, "orders_refusals");
  auto p = preview_of(s, "orders_refusals", chosen_file("o.csv", orders_file(3)));
  ASSERT_TRUE(p);
  const std::string table = to_json_text(p->table);
  const std::string sheet = to_json_text(p->sheet);
  struct Case {
    std::string sheet, mapping, answer;
  };
  const std::vector<Case> cases = {
      {sheet, R"({"from":[0,1,2],"blanks":"null"})", R"([{"key":"load.staleMapping","column":null}])"},
      {R"({"columns":[],"rows":[]})", R"({"from":[null,null,null,null,null],"blanks":"null"})",
       R"([{"key":"load.noRows","column":null},{"key":"load.nothingMapped","column":null}])"},
      // The NOT NULL customer left to nothing: the server judges it.
      {sheet, R"({"from":[0,1,null,3,null],"blanks":"empty"})", "[]"},
      {sheet, R"({"from":[0,null,2,null,null],"blanks":"null"})", "[]"},
      {sheet, R"([[0,1,2,2,9],"null"])", R"([{"key":"load.noSuchFileColumn","column":"made"}])"},
  };
  for (const auto& c : cases) {
    Json answer =
        ok("load_refusals", R"({"sheet":)" + c.sheet + R"(,"table":)" + table + R"(,"mapping":)" + c.mapping + "}");
    EXPECT_EQ(write_json(answer), c.answer) << c.mapping;
  }
  auto bad = call("load_refusals", R"({"sheet":)" + sheet + R"(,"table":)" + table + R"(,"mapping":{"from":[1]}})");
  EXPECT_EQ(bad.kind, shell::CallAnswer::Kind::Refusal);
}

TEST_F(PgLoad, EveryRowInBatchesWithProgress) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  fresh_orders(s, "orders_all");
  ASSERT_NO_FATAL_FAILURE(check_every_row_in_batches(s, chosen_file("orders.csv", orders_file(2500))));

  // Under "empty" the same field is the empty text; one file column may fill
  // two table columns; a blank is not empty.
  fresh_orders(s, "orders_empty");
  auto blank = chosen_file("blank.csv", "ID;order_date;Customer;note\n1;;c1;\n2;;c2; \n");
  auto run = load_rows(s, "orders_empty", blank, semicolons(), Mapping{{0u, std::nullopt, 2u, 3u, 2u}, Blanks::Empty});
  ASSERT_EQ(run.answer.kind, shell::CallAnswer::Kind::Ok) << run.answer.refusal << write_json(run.answer.value);
  EXPECT_EQ(
      first_cell(s, "select string_agg(coalesce(note, 'NULL') || '|' || made, ',' order by id) from orders_empty"),
      "|c1, |c2");

  // Under "null" a field written as two quotes is the empty text all the
  // same, as COPY reads psql's own CSV: only a field left empty is NULL.
  fresh_orders(s, "orders_quoted");
  auto quoted = chosen_file("quoted.csv", "ID;order_date;Customer;note\n1;;c1;\"\"\n2;;c2;\n3;\"\";c3;\"\"\r\n");
  run = load_rows(s, "orders_quoted", quoted, semicolons(),
                  Mapping{{0u, std::nullopt, 2u, 3u, std::nullopt}, Blanks::Null});
  ASSERT_EQ(run.answer.kind, shell::CallAnswer::Kind::Ok) << run.answer.refusal << write_json(run.answer.value);
  EXPECT_EQ(first_cell(s,
                       "select string_agg(id || ':' || coalesce('[' || note || ']', 'NULL'), ',' order by id) "
                       "from orders_quoted"),
            "1:[],2:NULL,3:[]");
}

// A file of zoned moments (as an export of a database in New York's zone
// writes them) loaded into a timestamp without a zone keeps each as its
// clock in UTC, as a copy writes it, before the common era too; PostgreSQL
// itself would drop the offset and keep New York's clock. A clock without
// a zone, and a zoned moment going into a timestamptz, are the server's.
TEST_F(PgLoad, AZonedMomentIntoATimestampIsItsClockInUtc) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(run_to_end(s, "drop table if exists moments"));
  ASSERT_TRUE(run_to_end(s, "create table moments (id integer primary key, wall timestamp(6), instant timestamptz)"));
  auto file = chosen_file("moments.csv",
                          "id;wall;instant\n1;2024-07-01 08:00:00-04;2024-07-01 08:00:00-04\n"
                          "2;2024-11-03 01:30:00.5-05;2024-11-03 01:30:00.5-05\n"
                          "3;0044-03-15 07:03:58-04:56:02 BC;0044-03-15 07:03:58-04:56:02 BC\n"
                          "4;2024-03-10 02:30:00;2024-03-10 12:30:00+00\n");
  auto run = load_rows(s, "moments", file, semicolons(), Mapping{{0u, 1u, 2u}, Blanks::Null});
  ASSERT_EQ(run.answer.kind, shell::CallAnswer::Kind::Ok) << run.answer.refusal << write_json(run.answer.value);
  EXPECT_EQ(first_cell(s,
                       "select string_agg(id || '|' || wall || '|' || (instant at time zone 'UTC'), ',' order by id) "
                       "from moments"),
            "1|2024-07-01 12:00:00|2024-07-01 12:00:00,2|2024-11-03 06:30:00.5|2024-11-03 06:30:00.5,"
            "3|0044-03-15 12:00:00 BC|0044-03-15 12:00:00 BC,4|2024-03-10 02:30:00|2024-03-10 12:30:00");
}

// What psql itself reads of `sql` as the test login: its rows unaligned,
// "|" between cells.
std::string psql_rows(const std::string& sql) {
  std::string out;
  qvtest::run("PGPASSWORD=" + pgtest::fact("PGT_PASSWORD") + " psql -X -q -A -t -v ON_ERROR_STOP=1 -h " +
                  pgtest::fact("PGT_HOST") + " -p " + pgtest::fact("PGT_PORT") + " -U " + pgtest::fact("PGT_USER") +
                  " -d " + pgtest::fact("PGT_DATABASE") + " -c \"" + sql + "\" 2>&1",
              &out);
  return out;
}

// Every zoned form the server reads goes into a timestamp as its clock in
// UTC, as the server itself reads the zone (a name whose offset moves
// with the season, an abbreviation, an offset after a blank, a date in
// words, a Julian day), whatever zone and date style the person's session
// keeps, which are theirs again afterwards; a text without a zone goes as
// it is, in that session's date style. Read back with psql.
TEST_F(PgLoad, EveryZonedFormTheServerReadsIsItsClockInUtc) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(run_to_end(s, "drop table if exists zoned_forms"));
  ASSERT_TRUE(run_to_end(s, "create table zoned_forms (id integer primary key, wall timestamp)"));
  ASSERT_TRUE(run_to_end(s, "set timezone = 'Asia/Kolkata'"));
  ASSERT_TRUE(run_to_end(s, "set datestyle = 'SQL, DMY'"));
  struct Case {
    std::string text, kept;
  };
  const std::vector<Case> cases = {
      {"2024-07-01 12:00:00+02", "2024-07-01 10:00:00"},
      {"2024-07-01 12:00:00 +02:00", "2024-07-01 10:00:00"},
      {"2024-07-01 12:00:00 America/Los_Angeles", "2024-07-01 19:00:00"},
      {"2024-01-15 12:00:00 America/Los_Angeles", "2024-01-15 20:00:00"},
      {"2024-07-01 12:00:00 EST", "2024-07-01 17:00:00"},
      {"July 1 2024 12:00 PST", "2024-07-01 20:00:00"},
      {"2024-07-01 12:00 zulu", "2024-07-01 12:00:00"},
      {"2024-07-01 12:00:00 UTC+3", "2024-07-01 15:00:00"},
      {"J2451187 04:05-08:00", "1999-01-08 12:05:00"},
      {"0001-01-01 01:00:00+02", "0001-12-31 23:00:00 BC"},
      {"0044-03-15 12:00:00+02 BC", "0044-03-15 10:00:00 BC"},
      // Without a zone: as it is, in the session's own date style.
      {"2024-07-01 12:00:00", "2024-07-01 12:00:00"},
      {"02/07/2024 12:00", "2024-07-02 12:00:00"},
      {"2024-07-01 allballs", "2024-07-01 00:00:00"},
      {"0044-03-15 12:00:00 BC", "0044-03-15 12:00:00 BC"},
      {"epoch", "1970-01-01 00:00:00"},
      {"infinity", "infinity"},
      {"-infinity", "-infinity"},
  };
  std::string file = "id;wall\n", expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    file += std::to_string(i + 1) + ";" + cases[i].text + "\n";
    expected += std::to_string(i + 1) + "|" + cases[i].kept + "\n";
  }
  auto run = load_rows(s, "zoned_forms", chosen_file("zoned.csv", file), semicolons(), Mapping{{0u, 1u}, Blanks::Null});
  ASSERT_EQ(run.answer.kind, shell::CallAnswer::Kind::Ok) << run.answer.refusal << write_json(run.answer.value);
  EXPECT_EQ(psql_rows("set datestyle = 'ISO'; select id, wall from zoned_forms order by id"), expected);
  EXPECT_EQ(show(s, "timezone"), "Asia/Kolkata");
  EXPECT_EQ(show(s, "datestyle"), "SQL, DMY");
}

// A zoned text the timestamp reads but whose clock in UTC the server cannot
// place refuses the load by its row, in a later batch too, and nothing is
// written; a text that is no moment at all is the insert's to refuse, as
// ever. The session's zone is its own again after either.
TEST_F(PgLoad, AZonedTextTheServerCannotPlaceIsRefusedByItsRow) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(run_to_end(s, "drop table if exists unplaced"));
  ASSERT_TRUE(run_to_end(s, "create table unplaced (id integer primary key, wall timestamp)"));
  ASSERT_TRUE(run_to_end(s, "set timezone = 'Asia/Kolkata'"));
  std::string file = "id;wall\n";
  for (int i = 1; i <= 1600; ++i)
    file += std::to_string(i) + ";" + (i == 1500 ? "294276-12-31 23:00:00-05" : "2024-07-01 12:00:00 EST") + "\n";
  auto run = load_rows(s, "unplaced", chosen_file("unplaced.csv", file), semicolons(), Mapping{{0u, 1u}, Blanks::Null});
  EXPECT_EQ(kind_of(run.answer), "Refused");
  EXPECT_EQ(message_of(run.answer),
            "row 1500: `wall` holds \"294276-12-31 23:00:00-05\", a moment with a zone, which this column "
            "(timestamp without time zone) keeps as its clock in UTC, and the database cannot place it there "
            "(timestamp out of range: \"294276-12-31 23:00:00-05\"); nothing was written");
  EXPECT_EQ(psql_rows("select count(*) from unplaced"), "0\n");

  auto none = load_rows(s, "unplaced", chosen_file("none.csv", "id;wall\n1;2024-07-01 12:00:00 EST\n2;allballs\n"),
                        semicolons(), Mapping{{0u, 1u}, Blanks::Null});
  EXPECT_EQ(kind_of(none.answer), "Internal");
  EXPECT_EQ(message_of(none.answer),
            "the server refused the batch starting at row 1: invalid input syntax for type timestamp: \"allballs\"");
  EXPECT_EQ(psql_rows("select count(*) from unplaced"), "0\n");
  EXPECT_EQ(show(s, "timezone"), "Asia/Kolkata");
}

TEST_F(PgLoad, ARefusedSecondBatchLeavesTheTableEmpty) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  fresh_orders(s, "orders_refused");
  check_refused_second_batch(s, "orders_refused");
}

TEST_F(PgLoad, ACancelInTheSecondBatchWritesNothing) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  fresh_orders(s, "orders_cancel");
  check_cancel_in_second_batch(s, "orders_cancel");
}

TEST_F(PgLoad, AConnectionEndedInTheSecondBatchWritesNothing) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  std::string other = open_pg();
  ASSERT_FALSE(other.empty());
  fresh_orders(s, "orders_cut");
  auto backend = first_cell(s, "select pg_backend_pid()");
  ASSERT_TRUE(backend);
  // The timeout form waits until the backend is gone, so the next batch
  // meets a closed connection rather than a backend still finishing.
  check_connection_ended_in_second_batch(
      s, other, "orders_cut", *backend,
      [](const std::string& pid) {
        return pgtest::psql_superuser("-c 'select pg_terminate_backend(" + pid + ", 10000)'");
      },
      "the server went away: ");
}

TEST_F(PgLoad, RefusedBeforeAnyRowIsSent) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  fresh_orders(s, "orders_kept");
  ASSERT_TRUE(run_to_end(s, "insert into orders_kept (id, customer) values (-1, 'before')"));
  auto good = chosen_file("good.csv", orders_file(3));
  std::string big(static_cast<std::size_t>(kTestReadBytes) + 1, 'x');
  auto too_big = chosen_file("big.csv", big);
  auto header_only = chosen_file("head.csv", "ID;order_date;Customer;note\n");
  auto narrow = chosen_file("narrow.csv", "ID;order_date;Customer;note\n1;2;3\n");
  auto unclosed = chosen_file("unclosed.csv", "ID;order_date;Customer;note\n1;;c1;\n2;;c2;\"xy");
  auto unchosen = (folder / "unchosen.csv").string();
  std::ofstream(unchosen) << orders_file(3);

  struct Case {
    std::string file;
    Dialect dialect;
    Mapping mapping;
    std::string kind, message;
  };
  const std::vector<Case> cases = {
      {good, semicolons(), Mapping{{0u, 1u, 2u, 3u}, Blanks::Null}, "Internal",
       "this file cannot be loaded into that table: load.staleMapping"},
      {header_only, semicolons(), guessed(), "Internal", "this file cannot be loaded into that table: load.noRows"},
      {good, semicolons(), Mapping{{0u, 1u, 7u, 3u, std::nullopt}, Blanks::Null}, "Internal",
       "this file cannot be loaded into that table: load.noSuchFileColumn"},
      {narrow, semicolons(), guessed(), "Internal", "row 2 has 3 fields where the header has 4"},
      {unclosed, semicolons(), guessed(), "Internal", "row 3 opens a quoted field that the file never closes"},
      {too_big, semicolons(), guessed(), "Refused",
       "that file is larger than this application loads in one go, so it was not read at all"},
      {unchosen, semicolons(), guessed(), "Refused", std::string(kNotChosen)},
      {good, Dialect{200, 34, true}, guessed(), "Refused", "a delimiter or quote has to be an ASCII character"},
      {good, Dialect{59, 128, true}, guessed(), "Refused", "a delimiter or quote has to be an ASCII character"},
  };
  for (const auto& c : cases) {
    auto run = load_rows(s, "orders_kept", c.file, c.dialect, c.mapping);
    EXPECT_EQ(kind_of(run.answer), c.kind) << c.message;
    EXPECT_EQ(message_of(run.answer), c.message);
    EXPECT_TRUE(run.progress.empty()) << c.message;
  }
  // A NOT NULL column the file has nothing for is the server's to refuse,
  // in its own words, and nothing of the file stays.
  auto unfilled =
      load_rows(s, "orders_kept", good, semicolons(), Mapping{{0u, 1u, std::nullopt, 3u, std::nullopt}, Blanks::Null});
  EXPECT_EQ(kind_of(unfilled.answer), "Internal");
  EXPECT_EQ(message_of(unfilled.answer),
            "the server refused the batch starting at row 1: null value in column \"customer\" of relation "
            "\"orders_kept\" violates not-null constraint");
  EXPECT_TRUE(unfilled.progress.empty());
  auto wide = preview(s, "orders_kept", good, R"({"delimiter":200,"quote":34,"hasHeader":true})");
  EXPECT_EQ(kind_of(wide), "Refused");
  EXPECT_EQ(message_of(wide), "a delimiter or quote has to be an ASCII character");
  auto big_preview = preview(s, "orders_kept", too_big);
  EXPECT_EQ(message_of(big_preview),
            "that file is larger than this application loads in one go, so it was not read at all");

  // A transaction the person has open is refused and left open.
  ASSERT_TRUE(sessions->set_commit_mode(s, CommitMode::Manual));
  ok("run_transaction", R"({"sessionId":")" + s + R"(","command":"begin"})");
  ASSERT_TRUE(run_to_end(s, "insert into orders_kept (id, customer) values (-2, 'mine')"));
  auto open = load_rows(s, "orders_kept", good, semicolons(), guessed());
  EXPECT_EQ(kind_of(open.answer), "Refused");
  EXPECT_EQ(message_of(open.answer), kTransactionOpen);
  EXPECT_EQ(count_of(s, "orders_kept"), "2");
  ASSERT_TRUE(run_to_end(s, "rollback"));
  ASSERT_TRUE(sessions->set_commit_mode(s, CommitMode::Auto));
  EXPECT_EQ(first_cell(s, "select string_agg(customer, ',') from orders_kept"), "before");
}

}  // namespace
