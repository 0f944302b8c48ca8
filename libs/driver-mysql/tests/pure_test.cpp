// The driver's pure pieces on worked examples and canned rows: products and
// duties, quoting and values, column descriptions, plans and estimates, the
// tree's rows, editability, edit statements, thread ids and loads.
#include <gtest/gtest.h>

#include <limits>
#include <tuple>

#include "qv/driver-mysql/mysql.h"
#include "qv/driver/capabilities.h"

namespace qv::driver::mysql {
namespace {

using D = Duty;

TEST(MysqlPure, FlavourComesFromTheBannerThenTheComment) {
  struct Case {
    std::string banner;
    std::optional<std::string> comment;
    Flavour flavour;
    std::optional<std::string> release;
  };
  std::vector<Case> cases = {
      {"8.0.36", std::string("MySQL Community Server - GPL"), Flavour::Mysql, "8.0.36"},
      {"10.11.6-MariaDB-0+deb12u1", std::string("Debian 12"), Flavour::MariaDb, "10.11.6"},
      {"8.0.11-TiDB-v7.5.1", std::string("TiDB Server"), Flavour::TiDb, "7.5.1"},
      {"5.7.25-OceanBase_CE-v4.4.2.1", std::string("OceanBase"), Flavour::OceanBase, "4.4.2"},
      {"5.7.99", std::string("Doris version doris-2.1.0-rc11"), Flavour::Doris, "2.1.0"},
      {"8.0.0-greptimedb-0.9.3", std::nullopt, Flavour::GreptimeDb, "0.9.3"},
      // The marker order decides: MariaDB is looked for first.
      {"5.7-tidb-mariadb", std::nullopt, Flavour::MariaDb, "5.7"},
      // Doris is told only by the comment.
      {"5.7.99 doris", std::nullopt, Flavour::Mysql, "5.7.99"},
      // A piece longer than six digits ends the number, and a run from a full stop is passed over.
      {"8.0.1234567", std::nullopt, Flavour::Mysql, "8.0"},
      {"20240131", std::nullopt, Flavour::Mysql, std::nullopt},
  };
  for (const auto& c : cases) {
    Flavour f = flavour_of_probe(c.banner, c.comment ? std::optional<std::string_view>(*c.comment) : std::nullopt);
    EXPECT_EQ(f, c.flavour) << c.banner;
    std::string text = c.banner + (c.comment ? " " + *c.comment : "");
    EXPECT_EQ(server_release(text, f), c.release) << c.banner;
  }
}

TEST(MysqlPure, DutiesFollowTheProduct) {
  EXPECT_EQ(flavour_duties(Flavour::Doris), (std::vector<Duty>{D::Search, D::Diagram, D::Snapshot}));
  EXPECT_EQ(flavour_duties(Flavour::GreptimeDb), (std::vector<Duty>{D::Dump, D::InsertScript, D::Search, D::Snapshot}));
  EXPECT_EQ(flavour_duties(Flavour::Mysql).size(), 14u);
  EXPECT_EQ(flavour_duties(Flavour::MariaDb).size(), 12u);
  EXPECT_EQ(flavour_duties(Flavour::TiDb).size(), 10u);
  EXPECT_EQ(flavour_duties(Flavour::OceanBase).size(), 7u);
  auto caps = flavour_capabilities(Flavour::Doris);
  EXPECT_EQ(caps.shapes, std::vector<ResultShape>{ResultShape::Rows});
  EXPECT_FALSE(caps.transactions);
  EXPECT_FALSE(caps.cancel_discards_transaction);
  EXPECT_EQ(kind_capabilities_of(DbKind::Mysql).duties.size(), 14u);
  EXPECT_TRUE(kind_capabilities_of(DbKind::Mysql).has(D::Cancel));
  // A statement is stopped by "kill query" from a second connection only
  // where that statement is known to stop it; no product changes structure.
  const std::vector<std::pair<Flavour, bool>> cancels = {{Flavour::Mysql, true},       {Flavour::MariaDb, true},
                                                         {Flavour::GreptimeDb, false}, {Flavour::TiDb, false},
                                                         {Flavour::OceanBase, false},  {Flavour::Doris, false}};
  for (const auto& [f, cancel] : cancels) {
    auto d = flavour_duties(f);
    EXPECT_EQ(std::count(d.begin(), d.end(), D::Cancel), cancel ? 1 : 0) << flavour_name(f);
    EXPECT_EQ(std::count(d.begin(), d.end(), D::Ddl), 0) << flavour_name(f);
  }
}

TEST(MysqlPure, NamesAndLiterals) {
  EXPECT_EQ(backtick_name(""), "``");
  EXPECT_EQ(backtick_name("`"), "````");
  EXPECT_EQ(backtick_path("a.b", "c"), "`a.b`.`c`");
  EXPECT_EQ(text_literal(""), "''");
  EXPECT_EQ(text_literal("\\'"), "'\\\\'''");
  EXPECT_EQ(text_literal("é"), "'é'");
  EXPECT_EQ(contains_pattern("a_b%c\\"), "%a\\_b\\%c\\\\%");
}

TEST(MysqlPure, ValueTexts) {
  EXPECT_EQ(value_text(std::string("\x00\xFF", 2), ValueClass::Binary), "00FF");
  EXPECT_EQ(value_text(std::string("\x00\xFF", 2), ValueClass::Text), std::string("\x00", 1) + "\xEF\xBF\xBD");
  EXPECT_EQ(value_text(std::string(), ValueClass::Binary), "");
  // Each ill-formed part becomes one U+FFFD; valid characters around it stay.
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> repaired = {
      {"plain é €", "plain é €"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82", r},
      {"\xE2\x82"
       "x",
       r + "x"},
      {"\xC0\xAF", r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\x80\x80", r + r},
  };
  for (const auto& [in, out] : repaired) EXPECT_EQ(value_text(in, ValueClass::Text), out) << in;
  EXPECT_EQ(value_text(NullValue{}, ValueClass::Text), std::nullopt);
  EXPECT_EQ(value_text(std::int64_t{-5}, ValueClass::Number), "-5");
  EXPECT_EQ(value_text(std::numeric_limits<std::uint64_t>::max(), ValueClass::Number), "18446744073709551615");
  EXPECT_EQ(value_text(0.1f, ValueClass::Number), "0.1");
  EXPECT_EQ(value_text(1e20, ValueClass::Number), "100000000000000000000");
  EXPECT_EQ(value_text(3.0, ValueClass::Number), "3");
  EXPECT_EQ(value_text(DateTimeValue{2024, 1, 5, 0, 0, 0, 0}, ValueClass::Temporal), "2024-01-05");
  EXPECT_EQ(value_text(DateTimeValue{2024, 1, 5, 0, 0, 1, 0}, ValueClass::Temporal), "2024-01-05 00:00:01");
  EXPECT_EQ(value_text(DateTimeValue{2024, 1, 5, 0, 0, 0, 5}, ValueClass::Temporal), "2024-01-05 00:00:00.000005");
  EXPECT_EQ(value_text(TimeSpanValue{true, 1, 2, 0, 0, 0}, ValueClass::Temporal), "-26:00:00");
  EXPECT_EQ(value_text(TimeSpanValue{}, ValueClass::Temporal), "00:00:00");
  EXPECT_EQ(value_text(TimeSpanValue{false, 0xFFFFFFFFu, 23, 0, 0, 7}, ValueClass::Temporal),
            "4294967295:00:00.000007");
}

TEST(MysqlPure, ColumnTypeNamesAndClasses) {
  struct Case {
    std::uint32_t type, flags, charset;
    std::string name;
    ValueClass cls;
  };
  std::vector<Case> cases = {
      {253, 0, 63, "varbinary", ValueClass::Binary},
      {253, 0, 45, "varchar", ValueClass::Text},
      {15, 0, 63, "varbinary", ValueClass::Binary},
      {252, 0, 45, "text", ValueClass::Text},
      {3, 32, 63, "int unsigned", ValueClass::Number},
      {13, 32, 63, "year unsigned", ValueClass::Number},
      {246, 32, 63, "decimal unsigned", ValueClass::Number},
      {253, 32, 45, "varchar", ValueClass::Text},
      {16, 0, 45, "bit", ValueClass::Binary},
      {242, 0, 45, "vector", ValueClass::Binary},
      {255, 0, 45, "geometry", ValueClass::Binary},
      {247, 0, 63, "enum", ValueClass::Text},
      {248, 0, 45, "set", ValueClass::Text},
      {245, 0, 45, "json", ValueClass::Json},
      {1, 0, 63, "tinyint", ValueClass::Number},
      {12, 0, 63, "datetime", ValueClass::Temporal},
      {6, 0, 63, "null", ValueClass::Other},
      {100, 0, 63, "unknown", ValueClass::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(column_type_name(c.type, c.flags, c.charset), c.name) << c.type;
    EXPECT_EQ(column_value_class(c.type, c.charset), c.cls) << c.type;
  }
  ColumnFacts computed{{"a + 1", "", "", ""}, 8, 0, 63};
  EXPECT_FALSE(column_meta(computed).origin.has_value());
  ColumnFacts joined{{"alias", "db", "t2", "c"}, 3, 32, 63};
  auto m = column_meta(joined);
  ASSERT_TRUE(m.origin);
  EXPECT_EQ(std::get<ColumnAddress::Named>(m.origin->value), (ColumnAddress::Named{"db", "t2", "c"}));
  EXPECT_EQ(m.type_oid, 3u);
}

TEST(MysqlPure, FailureWording) {
  ClientFailure denied{1045, "28000", "Access denied for user 'u'@'h' (using password: NO)"};
  auto e = connect_error(denied, false);
  EXPECT_TRUE(std::holds_alternative<AppError::PasswordNeeded>(e.value));
  EXPECT_EQ(std::get<AppError::PasswordNeeded>(e.value).message,
            "Server error: `ERROR 1045 (28000): Access denied for user 'u'@'h' (using password: NO)'");
  auto with_password = connect_error(denied, true);
  ASSERT_TRUE(std::holds_alternative<AppError::Connection>(with_password.value));
  EXPECT_FALSE(std::get<AppError::Connection>(with_password.value).retriable);
  auto refused = connect_error(ClientFailure{2002, "HY000", "Can't connect to server on '127.0.0.1' (111)"}, true);
  EXPECT_TRUE(std::get<AppError::Connection>(refused.value).retriable);
  // Said once, not twice over.
  EXPECT_EQ(std::get<AppError::Connection>(refused.value).message,
            "Input/output error: Can't connect to server on '127.0.0.1' (111)");
  auto q = to_app_error(ClientFailure{1064, "42000", "You have an error"});
  ASSERT_TRUE(std::holds_alternative<AppError::Query>(q.value));
  EXPECT_EQ(std::get<AppError::Query>(q.value).message, "You have an error");
  EXPECT_EQ(std::get<AppError::Query>(q.value).sqlstate, "42000");
  EXPECT_FALSE(std::get<AppError::Query>(q.value).position.has_value());
  auto lost = to_app_error(ClientFailure{2013, "HY000", "Lost connection to server during query"});
  EXPECT_TRUE(std::get<AppError::Connection>(lost.value).retriable);
}

TEST(MysqlPure, QueryBlockPlan) {
  auto plan = read_plan(R"({"query_block": {"cost_info": {"query_cost": "1.25"},
     "ordering_operation": {"using_filesort": true, "table": {"table_name": "t", "access_type": "ALL",
     "rows_examined_per_scan": 10, "rows_produced_per_join": 10, "cost_info": {"prefix_cost": "1.25"},
     "used_columns": ["a"]}}}})");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->label, "query block");
  EXPECT_EQ(plan->cost, 1.25);
  ASSERT_EQ(plan->children.size(), 1u);
  const auto& ordering = plan->children[0];
  EXPECT_EQ(ordering.label, "ordering operation");
  ASSERT_EQ(ordering.children.size(), 1u);
  const auto& table = ordering.children[0];
  EXPECT_EQ(table.label, "ALL");
  EXPECT_EQ(table.object, "t");
  EXPECT_EQ(table.rows, "10");
  EXPECT_TRUE(table.children.empty());
  // Keys are visited in byte order; arrays add one child per object entry.
  auto order = read_plan(R"({"query_block": {"table": {"table_name": "b"},
     "nested_loop": [{"table": {"access_type": "ref"}, "x": 1}, [1], 3]}})");
  ASSERT_TRUE(order);
  ASSERT_EQ(order->children.size(), 2u);
  EXPECT_EQ(order->children[0].label, "ref");
  EXPECT_EQ(order->children[1].label, "table");
  EXPECT_EQ(read_plan(R"({"query_block": 3})")->label, "query block");
  auto cost = read_plan(R"({"query_block": {"cost_info": {"prefix_cost": "abc", "query_cost": "2.5"}}})");
  EXPECT_EQ(cost->cost, 2.5);
  auto fallback = read_plan(R"({"query_block": {"cost_info": {"prefix_cost": " 1"}, "cost": 0.3}})");
  EXPECT_EQ(fallback->cost, 0.3);
  EXPECT_EQ(read_plan(R"({"query_block": {"r_rows": "x", "rows": 5}})")->rows, std::nullopt);
  EXPECT_EQ(read_plan(R"({"query_block": {"rows": 2.5}})")->rows, "3");
  EXPECT_EQ(read_plan(R"({"query_block": {"rows": -2.5}})")->rows, "-3");
  EXPECT_EQ(read_plan(R"({"query_block": {"rows": 2.4}})")->rows, "2");
  EXPECT_EQ(read_plan(R"({"query_block": {}, "query": {}})")->label, "query block");
}

TEST(MysqlPure, PlanStatementsOfEachProduct) {
  EXPECT_EQ(plan_statements(Flavour::Mysql, "select 1", false),
            (PlanStatements{std::nullopt, "explain format=json select 1", std::nullopt}));
  EXPECT_EQ(plan_statements(Flavour::Mysql, "select 1", true),
            (PlanStatements{"set explain_json_format_version=2", "explain analyze format=json select 1",
                            "set explain_json_format_version=1"}));
  EXPECT_EQ(plan_statements(Flavour::MariaDb, "select 1", true),
            (PlanStatements{std::nullopt, "analyze format=json select 1", std::nullopt}));
}

TEST(MysqlPure, OperationTreePlanAndUnreadablePlans) {
  auto plan = read_plan(R"({"query": "select", "operation": "Sort", "estimated_total_cost": 4.5,
     "estimated_rows": 7, "actual_rows": 6, "actual_last_row_ms": 0.25,
     "inputs": [{"operation": "Table scan", "table_name": "t"}, 5]})");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->label, "Sort");
  EXPECT_EQ(plan->cost, 4.5);
  EXPECT_EQ(plan->rows, "6");
  EXPECT_EQ(plan->millis, 0.25);
  ASSERT_EQ(plan->children.size(), 2u);
  EXPECT_EQ(plan->children[0].object, "t");
  EXPECT_EQ(plan->children[1].label, "query");
  EXPECT_TRUE(read_plan(R"({"query": 1, "inputs": {"a": 1}})")->children.empty());
  EXPECT_FALSE(read_plan("[]"));
  EXPECT_FALSE(read_plan("{}"));
  EXPECT_FALSE(read_plan(R"({"query_block": {}} x)"));
  std::string deep(200, '[');
  EXPECT_FALSE(read_plan(R"({"query_block": )" + deep + std::string(200, ']') + "}"));
}

