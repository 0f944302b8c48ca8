// Editability from the server's description and the table's facts, the
// plan and preview of edited rows, and their apply against the scripted server.
#include "mssql_test_support.h"
#include <mutex>

#include "qv/driver/edit_checks.h"

using namespace mssqltest;

namespace {

DescribedColumn from_orders(std::string column, bool updatable = true) {
  return DescribedColumn{column, "shop", "sales", "orders", column, updatable};
}

// id identity primary key, customer NOT NULL without default, note nullable,
// total computed.
TableFacts orders_facts() {
  TableFacts f;
  f.columns = {{"id", true, false, false, true},
               {"customer", true, false, false, false},
               {"note", false, false, false, false},
               {"total", false, true, false, false}};
  f.key = {"id"};
  return f;
}

EditableResult id_name_result() {
  EditableResult r;
  r.relation = "[shop].[dbo].[people]";
  r.key = {0};
  r.columns = {ColumnEdit{0, 0, "id", true, std::nullopt}, ColumnEdit{1, 0, "name", true, std::nullopt}};
  return r;
}

RowEdit update_name(std::uint32_t row, std::string key, std::optional<std::string> value,
                    std::optional<std::string> old) {
  RowEdit e;
  e.row = row;
  e.action = EditAction::Update;
  e.key = {std::move(key)};
  e.cells = {CellEdit{1, std::move(value), std::move(old), true, false}};
  return e;
}

}  // namespace

