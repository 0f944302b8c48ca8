// Editability, previews and applied edits, and insert targets.
#include "fixture.h"

using namespace qvt;

namespace {

const char* kPeople = R"(
  create table people(id integer primary key, name text not null, nick text, born integer default 1970,
                      twice as (born * 2));
  insert into people(id, name, nick) values (1, 'ann', null), (2, 'bob', 'b'), (3, 'cy', 'c');
  create table keyed(k INTEGER not null primary key, v text) without rowid;
  create table dup(a, b);
  insert into dup values (1, 'x'), (1, 'y');
  create view people_view as select * from people;
  create table "we""ird"("c""ol" integer primary key, v);
)";

CellEdit set_cell(std::uint32_t column, Cell value) {
  CellEdit c;
  c.column = column;
  c.value = std::move(value);
  return c;
}
RowEdit update(std::uint32_t row, std::string key, std::vector<CellEdit> cells) {
  return RowEdit{row, EditAction::Update, {std::move(key)}, std::move(cells)};
}

}  // namespace

TEST_F(SqliteTest, EditabilityFromTheFile) {
  std::string p = make_db("people.db", kPeople);
  auto& c = open(p);
  auto e = run(rt_, c.editability("select id, name, nick, born, twice from people"));
  ASSERT_TRUE(e) << message_of(e.error());
  ASSERT_TRUE(is_editable(*e));
  const auto& r = std::get<EditableResult>(e->value);
  EXPECT_EQ(r.relation, "\"people\"");
  EXPECT_EQ(r.key, (std::vector<std::uint32_t>{0}));
  // The integer key fills itself; the default fills born; only name is required.
  EXPECT_EQ(r.required, (std::vector<std::uint32_t>{1}));
  EXPECT_FALSE(r.columns[4].writable);
  EXPECT_EQ(r.columns[4].reason, RefusalCode::Generated);
  EXPECT_FALSE(r.insert_refusal);

  struct Case {
    std::string sql;
    RefusalCode code;
  } refused[] = {
      {"select name from people", RefusalCode::KeyNotSelected},
      {"select * from people_view", RefusalCode::NotUpdatable},
      {"select a, b from dup", RefusalCode::NoKey},
      {"select v from keyed", RefusalCode::KeyNotSelected},
      {"select 1 + 1 as two from people", RefusalCode::ComputedColumns},
      {"select * from people join dup", RefusalCode::HasJoin},
  };
  for (const auto& k : refused) {
    auto ro = run(rt_, c.editability(k.sql));
    ASSERT_TRUE(ro) << k.sql;
    ASSERT_FALSE(is_editable(*ro)) << k.sql;
    EXPECT_EQ(std::get<EditRefusal>(ro->value).code, k.code) << k.sql;
  }
  // A statement that does not prepare is the operation's failure.
  EXPECT_EQ(run(rt_, c.editability("select * from nothing_here")).error(),
            AppError::query("no such table: nothing_here"));
  auto rowid = run(rt_, c.editability("select rowid, a, b from dup"));
  ASSERT_TRUE(is_editable(*rowid));
  // A WITHOUT ROWID integer key has no alias: it is required.
  auto keyed = run(rt_, c.editability("select k, v from keyed"));
  ASSERT_TRUE(is_editable(*keyed));
  EXPECT_EQ(std::get<EditableResult>(keyed->value).required, (std::vector<std::uint32_t>{0}));
  auto partial = run(rt_, c.editability("select id, nick from people"));
  ASSERT_TRUE(is_editable(*partial));
  const auto& pr = std::get<EditableResult>(partial->value);
  ASSERT_TRUE(pr.insert_refusal);
  EXPECT_EQ(pr.insert_refusal->code, RefusalCode::RequiredNotSelected);
  EXPECT_EQ(pr.insert_refusal->detail, "name");
}

// SQLite matches an unquoted name ignoring the case of its ASCII letters
// alone: BIRNEN is the table Birnen, and Äpfel only the table Äpfel.
TEST_F(SqliteTest, EditabilityFindsTheTableAsSqliteMatchesItsName) {
  std::string p = make_db("fruit.db", R"(
    create table Birnen(id integer primary key, v text);
    create table "Äpfel"(id integer primary key, v text);
    create table "äpfel"(id integer primary key, w text);
  )");
  auto& c = open(p);
  for (const char* sql : {"select id, v from BIRNEN", "select id, v from Äpfel", "select id, w from äpfel"}) {
    auto e = run(rt_, c.editability(sql));
    ASSERT_TRUE(e) << message_of(e.error());
    EXPECT_TRUE(is_editable(*e)) << sql;
  }
  auto apples = run(rt_, c.editability("select id, v from Äpfel"));
  ASSERT_TRUE(apples && is_editable(*apples));
  EXPECT_EQ(std::get<EditableResult>(apples->value).relation, "\"Äpfel\"");
}