// An analysing run's rows are the measured ones, per loop as the server
// prints them; the estimate beside them never stands in, so a step that never
// ran, or one the server measured nothing for, has none.
TEST(MysqlPure, AnAnalysedPlanShowsOnlyMeasuredRows) {
  struct Case {
    const char* doc;
    std::optional<std::string> analysed;  // rows of the analysed reading
    std::optional<std::string> planned;   // rows of the same text read as a plain plan
  };
  for (const Case& c : std::vector<Case>{
           {R"({"query_block": {"r_loops": 1, "rows": 850, "r_rows": 5}})", "5", "5"},
           {R"({"query_block": {"r_loops": 5, "rows": 1, "r_rows": 2}})", "2", "2"},
           // MariaDB: a table of a join that never ran
           {R"({"query_block": {"r_loops": 0, "rows": 5, "r_rows": null}})", std::nullopt, std::nullopt},
           {R"({"query_block": {"rows_examined_per_scan": 10, "rows": 10}})", std::nullopt, "10"},
           // MySQL's operation tree
           {R"({"query": "select", "estimated_rows": 7, "actual_rows": 6, "actual_loops": 3})", "6", "6"},
           {R"({"query": "select", "estimated_rows": 7, "actual_rows": 2.5, "actual_loops": 2})", "3", "3"},
           {R"({"query": "select", "estimated_rows": 7, "actual_loops": 0})", std::nullopt, "7"},
           {R"({"query": "select", "estimated_rows": 7})", std::nullopt, "7"},
       }) {
    auto analysed = read_plan(c.doc, true);
    auto planned = read_plan(c.doc, false);
    ASSERT_TRUE(analysed && planned) << c.doc;
    EXPECT_EQ(analysed->rows, c.analysed) << c.doc;
    EXPECT_EQ(planned->rows, c.planned) << c.doc;
  }
}