TEST(MssqlEditability, TheOrdersExample) {
  std::vector<DescribedColumn> cols = {from_orders("id"), from_orders("customer"), from_orders("note"),
                                       from_orders("total")};
  auto e = build_editability(cols, orders_facts());
  ASSERT_TRUE(is_editable(e));
  const auto& r = std::get<EditableResult>(e.value);
  EXPECT_EQ(r.relation, "[shop].[sales].[orders]");
  EXPECT_EQ(r.key, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(r.required, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(r.insert_refusal, std::nullopt);
  EXPECT_EQ(r.delete_refusal, std::nullopt);
  ASSERT_EQ(r.columns.size(), 4u);
  EXPECT_EQ(r.columns[0].reason, RefusalCode::IdentityAlways);
  EXPECT_TRUE(r.columns[1].writable);
  EXPECT_TRUE(r.columns[2].writable);
  EXPECT_EQ(r.columns[3].reason, RefusalCode::Generated);

  auto no_customer = build_editability({from_orders("id"), from_orders("note")}, orders_facts());
  EXPECT_EQ(std::get<EditableResult>(no_customer.value).insert_refusal,
            (EditRefusal{RefusalCode::RequiredNotSelected, "customer"}));
  auto no_id = build_editability({from_orders("customer")}, orders_facts());
  EXPECT_EQ(no_id, Editability::read_only(RefusalCode::KeyNotSelected, "id"));

  DescribedColumn expr{"next", "", "", "", "", false};
  auto computed = build_editability({expr}, std::nullopt);
  EXPECT_EQ(computed, Editability::read_only(RefusalCode::ComputedColumns));
  DescribedColumn other{"x", "shop", "sales", "lines", "x", true};
  EXPECT_EQ(build_editability({from_orders("id"), other}, std::nullopt),
            Editability::read_only(RefusalCode::ManyRelations));
  EXPECT_EQ(build_editability({from_orders("id")}, std::nullopt),
            Editability::read_only(RefusalCode::NoSource, "[shop].[sales].[orders]"));
  TableFacts keyless = orders_facts();
  keyless.key.clear();
  EXPECT_EQ(build_editability({from_orders("id")}, keyless),
            Editability::read_only(RefusalCode::NoKey, "[shop].[sales].[orders]"));
  // An aliased table column keeps the table's name; an expression its own.
  DescribedColumn label{"label", "shop", "sales", "orders", "note", true};
  auto aliased = build_editability({from_orders("id"), label, expr, from_orders("customer", false)}, orders_facts());
  const auto& a = std::get<EditableResult>(aliased.value);
  EXPECT_EQ(a.columns[1].name, "note");
  EXPECT_EQ(a.columns[2].name, "next");
  EXPECT_EQ(a.columns[2].reason, RefusalCode::ComputedColumns);
  EXPECT_EQ(a.columns[3].reason, RefusalCode::ColumnNotUpdatable);
}

TEST(MssqlEditPlans, TheWorkedUpdateAndItsPreview) {
  auto plan = plan_edit_statement(id_name_result(), update_name(0, "7", "O'Brien", "Brien"));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->text,
            "update [shop].[dbo].[people] set [name] = @P1 where [id] = @P2 and (([name] = @P3) or ([name] is null "
            "and @P3 is null))");
  EXPECT_EQ(plan->follow_ups,
            (std::vector<std::string>{"select @@rowcount",
                                      "select [id], [name] from [shop].[dbo].[people] where [id] = @P4"}));
  EXPECT_EQ(plan->parameters, (std::vector<std::optional<std::string>>{"O'Brien", "7", "Brien", "7"}));
  EXPECT_EQ(inline_parameters(*plan),
            "update [shop].[dbo].[people] set [name] = N'O''Brien' where [id] = N'7' and (([name] = N'Brien') or "
            "([name] is null and N'Brien' is null))");
  EditStatement odd{"select [a@P1] @P0 @P2 @P1@Px", {}, {std::nullopt}};
  EXPECT_EQ(inline_parameters(odd), "select [a@P1] @P0 @P2 null@Px");
  // A run of digits is read as a 64-bit number however long it is: leading
  // zeros do not make it overflow, one past the range is left as written.
  EditStatement long_runs{
      "@P0000000000000000000001 @P00000000000000000000000000002 @P18446744073709551616 @P000", {}, {"a", "b"}};
  EXPECT_EQ(inline_parameters(long_runs), "N'a' N'b' @P18446744073709551616 @P000");

  // Writing the key: the row is read back under its new key.
  RowEdit rekey;
  rekey.row = 1;
  rekey.key = {"7"};
  rekey.cells = {CellEdit{0, "8", std::nullopt, false, false}};
  auto moved = plan_edit_statement(id_name_result(), rekey);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->parameters.back(), "8");

  RowEdit added;
  added.action = EditAction::Insert;
  auto empty = plan_edit_statement(id_name_result(), added);
  EXPECT_EQ(empty->text, "insert into [shop].[dbo].[people] default values");
  EXPECT_EQ(empty->follow_ups[0], "select [id], [name] from [shop].[dbo].[people] where [id] = scope_identity()");
  RowEdit nothing;
  nothing.key = {"7"};
  EXPECT_EQ(plan_edit_statement(id_name_result(), nothing), std::nullopt);
}