TEST_F(SqliteTest, PreviewWritesParametersIn) {
  std::string p = make_db("people.db", kPeople);
  auto& c = open(p);
  EditSet set;
  set.rows.push_back(update(0, "1", {set_cell(2, "it's")}));
  set.rows.push_back(update(1, "2", {}));
  set.rows.push_back(RowEdit{2, EditAction::Insert, {}, {}});
  set.rows.push_back(RowEdit{3, EditAction::Delete, {"3"}, {}});
  auto sql = run(rt_, c.render_edits("select id, name, nick from people", set));
  // The insert without cells would miss the required name: refused before anything.
  ASSERT_FALSE(sql);
  EXPECT_EQ(sql.error(), AppError::query("the added row has no value for the column name"));
  set.rows[2].cells.push_back(set_cell(1, "dee"));
  sql = run(rt_, c.render_edits("select id, name, nick from people", set));
  ASSERT_TRUE(sql) << message_of(sql.error());
  EXPECT_EQ(*sql,
            (std::vector<std::string>{
                "update \"people\" set \"nick\" = 'it''s' where \"id\" = '1' returning \"id\", \"name\", \"nick\"",
                "insert into \"people\" (\"name\") values ('dee') returning \"id\", \"name\", \"nick\"",
                "delete from \"people\" where \"id\" = '3' returning \"id\", \"name\", \"nick\""}));
  auto ro = run(rt_, c.render_edits("select * from people_view", set));
  EXPECT_EQ(ro.error(), AppError::query("this result is not editable"));
}

TEST_F(SqliteTest, EditChecksRefuseBeforeAnythingRuns) {
  std::string p = make_db("people.db", kPeople);
  auto& c = open(p);
  const std::string sql = "select id, name, nick, twice from people";
  struct Case {
    RowEdit row;
    const char* message;
  } cases[] = {
      {RowEdit{0, EditAction::Update, {}, {set_cell(2, "x")}}, "this row does not carry the key of its relation"},
      {RowEdit{0, EditAction::Update, {std::nullopt}, {set_cell(2, "x")}},
       "this row has no value for one of its key columns"},
      {RowEdit{0, EditAction::Delete, {"1"}, {set_cell(2, "x")}}, "a deleted row cannot carry cell values"},
      {RowEdit{0, EditAction::Insert, {"9"}, {set_cell(1, "x")}},
       "an added row cannot carry a key: the file assigns it"},
      {RowEdit{0, EditAction::Insert, {}, {set_cell(1, std::nullopt)}},
       "the added row has no value for the column name"},
      {RowEdit{0, EditAction::Update, {"1"}, {set_cell(9, "x")}}, "that column has no address in its relation"},
      {RowEdit{0, EditAction::Update, {"1"}, {set_cell(3, "4")}}, "that column may not be written to"},
  };
  for (const auto& k : cases) {
    EditRequest req{sql, EditSet{{k.row}}, false};
    auto r = run(rt_, c.write_edits(req));
    ASSERT_FALSE(r) << k.message;
    EXPECT_EQ(r.error(), AppError::query(k.message));
  }
  EXPECT_EQ(scalar(c, "select group_concat(coalesce(nick, '-')) from people"), "-,b,c");
  auto state = run(rt_, c.transaction_state());
  EXPECT_EQ(state->state, TxState::Idle);
}