TEST(MysqlPure, Estimates) {
  auto e = estimate_from_plan(R"({"query_block": {"ordering_operation": {"nested_loop": [
     {"table": {"rows_produced_per_join": 5, "cost_info": {"data_read_per_join": "1K"}}},
     {"table": {"rows_produced_per_join": 40, "cost_info": {"data_read_per_join": "2K"}}}]}}})");
  EXPECT_EQ(e, (PlanEstimate{40, 51}));
  EXPECT_EQ(estimate_from_plan(R"({"query_block": {"table": {"rows_produced_per_join": 0,
     "cost_info": {"data_read_per_join": "0"}}}})"),
            (PlanEstimate{0, 0}));
  EXPECT_FALSE(estimate_from_plan(R"({"query_block": {"nested_loop": []}})"));
  EXPECT_EQ(estimate_from_plan(R"({"query_block": {"nested_loop": {}, "table": {"rows_produced_per_join": 2,
     "cost_info": {"data_read_per_join": "160"}}}})"),
            (PlanEstimate{2, 80}));
  EXPECT_FALSE(estimate_from_plan(R"({"query_block": {"table": {"rows_produced_per_join": 10.0,
     "cost_info": {"data_read_per_join": "160"}}}})"));
  EXPECT_FALSE(estimate_from_plan(R"({"query": {}})"));
  struct Size {
    std::string text;
    std::optional<std::uint64_t> bytes;
  };
  std::vector<Size> sizes = {{"160", 160},
                             {" 2K ", 2048},
                             {"2 K", 2048},
                             {"2k", std::nullopt},
                             {"2E", std::nullopt},
                             {"+5", 5},
                             {"-5", std::nullopt},
                             {"K", std::nullopt},
                             {"99999999999999999999", std::nullopt},
                             {"", std::nullopt},
                             {"16383P", 16383ull << 50},
                             {"16384P", std::numeric_limits<std::uint64_t>::max()}};
  for (const auto& s : sizes) EXPECT_EQ(parse_data_size(s.text), s.bytes) << s.text;
}

