// The driver against the test MariaDB server through Debian's MariaDB ODBC
// driver: bytes read as bytes, failures the driver raised named as its own,
// and a source with catalogues and no schemas, whose tree lists each
// database's tables under it. unixODBC's isql and the server's own client are
// the references.
#include "mariadb_server.h"
#include "odbc_fixture.h"

namespace {

using namespace qvt_odbc;

const auto* my_env = ::testing::AddGlobalTestEnvironment(new qv::mytest::ServerEnv);

std::string maria_string() {
  return "Driver={MariaDB Unicode};Server=127.0.0.1;Port=" + qv::mytest::fact("MYT_PORT") +
         ";Database=" + qv::mytest::fact("MYT_DATABASE") + ";";
}

class OdbcMaria : public OdbcTest {
 protected:
  void SetUp() override {
    if (!qv::mytest::ready()) GTEST_SKIP() << qv::mytest::kMissing;
    db_ = qv::mytest::fact("MYT_DATABASE");
    OdbcTest::SetUp();
  }
  DriverConnection& open_maria() {
    return open(maria_string(), qv::mytest::fact("MYT_USER"), qv::mytest::fact("MYT_PASSWORD"));
  }
  std::vector<std::vector<std::string>> isql(const std::string& sql) {
    return isql_rows(
        maria_string() + "UID=" + qv::mytest::fact("MYT_USER") + ";PWD=" + qv::mytest::fact("MYT_PASSWORD") + ";", sql);
  }
  // Read once the server is up: a test that runs first in its program starts it in SetUp.
  std::string db_;
};

TEST_F(OdbcMaria, BinaryValuesAreTheirBytes) {
  auto& c = open_maria();
  must(c, "drop table if exists bin");
  must(c, "create table bin (id int primary key, vb varbinary(10), bl blob, fb binary(4), big longblob)");
  must(c,
       "insert into bin values (1, 0x0001ff, 0x00410042, 0x01, null), (2, '', '', null, repeat(0x00ff, 20000)), "
       "(3, null, null, null, null)");
  auto o = query(c, "select id, vb, bl, fb, big from bin order by id");
  ASSERT_FALSE(o.error) << message_of(*o.error);
  ASSERT_EQ(o.rows(), 3u);
  const auto& cols = *o.chunks[0].chunk.columns;
  EXPECT_EQ(cols[1].type_name, "Varbinary(10)");
  EXPECT_EQ(cols[3].type_name, "Binary(4)");
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(cols[i].class_, ValueClass::Binary) << cols[i].type_name;
  EXPECT_EQ(cols[0].class_, ValueClass::Number);

  // Each value is the bytes the server's hex() reads through isql.
  auto ref = isql("select id, hex(vb), hex(bl), hex(fb), length(big) from bin order by id");
  ASSERT_EQ(ref.size(), 3u);
  EXPECT_EQ(ref[0], (std::vector<std::string>{"1", "0001FF", "00410042", "01000000", ""}));
  const auto& rows = o.chunks[0].chunk.rows;
  for (std::size_t r = 0; r < 2; ++r)
    for (std::size_t col = 1; col < 4; ++col) {
      if (r == 1 && col == 3) continue;  // NULL
      EXPECT_EQ(rows[r][col], std::optional<std::string>("\\x" + lower(ref[r][col]))) << r << "," << col;
    }
  EXPECT_EQ(rows[1][1], std::optional<std::string>("\\x"));  // empty bytes, not NULL
  EXPECT_EQ(rows[1][3], std::nullopt);
  for (std::size_t col = 1; col < 5; ++col) EXPECT_EQ(rows[2][col], std::nullopt);

  // 40,000 bytes draw as 80,002 characters: cut for the grid, whole for an
  // export, the cut reporting the bytes.
  EXPECT_EQ(ref[1][4], "40000");
  ASSERT_EQ(o.chunks[0].chunk.truncated.size(), 1u);
  EXPECT_EQ(o.chunks[0].chunk.truncated[0].bytes, 40000u);
  EXPECT_EQ(rows[1][4]->size(), 65536u);
  StatementRequest whole;
  whole.request_id = "w";
  whole.source.value = StatementSource::Sql{"select big from bin where id = 2"};
  whole.whole_values = true;
  auto w = run(rt_, drain(std::move(*run(rt_, c.execute_query(whole)))));
  ASSERT_FALSE(w.error) << message_of(*w.error);
  std::string want = "\\x";
  for (int i = 0; i < 20000; ++i) want += "00ff";
  ASSERT_TRUE(w.chunks[0].chunk.rows[0][0]);
  EXPECT_EQ(w.chunks[0].chunk.rows[0][0]->size(), want.size());
  EXPECT_TRUE(*w.chunks[0].chunk.rows[0][0] == want);

  // A literal of bytes with a zero byte inside, which read as text failed the whole statement.
  auto lit = query(c, "select x'41004243' as b, 'text' as t");
  ASSERT_FALSE(lit.error) << message_of(*lit.error);
  EXPECT_EQ(lit.chunks[0].chunk.rows[0][0],
            std::optional<std::string>("\\x" + lower(isql("select hex(x'41004243')")[0][0])));
  EXPECT_EQ(lit.chunks[0].chunk.rows[0][1], std::optional<std::string>("text"));
  EXPECT_EQ((*lit.chunks[0].chunk.columns)[1].class_, ValueClass::Text);
}

TEST_F(OdbcMaria, AFailureTheDriverRaisedIsNamedAsTheDriversOwn) {
  auto& c = open_maria();
  // Results in latin1 reach a driver that reads utf8mb4: it cannot convert
  // the byte ÿ, which the server's own client prints.
  must(c, "set character_set_results = latin1");
  auto bad = query(c, "select convert(x'ff' using latin1) as t");
  ASSERT_TRUE(bad.error);
  const auto& q = std::get<AppError::Query>(bad.error->value);
  EXPECT_EQ(q.message.rfind("the ODBC driver refused this itself, not the data source behind it -- ", 0), 0u)
      << q.message;
  EXPECT_NE(q.message.find("'SQLGetData'"), std::string::npos) << q.message;
  EXPECT_EQ(qv::mytest::root_value("set character_set_results = latin1; select hex(convert(x'ff' using latin1))"),
            "FF");

  // What the server refuses stays the server's.
  must(c, "set character_set_results = utf8mb4");
  auto missing = query(c, "select * from no_such_table");
  ASSERT_TRUE(missing.error);
  const auto& m = std::get<AppError::Query>(missing.error->value);
  EXPECT_EQ(m.message.rfind("ODBC emitted an error calling 'SQLExecDirect'", 0), 0u) << m.message;
  EXPECT_EQ(m.sqlstate, std::optional<std::string>("42S02"));
  auto ok = query(c, "select 1");
  EXPECT_FALSE(ok.error);
}

TEST_F(OdbcMaria, EachDatabaseListsItsTablesDownToTheirColumns) {
  auto& c = open_maria();
  must(c, "drop table if exists orders");
  must(c, "drop view if exists big_orders");
  must(c, "create table orders (id int primary key, note varchar(20) not null, amount int)");
  must(c, "insert into orders values (1, 'first', 10), (2, 'second', 200)");
  must(c, "create view big_orders as select id from orders where amount > 100");

  // isql's own listing: the database as the catalogue, no schema.
  bool listed = false;
  for (const auto& r : isql("help"))
    listed = listed || (r.size() >= 4 && r[0] == db_ && r[1].empty() && r[2] == "orders" && r[3] == "TABLE");
  EXPECT_TRUE(listed);

  auto root = children(c, {});
  EXPECT_NE(std::find_if(root.begin(), root.end(), [&](const TreeNode& n) { return n.name == db_; }), root.end());
  auto rels = children(c, {db_});
  auto orders = std::find_if(rels.begin(), rels.end(), [](const TreeNode& n) { return n.name == "orders"; });
  ASSERT_NE(orders, rels.end());
  EXPECT_EQ(orders->kind, NodeKind::Table);
  EXPECT_EQ(orders->path.value, (std::vector<std::string>{db_, "", "orders"}));
  EXPECT_EQ(orders->qualified, "`" + db_ + "`.`orders`");
  auto view = std::find_if(rels.begin(), rels.end(), [](const TreeNode& n) { return n.name == "big_orders"; });
  ASSERT_NE(view, rels.end());
  EXPECT_EQ(view->kind, NodeKind::View);

  auto cols = children(c, orders->path.value);
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[0].name, "id");
  EXPECT_EQ(cols[0].badges, (std::vector<NodeBadge>{NodeBadge::PrimaryKey, NodeBadge::NotNull}));
  EXPECT_EQ(cols[1].badges, (std::vector<NodeBadge>{NodeBadge::NotNull}));
  EXPECT_EQ(cols[2].path.value, (std::vector<std::string>{db_, "", "orders", "amount"}));
  // The parent of a relation's path lists it too, as a bookmark reads it back.
  auto again = children(c, {db_, ""});
  EXPECT_NE(std::find_if(again.begin(), again.end(), [](const TreeNode& n) { return n.name == "orders"; }),
            again.end());

  // The rows, by the node's name and by its path.
  auto rows = query(c, "select * from " + *orders->qualified + " order by id");
  ASSERT_FALSE(rows.error) << message_of(*rows.error);
  ASSERT_EQ(rows.rows(), 2u);
  EXPECT_EQ(rows.chunks[0].chunk.rows[1][1], std::optional<std::string>("second"));
  StatementRequest by_path;
  by_path.request_id = "p";
  by_path.source.value = StatementSource::Node{view->path};
  auto v = run(rt_, drain(std::move(*run(rt_, c.execute_query(by_path)))));
  ASSERT_FALSE(v.error) << message_of(*v.error);
  ASSERT_EQ(v.rows(), 1u);
  EXPECT_EQ(v.chunks[0].chunk.rows[0][0], std::optional<std::string>("2"));

  auto hits = run(rt_, c.search("ORDERS", 10));
  ASSERT_TRUE(hits) << message_of(hits.error());
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].name, "big_orders");
  EXPECT_EQ((*hits)[1].path.value, orders->path.value);
  EXPECT_EQ((*hits)[1].detail, db_);
}

}  // namespace
