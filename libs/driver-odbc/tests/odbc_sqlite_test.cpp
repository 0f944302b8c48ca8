// The driver against SQLite files through Debian's SQLite ODBC driver: a
// source without catalogues, and a data source named in a private ODBCINI.
#include <cstdio>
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

  // A table the tree shows opens: by the name its node carries, and by its path.
  EXPECT_EQ(top[1].qualified, "\"parent\"");
  auto named = query(c, "select * from " + *top[1].qualified);
  ASSERT_FALSE(named.error) << message_of(*named.error);
  EXPECT_EQ(named.rows(), 2u);
  StatementRequest by_path;
  by_path.request_id = "p";
  by_path.source.value = StatementSource::Node{top[1].path};
  auto rows = run(rt_, drain(std::move(*run(rt_, c.execute_query(by_path)))));
  ASSERT_FALSE(rows.error) << message_of(*rows.error);
  ASSERT_EQ(rows.rows(), 2u);
  EXPECT_EQ(rows.chunks[0].chunk.rows[0][1], std::optional<std::string>("a"));
  auto hits = run(rt_, c.search("aren", 10));
  ASSERT_TRUE(hits) << message_of(hits.error());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].path, top[1].path);

  auto d = run(rt_, c.diagram(ObjectPath{{"", ""}}));
  ASSERT_TRUE(d) << message_of(d.error());
  ASSERT_EQ(d->tables.size(), 2u);
  EXPECT_EQ(d->tables[0].name, ".child");
  EXPECT_EQ(d->tables[1].name, ".parent");
  EXPECT_EQ(d->tables[1].path, (std::vector<std::string>{"", "", "parent"}));
}

// Only a relation's node has rows to open: a column's node, a path that
// stops above the relations and one whose relation has no name are refused
// with the reason, and the connection goes on.
TEST_F(OdbcSqlite, OnlyATableOrAViewHasRowsToOpen) {
  auto& c = open(conn_);
  must(c, "create table parent (id integer primary key, name text)");
  auto top = children(c, {});
  ASSERT_EQ(top.size(), 1u);
  auto columns = children(c, top[0].path.value);
  ASSERT_EQ(columns.size(), 2u);
  for (const ObjectPath& path : {columns[1].path, ObjectPath{{"", ""}}, ObjectPath{{"", "", ""}}}) {
    StatementRequest node;
    node.request_id = "n";
    node.source.value = StatementSource::Node{path};
    auto opened = run(rt_, c.execute_query(node));
    ASSERT_TRUE(opened) << message_of(opened.error());
    auto rows = run(rt_, drain(std::move(*opened)));
    ASSERT_TRUE(rows.error) << path.value.size() << " levels: " << rows.rows() << " rows";
    const auto* refused = std::get_if<AppError::Refused>(&rows.error->value);
    ASSERT_TRUE(refused) << message_of(*rows.error);
    EXPECT_EQ(refused->message, "only a table or a view has rows to open, and this path names neither");
  }
  auto after = query(c, "select count(*) from parent");
  ASSERT_FALSE(after.error) << message_of(*after.error);
  EXPECT_EQ(after.chunks[0].chunk.rows[0][0], std::optional<std::string>("0"));
}

TEST_F(OdbcSqlite, BlobsAreTheirBytes) {
  auto& c = open(conn_);
  must(c, "create table files (id integer primary key, body blob, kind varbinary(8))");
  must(c, "insert into files values (1, x'0001ff', x'41004243'), (2, x'', null)");
  auto o = query(c, "select body, kind from files order by id");
  ASSERT_FALSE(o.error) << message_of(*o.error);
  const auto& cols = *o.chunks[0].chunk.columns;
  EXPECT_EQ(cols[0].class_, ValueClass::Binary) << cols[0].type_name;
  EXPECT_EQ(cols[1].class_, ValueClass::Binary) << cols[1].type_name;
  // The bytes SQLite's own client reads.
  std::string cmd = "sqlite3 -separator '|' " + file_ + " \"select hex(body), hex(kind) from files order by id\"";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  EXPECT_EQ(out, "0001FF|41004243\n|\n");
  const auto& rows = o.chunks[0].chunk.rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], std::optional<std::string>("\\x0001ff"));
  EXPECT_EQ(rows[0][1], std::optional<std::string>("\\x41004243"));
  EXPECT_EQ(rows[1][0], std::optional<std::string>("\\x"));
  EXPECT_EQ(rows[1][1], std::nullopt);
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