CatalogRow row_of(std::initializer_list<std::optional<std::string>> cells) { return CatalogRow(cells); }

TEST(MysqlPure, TreeLevels) {
  EXPECT_EQ(tree_nodes(Flavour::MariaDb, ObjectPath{{"s"}}, LevelKind::Folders, {}).back().name, "");
  auto folders = tree_nodes(Flavour::MariaDb, ObjectPath{{"s"}}, LevelKind::Folders, {});
  ASSERT_EQ(folders.size(), 4u);
  EXPECT_EQ(folders.back().path, (ObjectPath{{"s", "sequences"}}));
  EXPECT_EQ(tree_nodes(Flavour::Mysql, ObjectPath{{"s"}}, LevelKind::Folders, {}).size(), 3u);
  auto five = tree_level(Flavour::Mysql, ObjectPath{{"a", "b", "c", "d", "e"}});
  ASSERT_FALSE(five);
  EXPECT_EQ(std::get<AppError::Internal>(five.error().value).message, "no tree level at depth 5");
  auto four = tree_level(Flavour::Mysql, ObjectPath{{"a", "b", "c", "triggers"}});
  EXPECT_EQ(std::get<AppError::Internal>(four.error().value).message, "no tree level at depth 4");
  EXPECT_EQ(tree_level(Flavour::Mysql, ObjectPath{{"s", "sequences"}})->kind, LevelKind::Tables);
  EXPECT_EQ(tree_level(Flavour::Mysql, ObjectPath{{"s", "views", "v"}})->kind, LevelKind::Empty);
  EXPECT_EQ(tree_level(Flavour::Mysql, ObjectPath{{"s", "views", "v", "columns"}})->kind, LevelKind::Columns);

  CatalogRows rel{{row_of({"t", "BASE TABLE", "12", "", "InnoDB"}), row_of({"v", "SYSTEM VIEW", "3", "c", {}}),
                   row_of({"q", "SEQUENCE", "1", "", "InnoDB"}), row_of({"h", "SYSTEM VERSIONED", "2", "", "InnoDB"})}};
  auto tables = tree_nodes(Flavour::Mysql, ObjectPath{{"s", "tables"}}, LevelKind::Tables, rel);
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].approx_rows, 12u);
  EXPECT_EQ(tables[0].comment, std::nullopt);
  EXPECT_EQ(tables[0].qualified, "`s`.`t`");
  // A table with system versioning is a table of the tree too.
  EXPECT_EQ(tables[1].kind, NodeKind::Table);
  EXPECT_EQ(tables[1].qualified, "`s`.`h`");
  EXPECT_TRUE(tables[1].has_children);
  auto views = tree_nodes(Flavour::Mysql, ObjectPath{{"s", "views"}}, LevelKind::Views, rel);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].approx_rows, std::nullopt);
  EXPECT_EQ(views[0].comment, "c");
  EXPECT_FALSE(views[0].has_children);

  auto col = column_node(ObjectPath{{"s", "tables", "t", "columns"}},
                         row_of({"t", "id", "int(11)", "NO", "PRI", "auto_increment", "", ""}));
  EXPECT_EQ(col.badges, (std::vector<NodeBadge>{NodeBadge::PrimaryKey, NodeBadge::NotNull, NodeBadge::Identity}));
  CatalogRows idx{{row_of({"PRIMARY", "0", "id"}), row_of({"u", "0", "a, b"}), row_of({"m", "1", "c"})}};
  auto indexes = tree_nodes(Flavour::Mysql, ObjectPath{{"s", "tables", "t", "indexes"}}, LevelKind::Indexes, idx);
  EXPECT_EQ(indexes[0].badges, std::vector<NodeBadge>{NodeBadge::PrimaryKey});
  EXPECT_EQ(indexes[1].badges, std::vector<NodeBadge>{NodeBadge::Unique});
  EXPECT_TRUE(indexes[2].badges.empty());
  EXPECT_EQ(indexes[1].detail, "a, b");
}