TEST_F(SqliteTest, EditsApplyPerRowUnderSavepoints) {
  std::string p = make_db("people.db", kPeople);
  auto& c = open(p);
  const std::string sql = "select id, name, nick from people";
  EditSet set;
  set.rows.push_back(update(0, "1", {set_cell(2, "annie")}));
  set.rows.push_back(update(1, "99", {set_cell(2, "ghost")}));      // no such row
  set.rows.push_back(update(2, "2", {set_cell(1, std::nullopt)}));  // NOT NULL refuses
  set.rows.push_back(update(3, "3", {}));                           // renders nothing
  set.rows.push_back(RowEdit{4, EditAction::Insert, {}, {set_cell(1, "dee")}});
  set.rows.push_back(RowEdit{5, EditAction::Delete, {"2"}, {}});
  auto report = run(rt_, c.write_edits(EditRequest{sql, set, false}));
  ASSERT_TRUE(report) << message_of(report.error());
  ASSERT_EQ(report->applied.size(), 2u);
  EXPECT_EQ(report->applied[0], (EditApplied{0, {0, 1, 2}, {"1", "ann", "annie"}}));
  EXPECT_EQ(report->applied[1], (EditApplied{4, {0, 1, 2}, {"4", "dee", std::nullopt}}));
  EXPECT_EQ(report->deleted, (std::vector<std::uint32_t>{5}));
  ASSERT_EQ(report->failed.size(), 2u);
  EXPECT_EQ(report->failed[0], (EditFailure{1, EditFailureKind::RowGone, std::nullopt, "no row answered this key"}));
  EXPECT_EQ(report->failed[1].row, 2u);
  EXPECT_EQ(report->failed[1].kind, EditFailureKind::Rejected);
  EXPECT_EQ(report->failed[1].message, "NOT NULL constraint failed: people.name");
  EXPECT_EQ(scalar(c, "select group_concat(id || ':' || name || ':' || coalesce(nick, '-'), ' ') from people"),
            "1:ann:annie 3:cy:c 4:dee:-");
  EXPECT_EQ(run(rt_, c.transaction_state())->state, TxState::Idle);
}

