// The driver against SQLite files through Debian's SQLite ODBC driver: a
// source without catalogues, and a data source named in a private ODBCINI.
#include <cstdlib>
#include <fstream>

#include "odbc_fixture.h"

namespace {

using namespace qvt_odbc;

class OdbcSqlite : public OdbcTest {
 protected:
  qvtest::TempDir tmp_{"odbc-sqlite"};
  std::string file_ = (tmp_.path / "t.db").string();
  std::string conn_ = "Driver={SQLite3};Database=" + file_ + ";";
};

TEST_F(OdbcSqlite, RunsStatementsAndDrawsItsTables) {
  auto& c = open(conn_);
  must(c, "create table parent (id integer primary key, name text not null)");
  must(c, "create table child (id integer primary key, parent_id integer references parent(id))");
  auto ins = query(c, "insert into parent values (1, 'a'), (2, 'b')");
  ASSERT_FALSE(ins.error) << message_of(*ins.error);
  EXPECT_EQ(ins.end->affected, std::optional<std::uint64_t>(2));
  auto o = query(c, "select id, name from parent order by id");
  ASSERT_FALSE(o.error) << message_of(*o.error);
  ASSERT_EQ(o.rows(), 2u);
  EXPECT_EQ(o.chunks[0].chunk.rows[1][1], std::optional<std::string>("b"));

  // No catalogues and no schemas: the relations stand at the top, with their columns under them.
  auto top = children(c, {});
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].name, "child");
  EXPECT_EQ(top[1].name, "parent");
  EXPECT_EQ(top[1].kind, NodeKind::Table);
  EXPECT_EQ(top[1].path, (ObjectPath{{"", "", "parent"}}));
  auto columns = children(c, top[1].path.value);
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].name, "id");
  EXPECT_EQ(columns[1].name, "name");

  auto d = run(rt_, c.diagram(ObjectPath{{"", ""}}));
  ASSERT_TRUE(d) << message_of(d.error());
  ASSERT_EQ(d->tables.size(), 2u);
  EXPECT_EQ(d->tables[0].name, ".child");
  EXPECT_EQ(d->tables[1].name, ".parent");
  EXPECT_EQ(d->tables[1].path, (std::vector<std::string>{"", "", "parent"}));
}

TEST_F(OdbcSqlite, OpensADataSourceNamedInTheUsersOdbcIni) {
  auto ini = tmp_.path / "odbc.ini";
  std::ofstream(ini) << "[Local]\nDriver=SQLite3\nDatabase=" << file_ << "\n";
  // The driver manager reads the user's data sources from $ODBCINI.
  const char* before = std::getenv("ODBCINI");
  std::string saved = before ? before : "";
  ::setenv("ODBCINI", ini.c_str(), 1);
  auto c = open_raw("Local");
  if (before) ::setenv("ODBCINI", saved.c_str(), 1);
  else ::unsetenv("ODBCINI");
  ASSERT_TRUE(c) << message_of(c.error());
  conns_.push_back(std::move(*c));
  auto o = query(*conns_.back(), "select 41 + 1");
  ASSERT_FALSE(o.error) << message_of(*o.error);
  EXPECT_EQ(o.chunks[0].chunk.rows[0][0], std::optional<std::string>("42"));
}

}  // namespace