TEST(MysqlPure, SequencesOfEachProduct) {
  EXPECT_EQ(sequence_detail(Flavour::TiDb, row_of({"s", "1", "1", "9223372036854775806", "0"})), "by 1");
  EXPECT_EQ(sequence_detail(Flavour::TiDb, row_of({"s", "2", "5", "100", "1"})), "by 2, min 5, max 100, cycles");
  EXPECT_EQ(sequence_detail(Flavour::OceanBase, row_of({"s", "1", "1", "9223372036854775807", "0"})), "by 1");
  EXPECT_EQ(sequence_detail(Flavour::OceanBase, row_of({"s", {}, "1", "9223372036854775807", "0"})), "by ");
  auto tidb = sequences_statement(Flavour::TiDb, "s");
  ASSERT_TRUE(tidb);
  EXPECT_NE(tidb->find("cycle" + std::string(14, ' ') + "from information_schema.sequences"), std::string::npos);
  EXPECT_FALSE(sequences_statement(Flavour::Mysql, "s"));
  auto seqs = tree_nodes(Flavour::MariaDb, ObjectPath{{"s", "sequences"}}, LevelKind::Sequences,
                         CatalogRows{{row_of({"q", {}, {}, {}, {}})}});
  ASSERT_EQ(seqs.size(), 1u);
  EXPECT_EQ(seqs[0].detail, std::nullopt);
  EXPECT_EQ(seqs[0].kind, NodeKind::Sequence);
}

TEST(MysqlPure, OutlineAndSearchRows) {
  CatalogRows cols{{row_of({"a", "x", "int", "YES", "", "", "", ""}), row_of({"a", "y", "int", "YES", "", "", "", ""}),
                    row_of({"v", "z", "int", "YES", "", "", "", "a+1"})}};
  auto levels = outline_levels(ObjectPath{{"s"}}, cols);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[1].path, (ObjectPath{{"s", "tables", "v", "columns"}}));
  EXPECT_EQ(levels[0].nodes.size(), 2u);
  EXPECT_EQ(levels[1].nodes[0].badges, std::vector<NodeBadge>{NodeBadge::Generated});
  CatalogRows hits{{row_of({"t", "BASE TABLE", "4", "", "InnoDB", "db"}), row_of({"v", "VIEW", "9", "", {}, "db"}),
                    row_of({"q", "SEQUENCE", "1", "", "InnoDB", "db"})}};
  auto found = search_nodes(hits);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, (ObjectPath{{"db", "tables", "t"}}));
  EXPECT_EQ(found[0].detail, "db");
  EXPECT_EQ(found[1].path, (ObjectPath{{"db", "views", "v"}}));
  EXPECT_EQ(found[1].approx_rows, std::nullopt);
  EXPECT_NE(search_statement("A_b", 2).find("like lower('%A\\\\_b%')"), std::string::npos);
  EXPECT_NE(search_statement("x", 0).find("limit 0"), std::string::npos);
}

ColumnOrigin from_t(std::string column, std::string label = {}) {
  return ColumnOrigin{label.empty() ? column : label, "db", "t", std::move(column)};
}