TEST_F(SqliteTest, EditsInsideTheSessionsTransaction) {
  std::string p = make_db("people.db", kPeople);
  auto& c = open(p);
  const std::string sql = "select rowid, a, b from dup";
  EditSet two{{RowEdit{0, EditAction::Delete, {"1"}, {}}}};
  // Joining with no transaction open is refused.
  auto none = run(rt_, c.write_edits(EditRequest{sql, two, true}));
  EXPECT_EQ(none.error(), AppError::query("this set was to join a transaction and there is none open"));

  ASSERT_TRUE(run(rt_, c.transaction_verb(TxCommand::Begin)));
  // Not joining while one is open fails at "begin".
  auto nested = run(rt_, c.write_edits(EditRequest{sql, two, false}));
  EXPECT_EQ(nested.error(), AppError::query("cannot start a transaction within a transaction"));
  auto joined = run(rt_, c.write_edits(EditRequest{sql, two, true}));
  ASSERT_TRUE(joined) << message_of(joined.error());
  EXPECT_EQ(joined->deleted, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(run(rt_, c.transaction_state())->state, TxState::Open);
  ASSERT_TRUE(run(rt_, c.transaction_verb(TxCommand::Rollback)));
  EXPECT_EQ(scalar(c, "select count(*) from dup"), "2");

  // A compared cell whose old value no longer matches finds no row; NULL
  // compares with "is".
  CellEdit changed = set_cell(2, "new");
  changed.compare = true;
  changed.old = "stale";
  CellEdit was_null = set_cell(2, "set");
  was_null.compare = true;
  was_null.old = std::nullopt;
  EditSet compared{{update(0, "2", {changed}), update(1, "1", {was_null})}};
  auto r = run(rt_, c.write_edits(EditRequest{"select id, name, nick from people", compared, false}));
  ASSERT_TRUE(r) << message_of(r.error());
  ASSERT_EQ(r->failed.size(), 1u);
  EXPECT_EQ(r->failed[0].kind, EditFailureKind::RowGone);
  ASSERT_EQ(r->applied.size(), 1u);
  EXPECT_EQ(r->applied[0].values[2], "set");
}

TEST_F(SqliteTest, InsertTargets) {
  std::string p = make_db("people.db", kPeople);
  auto& c = open(p);
  auto all = run(rt_, c.insert_script("select * from dup"));
  ASSERT_TRUE(all);
  ASSERT_TRUE(*all);
  EXPECT_EQ((*all)->relation, "\"dup\"");
  EXPECT_EQ((*all)->columns, (std::vector<std::string>{"\"a\"", "\"b\""}));
  EXPECT_EQ((*all)->literal, qv::driver::LiteralKind::CharCodeText);
  EXPECT_EQ((*all)->binary_literal, qv::driver::LiteralKind::BackslashHex);
  auto qualified = run(rt_, c.insert_script("select \"c\"\"ol\", v from main.\"we\"\"ird\""));
  ASSERT_TRUE(qualified && *qualified);
  EXPECT_EQ((*qualified)->relation, "\"main\".\"we\"\"ird\"");
  EXPECT_EQ((*qualified)->columns, (std::vector<std::string>{"\"c\"\"ol\"", "\"v\""}));
  for (const char* none : {"select a as alias from dup", "select twice from people", "select * from people_view",
                           "select 1", "select * from dup join people"}) {
    auto r = run(rt_, c.insert_script(none));
    ASSERT_TRUE(r) << none;
    EXPECT_FALSE(*r) << none;
  }
}

TEST_F(SqliteTest, FailedCommitOfAnEditSetIsRolledBack) {
  auto& c = open(":memory:");
  must(c, "pragma foreign_keys = on");
  must(c, "create table parent(id integer primary key)");
  must(c, "create table child(id integer primary key, p integer references parent(id) deferrable initially deferred)");
  EditSet set{{RowEdit{0, EditAction::Insert, {}, {set_cell(1, "42")}}}};
  auto r = run(rt_, c.write_edits(EditRequest{"select id, p from child", set, false}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::query("FOREIGN KEY constraint failed"));
  EXPECT_EQ(run(rt_, c.transaction_state())->state, TxState::Idle);
  EXPECT_EQ(scalar(c, "select count(*) from child"), "0");
}

namespace {
// What the sqlite3 program prints for a statement on a file.
std::string sqlite3_says(const std::string& file, const std::string& sql) {
  std::string out;
  if (FILE* p = ::popen(("sqlite3 " + file + " \"" + sql + "\" 2>&1").c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}
}  // namespace

// A blob is shown as "\x" and its hexadecimal digits, and an edit of a blob
// column written so is the bytes it stands for: as a text it would be kept
// as those characters and read back looking like the bytes. A blob key and
// a blob's compared old value find the row by its bytes; any other text in
// a blob column stays a text. The preview shows the same.
TEST_F(SqliteTest, BlobCellsAreEditedAndFoundAsTheirBytes) {
  std::string p = make_db("blobs.db",
                          "create table bin(k blob primary key, b blob, t text);"
                          "insert into bin values (x'00ff', x'0102', 'a'), (x'10', x'20', 'b');");
  auto& c = open(p);
  const std::string sql = "select k, b, t from bin";
  EditSet set;
  set.rows.push_back(RowEdit{0, EditAction::Update, {"\\x00ff"}, {CellEdit{1, "\\x0304", "\\x0102", true, false}}});
  set.rows.push_back(
      RowEdit{1,
              EditAction::Update,
              {"\\x10"},
              {CellEdit{1, "plain", std::nullopt, false, false}, CellEdit{2, "\\x41", std::nullopt, false, false}}});
  set.rows.push_back(
      RowEdit{2,
              EditAction::Insert,
              {},
              {CellEdit{0, "\\x", std::nullopt, false, false}, CellEdit{1, "\\xABCD", std::nullopt, false, false}}});
  // The preview writes the blobs as the literals of their bytes.
  auto preview = run(rt_, c.render_edits(sql, set));
  ASSERT_TRUE(preview) << message_of(preview.error());
  EXPECT_EQ(*preview, (std::vector<std::string>{
                          "update \"bin\" set \"b\" = X'0304' where \"k\" = X'00ff' and \"b\" is X'0102' returning "
                          "\"k\", \"b\", \"t\"",
                          "update \"bin\" set \"b\" = 'plain', \"t\" = '\\x41' where \"k\" = X'10' returning \"k\", "
                          "\"b\", \"t\"",
                          "insert into \"bin\" (\"k\", \"b\") values (X'', X'ABCD') returning \"k\", \"b\", \"t\""}));
  auto report = run(rt_, c.write_edits(EditRequest{sql, set, false}));
  ASSERT_TRUE(report) << message_of(report.error());
  for (const auto& f : report->failed) ADD_FAILURE() << "row " << f.row << ": " << f.message;
  ASSERT_EQ(report->applied.size(), 3u);
  EXPECT_EQ(report->applied[0].values, (std::vector<Cell>{"\\x00ff", "\\x0304", "a"}));
  EXPECT_EQ(sqlite3_says(p, "select typeof(k), hex(k), typeof(b), hex(b), typeof(t), t from bin order by rowid"),
            "blob|00FF|blob|0304|text|a\n"
            "blob|10|text|706C61696E|text|\\x41\n"
            "blob||blob|ABCD|null|\n");
}