TEST(MssqlEditHelpers, ColumnNumbersAndAResetReport) {
  std::vector<ColumnEdit> cols = {ColumnEdit{0, 0, "id", false, RefusalCode::IdentityAlways},
                                  ColumnEdit{1, 0, "x", false, RefusalCode::ComputedColumns},
                                  ColumnEdit{2, 0, "name", true, std::nullopt}};
  auto a = collect_column_numbers(cols, 4, {"1", "n"});
  EXPECT_EQ(a.columns, (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(a.row, 4u);
  EditReport report;
  report.applied = {EditApplied{0, {}, {}}, EditApplied{1, {}, {}}};
  report.deleted = {3};
  report.failed = {EditFailure{2, EditFailureKind::Rejected, std::nullopt, "no"}};
  std::vector<RowEdit> rows(4);
  for (std::uint32_t i = 0; i < 4; ++i) rows[i].row = i;
  reset_edit_report(report, rows);
  EXPECT_TRUE(report.applied.empty());
  EXPECT_TRUE(report.deleted.empty());
  ASSERT_EQ(report.failed.size(), 4u);
  EXPECT_EQ(report.failed[2].message, "no");
  EXPECT_EQ(report.failed[0].kind, EditFailureKind::TransactionGone);
  EXPECT_EQ(report.failed[3].message, "the transaction this set was applying in was discarded");
}

namespace {

const std::string kSaveRow = "save transaction quorvantel_row";
const std::string kUndoRow = "if @@trancount > 0 rollback transaction quorvantel_row";

// The describe and catalogue answers of "select id, name from people".
void script_people(ScriptedServer& server) {
  const std::string sql = "select id, name from people";
  Bytes described;
  tok::colmetadata(described, {{"name", tok::type_nvarchar(256)},
                               {"db", tok::type_nvarchar(256)},
                               {"sch", tok::type_nvarchar(256)},
                               {"tbl", tok::type_nvarchar(256)},
                               {"col", tok::type_nvarchar(256)},
                               {"upd", Bytes{0x68, 1}},
                               {"err", tok::type_intn(4)}});
  for (const char* c : {"id", "name"})
    tok::row(described,
             {tok::cell_nvarchar(c), tok::cell_nvarchar("shop"), tok::cell_nvarchar("dbo"),
              tok::cell_nvarchar("people"), tok::cell_nvarchar(c), Bytes{1, 1}, tok::cell_intn(std::nullopt, 4)});
  tok::done(described, 0xFD, 0x10, 2);
  server.on(
      "select d.name, d.source_database, d.source_schema, d.source_table, d.source_column, d.is_updateable, "
      "d.error_number from sys.dm_exec_describe_first_result_set(N'" +
          sql +
          "', null, 1) d order by "
          "d.column_ordinal",
      described);
  Bytes cols;
  tok::colmetadata(cols, {{"name", tok::type_nvarchar(256)},
                          {"n", Bytes{0x68, 1}},
                          {"c", Bytes{0x68, 1}},
                          {"d", tok::type_int4()},
                          {"i", Bytes{0x68, 1}},
                          {"g", tok::type_intn(1)}});
  tok::row(cols, {tok::cell_nvarchar("id"), Bytes{1, 0}, Bytes{1, 0}, tok::cell_int4(0), Bytes{1, 0}, Bytes{1, 0}});
  tok::row(cols, {tok::cell_nvarchar("name"), Bytes{1, 1}, Bytes{1, 0}, tok::cell_int4(0), Bytes{1, 0}, Bytes{1, 0}});
  tok::done(cols, 0xFD, 0x10, 2);
  server.on(
      "select c.name, c.is_nullable, c.is_computed, case when c.default_object_id <> 0 then 1 else 0 end, "
      "c.is_identity, c.generated_always_type from [shop].sys.columns c join [shop].sys.objects o on "
      "o.object_id = c.object_id join [shop].sys.schemas s on s.schema_id = o.schema_id where s.name = N'dbo' "
      "and o.name = N'people' order by c.column_id",
      cols);
  Bytes idx;
  tok::colmetadata(idx, {{"id", tok::type_int4()},
                         {"pk", Bytes{0x68, 1}},
                         {"c", tok::type_nvarchar(256)},
                         {"n", Bytes{0x68, 1}},
                         {"f", Bytes{0x68, 1}},
                         {"x", Bytes{0x68, 1}}});
  tok::row(idx, {tok::cell_int4(1), Bytes{1, 1}, tok::cell_nvarchar("id"), Bytes{1, 0}, Bytes{1, 0}, Bytes{1, 0}});
  tok::done(idx, 0xFD, 0x10, 1);
  server.on(
      "select i.index_id, i.is_primary_key, c.name, c.is_nullable, i.has_filter, i.is_disabled from "
      "[shop].sys.indexes i join [shop].sys.objects o on o.object_id = i.object_id join [shop].sys.schemas s on "
      "s.schema_id = o.schema_id join [shop].sys.index_columns ic on ic.object_id = i.object_id and ic.index_id "
      "= i.index_id and ic.is_included_column = 0 join [shop].sys.columns c on c.object_id = ic.object_id and "
      "c.column_id = ic.column_id where s.name = N'dbo' and o.name = N'people' and i.index_id > 0 and "
      "i.is_unique = 1 order by i.index_id, ic.key_ordinal",
      idx);
  for (auto s : {std::string(sql::kBegin), std::string(sql::kCommit), std::string(kSaveRow), std::string(kUndoRow)})
    server.on(s, answer::done());
  server.on("select @@trancount", answer::ints("", {1}));
}

Bytes count_and_row(std::int32_t count, std::vector<std::string> row) {
  Bytes b = answer::ints("", {count});
  tok::colmetadata(b, {{"id", tok::type_nvarchar(40)}, {"name", tok::type_nvarchar(40)}});
  if (!row.empty()) tok::row(b, {tok::cell_nvarchar(row[0]), tok::cell_nvarchar(row[1])});
  tok::done(b, 0xFD, 0x10, row.empty() ? 0 : 1);
  return b;
}

}  // namespace

TEST_F(MssqlFixture, EditsAreCheckedPreviewedAndAppliedAsOneRequestEach) {
  script_people(server);
  const std::string update =
      "update [shop].[dbo].[people] set [name] = @P1 where [id] = @P2 and (([name] = @P3) or ([name] is null and "
      "@P3 is null)); select @@rowcount; select [id], [name] from [shop].[dbo].[people] where [id] = @P4";
  int calls = 0;
  server.on(update, Handler([&](PeerConn& p, const std::string&) {
              // The first row changed; the second row's old value no longer matches.
              p.send_message(calls++ == 0 ? count_and_row(1, {"7", "O'Brien"}) : count_and_row(0, {"8", "Someone"}));
            }));
  auto c = open_ok();
  auto e = run(rt, c->editability("select id, name from people"));
  ASSERT_TRUE(e) << message_of(e.error());
  ASSERT_TRUE(is_editable(*e));
  EXPECT_EQ(std::get<EditableResult>(e->value).key, (std::vector<std::uint32_t>{0}));

  EditSet set;
  set.rows = {update_name(0, "7", "O'Brien", "Brien"), update_name(1, "8", "Other", "Old")};
  auto preview = run(rt, c->render_edits("select id, name from people", set));
  ASSERT_TRUE(preview) << message_of(preview.error());
  ASSERT_EQ(preview->size(), 2u);
  EXPECT_NE((*preview)[0].find("[name] = N'O''Brien'"), std::string::npos);
  EXPECT_TRUE(server.rpc_calls().empty());

  auto report = run(rt, c->write_edits(EditRequest{"select id, name from people", set, false}));
  ASSERT_TRUE(report) << message_of(report.error());
  ASSERT_EQ(report->applied.size(), 1u);
  EXPECT_EQ(report->applied[0].values, (std::vector<std::optional<std::string>>{"7", "O'Brien"}));
  ASSERT_EQ(report->failed.size(), 1u);
  EXPECT_EQ(report->failed[0].kind, EditFailureKind::RowChanged);
  auto rpcs = server.rpc_calls();
  ASSERT_EQ(rpcs.size(), 2u);
  EXPECT_EQ(rpcs[0].statement, update);
  EXPECT_EQ(rpcs[0].params, "@P1 nvarchar(4000),@P2 nvarchar(4000),@P3 nvarchar(4000),@P4 nvarchar(4000)");
  EXPECT_EQ(rpcs[0].values, (std::vector<std::optional<std::string>>{"O'Brien", "7", "Brien", "7"}));
  // Each row under its own savepoint; only the failed one is rolled back to it.
  auto texts = server.statements();
  ASSERT_GE(texts.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(texts.end() - 6, texts.end()),
            (std::vector<std::string>{"begin transaction", kSaveRow, kSaveRow, kUndoRow, "select @@trancount",
                                      "commit transaction"}));
  EXPECT_TRUE(server.unknown().empty()) << server.unknown().front();

  // A set with a row the result cannot take sends nothing.
  EditSet bad;
  RowEdit keyless = update_name(2, "9", "x", std::nullopt);
  keyless.key = {std::nullopt};
  bad.rows = {update_name(0, "7", "a", "b"), keyless};
  auto refused = run(rt, c->write_edits(EditRequest{"select id, name from people", bad, false}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(message_of(refused.error()), "this row has no value for one of its key columns");
  EXPECT_EQ(server.rpc_calls().size(), 2u);
}

// A row that fails changes nothing: its savepoint is rolled back, while the
// row beside it keeps its change and the set is committed (or, joined, left to
// the session's transaction).
TEST_F(MssqlFixture, AFailedRowIsRolledBackToItsOwnSavepoint) {
  script_people(server);
  const std::string update =
      "update [shop].[dbo].[people] set [name] = @P1 where [id] = @P2 and (([name] = @P3) or ([name] is null and "
      "@P3 is null)); select @@rowcount; select [id], [name] from [shop].[dbo].[people] where [id] = @P4";
  const std::string remove = "delete from [shop].[dbo].[people] where [id] = @P1; select @@rowcount";
  Bytes two_back = answer::ints("", {1});
  tok::colmetadata(two_back, {{"id", tok::type_nvarchar(40)}, {"name", tok::type_nvarchar(40)}});
  for (int i = 0; i < 2; ++i) tok::row(two_back, {tok::cell_nvarchar("8"), tok::cell_nvarchar("Twin")});
  tok::done(two_back, 0xFD, 0x10, 2);
  RowEdit deletion;
  deletion.row = 1;
  deletion.action = EditAction::Delete;
  deletion.key = {"8"};

  struct Case {
    const char* name;
    RowEdit failing;
    Bytes answer;  // the failing row's answer
    bool join;
    EditFailureKind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a delete that took two rows", deletion, answer::ints("", {2}), false, EditFailureKind::TooManyRows,
       "2 rows answered one key"},
      {"an update read back twice", update_name(1, "8", "Twin", "Old"), two_back, false, EditFailureKind::TooManyRows,
       "2 rows answered one key"},
      {"an update read back as no row", update_name(1, "8", "Gone", "Old"), count_and_row(1, {}), false,
       EditFailureKind::RowGone, "no row answered this key"},
      {"a rejected update inside the session's transaction", update_name(1, "8", "Bad", "Old"),
       answer::error(547, "the statement conflicted with a check constraint"), true, EditFailureKind::Rejected,
       "the statement conflicted with a check constraint"},
  };
  auto c = open_ok();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Every statement and request in the order the server saw them.
    std::mutex m;
    std::vector<std::string> seen;
    auto note = [&](std::string what) {
      std::lock_guard l(m);
      seen.push_back(std::move(what));
    };
    for (std::string t :
         {std::string(sql::kBegin), std::string(sql::kCommit), std::string(sql::kRollback), kSaveRow, kUndoRow,
          std::string("save transaction quorvantel_apply"), std::string("rollback transaction quorvantel_apply")})
      server.on(t, Handler([&note, t](PeerConn& p, const std::string&) {
                  note(t);
                  p.send_message(answer::done());
                }));
    server.on("select @@trancount", Handler([&](PeerConn& p, const std::string&) {
                note("select @@trancount");
                p.send_message(answer::ints("", {1}));
              }));
    int updates = 0;
    server.on(update, Handler([&](PeerConn& p, const std::string&) {
                bool first = updates++ == 0;
                note(first ? "update row 0" : "row 1");
                p.send_message(first ? count_and_row(1, {"7", "Applied"}) : k.answer);
              }));
    server.on(remove, Handler([&](PeerConn& p, const std::string&) {
                note("row 1");
                p.send_message(k.answer);
              }));

    EditSet set;
    set.rows = {update_name(0, "7", "Applied", "Before"), k.failing};
    auto report = run(rt, c->write_edits(EditRequest{"select id, name from people", set, k.join}));
    ASSERT_TRUE(report) << message_of(report.error());
    ASSERT_EQ(report->applied.size(), 1u);
    EXPECT_EQ(report->applied[0].row, 0u);
    EXPECT_EQ(report->applied[0].values, (std::vector<std::optional<std::string>>{"7", "Applied"}));
    EXPECT_TRUE(report->deleted.empty());
    ASSERT_EQ(report->failed.size(), 1u);
    EXPECT_EQ(report->failed[0].row, 1u);
    EXPECT_EQ(report->failed[0].kind, k.kind);
    EXPECT_EQ(report->failed[0].message, k.message);

    std::vector<std::string> expected = {k.join ? "save transaction quorvantel_apply" : "begin transaction",
                                         kSaveRow,
                                         "update row 0",
                                         kSaveRow,
                                         "row 1",
                                         kUndoRow,
                                         "select @@trancount"};
    if (!k.join) expected.push_back("commit transaction");
    std::lock_guard l(m);
    EXPECT_EQ(seen, expected);
  }
  EXPECT_TRUE(server.unknown().empty()) << server.unknown().front();
}

// After a failed row: a rollback to its savepoint that fails rolls the set
// back and answers that error; a transaction that vanished with the row is
// reported as such, and nothing more is sent.
TEST_F(MssqlFixture, AfterAFailedRowTheSetIsAbandonedOrReportedGone) {
  script_people(server);
  const std::string update =
      "update [shop].[dbo].[people] set [name] = @P1 where [id] = @P2 and (([name] = @P3) or ([name] is null and "
      "@P3 is null)); select @@rowcount; select [id], [name] from [shop].[dbo].[people] where [id] = @P4";
  int updates = 0;
  server.on(update, Handler([&](PeerConn& p, const std::string&) {
              p.send_message(updates++ % 2 == 0 ? count_and_row(1, {"7", "Kept"}) : count_and_row(1, {}));
            }));
  server.on(std::string(sql::kRollback), answer::done());
  auto c = open_ok();
  EditSet set;
  set.rows = {update_name(0, "7", "Kept", "Old"), update_name(1, "8", "Gone", "Old")};
  auto tail = [&](std::size_t n) {
    auto texts = server.statements();
    return std::vector<std::string>(texts.end() - static_cast<std::ptrdiff_t>(std::min(n, texts.size())), texts.end());
  };

  server.on(kUndoRow, answer::error(3931, "the savepoint could not be rolled back to"));
  auto abandoned = run(rt, c->write_edits(EditRequest{"select id, name from people", set, false}));
  ASSERT_FALSE(abandoned);
  EXPECT_EQ(message_of(abandoned.error()), "the savepoint could not be rolled back to");
  EXPECT_EQ(tail(5),
            (std::vector<std::string>{"begin transaction", kSaveRow, kSaveRow, kUndoRow, "rollback transaction"}));

  server.on(kUndoRow, answer::done());
  server.on("select @@trancount", answer::ints("", {0}));
  auto gone = run(rt, c->write_edits(EditRequest{"select id, name from people", set, false}));
  ASSERT_TRUE(gone) << message_of(gone.error());
  EXPECT_TRUE(gone->applied.empty());
  ASSERT_EQ(gone->failed.size(), 2u);
  EXPECT_EQ(gone->failed[0].kind, EditFailureKind::TransactionGone);
  EXPECT_EQ(gone->failed[1].kind, EditFailureKind::RowGone);
  EXPECT_EQ(tail(5),
            (std::vector<std::string>{"begin transaction", kSaveRow, kSaveRow, kUndoRow, "select @@trancount"}));
  EXPECT_TRUE(server.unknown().empty()) << server.unknown().front();
}

TEST_F(MssqlFixture, InsertScriptsTargetTheTableBehindEveryColumn) {
  script_people(server);
  auto c = open_ok();
  auto target = run(rt, c->insert_script("select id, name from people"));
  ASSERT_TRUE(target) << message_of(target.error());
  ASSERT_TRUE(*target);
  EXPECT_EQ((*target)->relation, "[shop].[dbo].[people]");
  EXPECT_EQ((*target)->columns, (std::vector<std::string>{"[id]", "[name]"}));
  EXPECT_TRUE((*target)->preamble.empty());
  EXPECT_EQ((*target)->literal, LiteralKind::NationalText);
  // Nothing but the description was asked.
  EXPECT_EQ(server.statements().size(), 1u);
}