TEST(MysqlPure, Editability) {
  std::vector<CatalogColumn> catalog = {
      {"id", true, false, false, true}, {"a", false, false, false, false}, {"g", false, true, false, false}};
  auto ok =
      build_editability({from_t("id"), from_t("a"), from_t("g"), ColumnOrigin{"a + 1", "", "", ""}}, catalog, {"id"});
  ASSERT_TRUE(is_editable(ok));
  const auto& r = std::get<EditableResult>(ok.value);
  EXPECT_EQ(r.relation, "`db`.`t`");
  EXPECT_EQ(r.key, std::vector<std::uint32_t>{0});
  EXPECT_FALSE(r.insert_refusal);
  EXPECT_EQ(r.columns[2].reason, RefusalCode::Generated);
  EXPECT_EQ(r.columns[3].reason, RefusalCode::ComputedColumns);
  EXPECT_TRUE(r.columns[1].writable);

  auto missing = build_editability({from_t("a")}, catalog, {"id"});
  EXPECT_EQ(std::get<EditRefusal>(missing.value), (EditRefusal{RefusalCode::KeyNotSelected, "id"}));
  auto two = build_editability({ColumnOrigin{"c", "db", "t", "c"}}, catalog, {"a", "b"});
  EXPECT_EQ(std::get<EditRefusal>(two.value).detail, "a, b");
  EXPECT_EQ(std::get<EditRefusal>(build_editability({from_t("a")}, std::nullopt, {}).value),
            (EditRefusal{RefusalCode::NoSource, "`db`.`t`"}));
  EXPECT_EQ(std::get<EditRefusal>(build_editability({from_t("a")}, catalog, {}).value).code, RefusalCode::NoKey);
  EXPECT_EQ(std::get<EditRefusal>(build_editability({ColumnOrigin{"1", "", "", ""}}, catalog, {"id"}).value).code,
            RefusalCode::ComputedColumns);
  EXPECT_EQ(
      std::get<EditRefusal>(build_editability({from_t("a"), ColumnOrigin{"b", "db", "u", "b"}}, catalog, {"a"}).value)
          .code,
      RefusalCode::ManyRelations);

  std::vector<CatalogColumn> needy = {{"id", true, false, false, true}, {"n", true, false, false, false}};
  auto unselected = build_editability({from_t("id")}, needy, {"id"});
  EXPECT_EQ(std::get<EditableResult>(unselected.value).insert_refusal,
            (EditRefusal{RefusalCode::RequiredNotSelected, "n"}));
  std::vector<CatalogColumn> pair = {{"a", true, false, false, false}, {"b", true, false, true, false}};
  auto composite =
      build_editability({ColumnOrigin{"a", "db", "t", "a"}, ColumnOrigin{"b", "db", "t", "b"}}, pair, {"a", "b"});
  EXPECT_EQ(std::get<EditableResult>(composite.value).insert_refusal, (EditRefusal{RefusalCode::NotInsertable, "b"}));
  EXPECT_EQ(std::get<EditableResult>(composite.value).required, std::vector<std::uint32_t>{0});

  // A primary key wins; else the first unique index that is usable.
  CatalogRows stats{
      {row_of({"u_a", "0", "a", "YES", {}}), row_of({"u_b", "0", "b", "", {}}), row_of({"u_c", "0", "c", "", "10"})}};
  auto entries = index_entries(stats);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_FALSE(entries[0].usable);
  EXPECT_FALSE(entries[2].usable);
  EXPECT_EQ(key_columns(entries), std::vector<std::string>{"b"});
  EXPECT_TRUE(key_columns(index_entries(CatalogRows{{row_of({"u_a", "0", "a", "YES", {}})}})).empty());

  EXPECT_EQ(std::get<EditRefusal>(statement_refusal("select a from t order by a")->value).code,
            RefusalCode::HasOrderOrLimit);
  EXPECT_EQ(std::get<EditRefusal>(statement_refusal("select a from t join u on true")->value).code,
            RefusalCode::HasJoin);
  EXPECT_EQ(std::get<EditRefusal>(statement_refusal("insert into t values (1)")->value).code, RefusalCode::NotASelect);
  EXPECT_FALSE(statement_refusal("select * from `db`.t"));
}

TableFacts facts_of(std::vector<CompareKind> kinds) {
  EditableResult r;
  r.relation = "`db`.`t`";
  r.key = {0};
  std::vector<std::string> names = {"id", "a", "b`q", "c"};
  for (std::uint32_t i = 0; i < names.size(); ++i) r.columns.push_back(ColumnEdit{i, 0, names[i], true, std::nullopt});
  r.columns.push_back(ColumnEdit{4, 0, "x + 1", false, RefusalCode::ComputedColumns});
  return TableFacts{Editability{r}, std::move(kinds)};
}

TEST(MysqlPure, EditStatements) {
  auto facts = facts_of({CompareKind::Plain, CompareKind::Plain, CompareKind::AsHex, CompareKind::Double});
  RowEdit update{7,
                 EditAction::Update,
                 {"1"},
                 {CellEdit{1, "x", std::nullopt, false, false}, CellEdit{2, "00FF", "AB", true, false}}};
  auto st = row_statement(facts, update);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text,
            "update `db`.`t` set `a` = ?, `b``q` = unhex(?) where `id` = ? and hex(cast(`b``q` as binary)) <=> ?");
  EXPECT_EQ(st->values, (std::vector<std::optional<std::string>>{"x", "00FF", "1", "AB"}));
  // The preview passes over quoted names.
  EXPECT_EQ(inline_values(*st),
            "update `db`.`t` set `a` = 'x', `b``q` = unhex('00FF') where `id` = '1' and hex(cast(`b``q` as binary)) "
            "<=> 'AB'");

  RowEdit expr{1,
               EditAction::Update,
               {"1"},
               {CellEdit{1, "concat('?', \"?\", 'it''s \\' ?')", std::nullopt, false, true},
                CellEdit{3, std::nullopt, std::nullopt, true, false}}};
  auto ex = row_statement(facts, expr);
  EXPECT_EQ(ex->text,
            "update `db`.`t` set `a` = concat('?', \"?\", 'it''s \\' ?'), `c` = ? where `id` = ? and `c` <=> ?");
  // A "?" inside the expression's literals stays; only the placeholders take values.
  EXPECT_EQ(inline_values(*ex),
            "update `db`.`t` set `a` = concat('?', \"?\", 'it''s \\' ?'), `c` = null where `id` = '1' and `c` <=> "
            "null");
  RowEdit null_expr{1, EditAction::Update, {"1"}, {CellEdit{1, std::nullopt, std::nullopt, false, true}}};
  EXPECT_EQ(row_statement(facts, null_expr)->text, "update `db`.`t` set `a` = null where `id` = ?");

  RowEdit insert{2,
                 EditAction::Insert,
                 {},
                 {CellEdit{1, "now()", std::nullopt, false, true}, CellEdit{2, "AA", std::nullopt, false, false}}};
  auto ins = row_statement(facts, insert);
  EXPECT_EQ(ins->text, "insert into `db`.`t` (`a`, `b``q`) values (?, unhex(?))");
  EXPECT_EQ(ins->values, (std::vector<std::optional<std::string>>{"now()", "AA"}));
  EXPECT_EQ(row_statement(facts, RowEdit{3, EditAction::Insert, {}, {}})->text, "insert into `db`.`t` () values ()");
  EXPECT_EQ(row_statement(facts, RowEdit{4, EditAction::Delete, {"9"}, {}})->text,
            "delete from `db`.`t` where `id` = ?");
  EXPECT_FALSE(row_statement(facts, RowEdit{5, EditAction::Update, {"1"}, {}}));
  EXPECT_FALSE(row_statement(facts, RowEdit{5, EditAction::Delete, {}, {}}));

  auto back = read_back_statement(facts, key_parts(facts, {"1"}));
  EXPECT_EQ(back.text, "select `id`, `a`, hex(cast(`b``q` as binary)), cast(`c` as char) from `db`.`t` where `id` = ?");
  auto text_key = facts_of({CompareKind::AsText});
  EXPECT_NE(read_back_statement(text_key, key_parts(text_key, {"1.5"})).text.find(" where cast(`id` as char) = ?"),
            std::string::npos);
  EXPECT_EQ(existence_statement(facts, key_parts(facts, {"1"}), cell_parts(facts, update.cells)).text,
            "select 1 from `db`.`t` where `id` = ? and hex(cast(`b``q` as binary)) <=> ?");
  RowStatement spare{"select ?, ?", {"a\\'b"}};
  EXPECT_EQ(inline_values(spare), "select 'a\\\\''b', ?");
}

TEST(MysqlPure, FencesAndUndoneEdits) {
  // Inside an open transaction "begin" would commit it: a savepoint instead.
  EXPECT_EQ(tx_fence(false, "sp"), (TxFence{"begin", "commit", {"rollback"}}));
  EXPECT_EQ(tx_fence(true, "sp"),
            (TxFence{"savepoint sp", "release savepoint sp", {"rollback to savepoint sp", "release savepoint sp"}}));
  struct Case {
    std::optional<AppError> undo_error;
    std::string message;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "3 rows answered one key"},
      {AppError::query("SAVEPOINT sp does not exist"),
       "3 rows answered one key, and the change stays applied because undoing it failed: query failed: SAVEPOINT sp "
       "does not exist"},
  };
  for (const auto& c : cases) {
    auto f = many_rows_failure(4, 3, c.undo_error);
    EXPECT_EQ(f.row, 4u);
    EXPECT_EQ(f.kind, EditFailureKind::TooManyRows);
    EXPECT_EQ(f.sqlstate, std::nullopt);
    EXPECT_EQ(f.message, c.message);
  }
}

TEST(MysqlPure, ThreadIdsAndSessionRows) {
  EXPECT_EQ(*parse_thread_id("+42"), 42u);
  EXPECT_EQ(*parse_thread_id("042"), 42u);
  EXPECT_EQ(*parse_thread_id("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  for (std::string bad : {"", "-1", "4 2", "0x2A", "18446744073709551616", "+"}) {
    auto r = parse_thread_id(bad);
    ASSERT_FALSE(r) << bad;
    const auto& c = std::get<AppError::Connection>(r.error().value);
    EXPECT_EQ(c.message, bad + " is not a thread this server would know");
    EXPECT_FALSE(c.retriable);
  }
  EXPECT_TRUE(is_own_thread(7, 7, {}));
  EXPECT_TRUE(is_own_thread(8, 7, {"8"}));
  EXPECT_FALSE(is_own_thread(8, 7, {"08"}));
  EXPECT_EQ(privilege_statement().size(), 311u);
  EXPECT_EQ(processlist_statement().size(), 144u);
  auto s = session_of_row(row_of({"12", "", {}, "Sleep", {}, {}, {}}), 3, {"12"});
  EXPECT_EQ(s.id, "12");
  EXPECT_EQ(s.ending_id, "12");
  EXPECT_EQ(s.user, std::nullopt);
  EXPECT_EQ(s.state, "Sleep");
  EXPECT_EQ(s.seconds, std::nullopt);
  EXPECT_EQ(s.statement, std::nullopt);
  EXPECT_EQ(s.application, std::nullopt);
  EXPECT_TRUE(s.mine);
}

TEST(MysqlPure, LoadsUsagesDiagramsAndDumps) {
  EXPECT_EQ(load_statement("`s`.`t`", {"a", "b`c", "d"}, 2),
            "insert into `s`.`t` (`a`, `b``c`, `d`) values (?, ?, ?), (?, ?, ?)");
  // requested rows, columns, rows one statement carries
  const std::vector<std::tuple<std::uint64_t, std::size_t, std::size_t>> batches = {
      {1000, 2, 1000}, {0, 2, 1},        {1000, 100, 655}, {40000, 2, 32767},
      {1000, 0, 1000}, {1000, 70000, 1}, {65535, 1, 65535}};
  for (const auto& [requested, columns, rows] : batches)
    EXPECT_EQ(load_batch_rows(requested, columns), rows) << requested << " x " << columns;
  auto u = usages_of_rows(
      CatalogRows{{row_of({"constraint", "db", "fk", "child", "id"}), row_of({"view", "db", "v", {}, {}})}});
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0].path, (ObjectPath{{"db", "tables", "child", "constraints", "fk"}}));
  EXPECT_EQ(u[0].column, "id");
  EXPECT_EQ(u[1].kind, NodeKind::View);
  EXPECT_EQ(u[1].column, std::nullopt);
  auto stmt = usages_statement("s", "t", std::string_view("c"));
  EXPECT_NE(stmt.find("\n        where found.col = 'c' or found.col is null\n"), std::string::npos);
  auto d = diagram_of_rows(
      "s", CatalogRows{{row_of({"a", "id", "int(11)", "NO", "PRI"}), row_of({"b", "a_id", "int(11)", "YES", "MUL"})}},
      CatalogRows{{row_of({"fk", "b", "a_id", "s", "a", "id"})}});
  ASSERT_EQ(d.tables.size(), 2u);
  EXPECT_TRUE(d.tables[0].columns[0].primary_key);
  EXPECT_TRUE(d.tables[1].columns[0].nullable);
  ASSERT_EQ(d.links.size(), 1u);
  EXPECT_EQ(d.links[0].from, "s.b");
  EXPECT_EQ(d.links[0].to, "s.a");
  EXPECT_EQ(dump_select({"a", "b"}, {ValueClass::Number, ValueClass::Binary}, "`s`.`t`"),
            "select `a`, if(`b` is null, null, concat(char(92, 120 using utf8mb4), hex(cast(`b` as binary)))) as `b`, "
            "'eb' from `s`.`t`");
}

TEST(MysqlPure, SnapshotRows) {
  CatalogRows rel{{row_of({"t", "BASE TABLE", "id", "int(11)", "NO", {}, "1"}),
                   row_of({"t", "BASE TABLE", "d", "varchar(3)", "YES", "NULL", "+2"}),
                   row_of({"v", "SYSTEM VIEW", "x", "int", "YES", "'a'", "x"})}};
  CatalogRows idx{{row_of({"t", "PRIMARY", "0", "id"}), row_of({"t", "ix", "1", "id"}), row_of({"t", "ix", "1", "d"}),
                   row_of({"gone", "i", "0", "a"})}};
  CatalogRows con{{row_of({"t", "PRIMARY", "PRIMARY KEY", "id"}), row_of({"t", "ck", "CHECK", {}}),
                   row_of({"t", "d", "DEFAULT", "d"}), row_of({"t", "fk", "FOREIGN KEY", "d"})}};
  auto s = snapshot_of_rows(Flavour::MariaDb, "db", rel, idx, con);
  ASSERT_EQ(s.tables.size(), 2u);
  EXPECT_EQ(s.tables[1].kind, NodeKind::View);
  EXPECT_EQ(s.tables[0].columns[1].default_value, std::nullopt);
  EXPECT_EQ(s.tables[0].columns[1].position, 2u);
  EXPECT_EQ(s.tables[1].columns[0].position, 0u);
  EXPECT_EQ(s.tables[0].indexes[1].columns, (std::vector<std::string>{"id", "d"}));
  EXPECT_FALSE(s.tables[0].indexes[1].unique);
  ASSERT_EQ(s.tables[0].constraints.size(), 3u);
  EXPECT_EQ(s.tables[0].constraints[1].kind, "check");
  EXPECT_TRUE(s.tables[0].constraints[1].columns.empty());
  EXPECT_EQ(snapshot_of_rows(Flavour::Mysql, "db", rel, {}, {}).tables[0].columns[1].default_value, "NULL");
}

}  // namespace
}  // namespace qv::driver::mysql
