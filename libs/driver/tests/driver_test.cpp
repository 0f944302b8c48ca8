#include <gtest/gtest.h>

#include <unistd.h>

#include <limits>
#include <string>

#include "qv/driver/cancel_fence.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/chunks.h"
#include "qv/driver/driver.h"
#include "qv/driver/edit_checks.h"
#include "qv/driver/instance_name.h"
#include "qv/driver/refusal.h"
#include "qv/driver/spare_rows.h"
#include "qv/driver/sql_names.h"
#include <qv/driver/testing/run_now.h>
#include <qv/driver/testing/wide_rows.h>

using namespace qv;
using namespace qv::driver;

namespace {
std::string internal_text(const AppError& e) {
  auto* i = std::get_if<AppError::Internal>(&e.value);
  return i ? i->message : "<not internal>";
}
}  // namespace

TEST(DriverTable, EveryKindHasItsRow) {
  DriverRegistry reg;
  for (std::size_t i = 0; i < kDbKindCount; ++i) {
    auto k = static_cast<DbKind>(i);
    EXPECT_EQ(reg.driver_for(k).kind(), k);
    EXPECT_EQ(reg.driver_for(k).kind_capabilities(), kind_capabilities_of(k));
  }
}

TEST(DriverTable, PostgresKindCapabilities) {
  Capabilities c = kind_capabilities_of(DbKind::Postgres);
  ASSERT_EQ(c.shapes, std::vector<ResultShape>{ResultShape::Rows});
  ASSERT_EQ(c.duties.size(), kDutyCount);
  for (std::size_t i = 0; i < kDutyCount; ++i) EXPECT_EQ(c.duties[i], static_cast<Duty>(i));
  EXPECT_TRUE(c.transactions);
  EXPECT_FALSE(c.cancel_discards_transaction);
}

TEST(DriverTable, RowsWithoutADriverRefuseToOpen) {
  DriverRegistry reg;
  auto r = run_now(reg.driver_for(DbKind::Mysql).open_connection(ConnectRequest{}, std::nullopt));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(internal_text(r.error()),
            "this build's MySQL driver does not answer a connection; this build carries no driver for this kind, and "
            "a caller that reached this asked without looking");
}

TEST(DriverTable, CreateFileRefusesForServerKinds) {
  DriverRegistry reg;
  auto r = run_now(reg.driver_for(DbKind::Postgres).create_file(""));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError::refused("this kind of database is not kept in a file this application can create"));
}

TEST(Refusal, Sentences) {
  struct Case {
    DbKind kind;
    std::string_view phrase;
    std::string expected;
  } cases[] = {
      {DbKind::Postgres, phrase::kQueryPlan,
       "this build's PostgreSQL driver does not answer a query plan; it is absent from the driver's duties, and a "
       "caller that reached this asked without looking"},
      {DbKind::Hana, phrase::kTypeMembers,
       "this build's SAP HANA driver does not answer the members of a type; it is absent from the driver's duties, "
       "and a caller that reached this asked without looking"},
      {DbKind::Flightsql, phrase::kExecutionPlan,
       "Arrow Flight SQL does not answer an execution plan; it is absent from the driver's duties, and a caller "
       "that reached this asked without looking"},
      {DbKind::Odbc, phrase::kExecutionPlan,
       "ODBC does not answer an execution plan: this is a limit of the adapter rather than of the database behind "
       "it, and a native driver would do better where this build has one; it is absent from the driver's duties"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_text(c.kind, c.phrase), c.expected);
    EXPECT_EQ(internal_text(refusal(c.kind, c.phrase)), c.expected);
  }
}

TEST(Capabilities, NarrowingKeepsDutyOrder) {
  Capabilities c =
      narrowed(kind_capabilities_of(DbKind::Postgres), false, {Duty::Snapshot, Duty::Cancel, Duty::Search, Duty::Dump});
  EXPECT_EQ(c.duties, (std::vector<Duty>{Duty::Dump, Duty::Search, Duty::Cancel, Duty::Snapshot}));
  EXPECT_FALSE(c.transactions);
  EXPECT_EQ(wire_name(Duty::InsertScript), "insertScript");
  EXPECT_EQ(wire_name(Duty::EndSession), "endSession");
}

TEST(SqlNames, Quoting) {
  EXPECT_EQ(quote_identifier(""), "\"\"");
  EXPECT_EQ(quote_identifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(quote_identifier("Straße"), "\"Straße\"");
  EXPECT_EQ(qualified_name("public", "t"), "\"public\".\"t\"");
  EXPECT_EQ(quote_three_part_name("hive", "s\"q", "t"), "\"hive\".\"s\"\"q\".\"t\"");
  EXPECT_EQ(quote_three_part_name("", "s", "t"), "\"s\".\"t\"");
  EXPECT_EQ(quote_three_part_name("c", "", ""), "\"c\"");
  EXPECT_EQ(quote_three_part_name("", "", ""), "");
}

TEST(Chunks, CutPointsStopOnCharacterBoundaries) {
  std::string ascii(70000, 'a');
  EXPECT_EQ(cut_point(ascii, kDisplayLimit), kDisplayLimit);
  // A two-byte character over bytes 65536 and 65537 (positions 65535, 65536).
  std::string split(65535, 'a');
  split += "\xC3\xA9";
  split += "tail";
  EXPECT_EQ(cut_point(split, kDisplayLimit), 65535u);
  EXPECT_EQ(cut_point(std::string(10, '\x80'), 4), 0u);
  EXPECT_EQ(cut_point("short", kDisplayLimit), 5u);
}

TEST(Chunks, ChunksOf500WithColumnsOnTheFirstOnly) {
  std::vector<ColumnMeta> cols{ColumnMeta{"n", "int4", 23, ValueClass::Number, std::nullopt}};
  ChunkBuilder b("r1", cols);
  std::vector<std::size_t> sizes;
  std::vector<std::uint32_t> seqs;
  std::vector<bool> with_columns;
  for (int i = 0; i < 1001; ++i) {
    b.add_cell(std::to_string(i));
    b.end_row();
    if (b.full()) {
      auto c = b.take();
      sizes.push_back(c.chunk.rows.size());
      seqs.push_back(c.chunk.seq);
      with_columns.push_back(c.chunk.columns.has_value());
    }
  }
  ASSERT_TRUE(b.due_at_end());
  auto last = b.take();
  sizes.push_back(last.chunk.rows.size());
  seqs.push_back(last.chunk.seq);
  with_columns.push_back(last.chunk.columns.has_value());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 1}));
  EXPECT_EQ(seqs, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(with_columns, (std::vector<bool>{true, false, false}));
  EXPECT_FALSE(b.due_at_end());
  EXPECT_EQ(last.chunk.request_id, RequestId{"r1"});
}

// Rows as wide as the statements that made one chunk past a window's socket
// (nine cells of 64 KiB; four of 64 KiB of control bytes, six bytes each as
// written), fed through each of the builder's ways in: every chunk stays
// within the bound but for the row that took it past, and none ends early.
TEST(Chunks, AChunkEndsOnceItsRowsAsWrittenPassTheBound) {
  enum class Way { Borrowed, Owned, WrittenIn };
  struct Case {
    const char* what;
    Way way;
    char byte;
    std::size_t width;
    std::size_t rows;
  };
  const Case cases[] = {
      {"nine plain cells, borrowed", Way::Borrowed, 'a', 9, 40},
      {"four cells of control bytes, borrowed", Way::Borrowed, '\x01', 4, 20},
      {"four cells of control bytes, given up", Way::Owned, '\x01', 4, 20},
      {"four cells of quotes, written in", Way::WrittenIn, '"', 4, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string cell(kDisplayLimit, c.byte);
    ChunkBuilder b("r", {ColumnMeta{"c0", "text", 25, ValueClass::Text, std::nullopt}});
    std::vector<ChunkItem> chunks;
    for (std::size_t r = 0; r < c.rows; ++r) {
      for (std::size_t k = 0; k < c.width; ++k) {
        switch (c.way) {
          case Way::Borrowed: b.add_cell(std::string_view(cell)); break;
          case Way::Owned: b.add_owned_cell(cell); break;
          case Way::WrittenIn:
            b.text_cell() = cell;
            b.end_text_cell();
            break;
        }
      }
      b.end_row();
      if (b.full()) chunks.push_back(b.take());
    }
    if (b.due_at_end()) chunks.push_back(b.take());
    ASSERT_GT(chunks.size(), 2u);
    const std::size_t row = qv::driver::testing::row_wire_size(chunks[0].chunk.rows.at(0));
    std::size_t rows = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const std::size_t held = chunks[i].chunk.rows.size();
      rows += held;
      for (const auto& r : chunks[i].chunk.rows)
        for (const auto& v : r) ASSERT_TRUE(v && *v == cell);
      const std::size_t size = qv::driver::testing::chunk_wire_size(chunks[i]);
      EXPECT_LE(size, kChunkWireBytes + row) << "chunk " << i << " of " << held << " rows";
      if (i + 1 < chunks.size()) EXPECT_GT(size + row, kChunkWireBytes) << "chunk " << i << " ended early";
    }
    EXPECT_EQ(rows, c.rows);
  }
}

// A row larger than the bound still goes, alone in its chunk; a builder
// whose chunks end only at a page's end learns of the bound from
// past_bytes(), and a chunk's cut records count toward it.
TEST(Chunks, ARowPastTheBoundGoesAloneAndPastBytesTellsPagedDrivers) {
  ChunkBuilder b("r", {}, kDisplayLimit, std::numeric_limits<std::size_t>::max(), 4096);
  const std::string wide(5000, '\n');
  b.add_cell(std::string_view(wide));
  b.end_row();
  EXPECT_TRUE(b.full());
  EXPECT_TRUE(b.past_bytes());
  auto first = b.take();
  EXPECT_EQ(first.chunk.rows.size(), 1u);
  EXPECT_FALSE(b.full());
  EXPECT_FALSE(b.past_bytes());
  std::size_t rows = 0;
  while (!b.past_bytes()) {
    b.add_cell(std::string_view("ab"));
    b.end_row();
    ++rows;
  }
  EXPECT_GT(rows, 100u);
  EXPECT_LT(qv::driver::testing::chunk_wire_size(b.take()), 4096u + 16u);

  // Cells cut at the display limit: their kept texts and records count,
  // not their full sizes.
  ChunkBuilder cut("r", {}, 8, kChunkRows, 4096);
  const std::string long_text(1 << 20, 'x');
  std::size_t kept = 0;
  while (!cut.full()) {
    cut.add_cell(std::string_view(long_text));
    cut.end_row();
    ++kept;
  }
  EXPECT_GT(kept, 20u);
  auto taken = cut.take();
  EXPECT_EQ(taken.chunk.truncated.size(), kept);
  EXPECT_LE(qv::driver::testing::chunk_wire_size(taken), 4096u + 80u);

  // A wide row begun before a take is weighed whole in the next chunk.
  ChunkBuilder begun("r", {}, kDisplayLimit, kChunkRows, 4096);
  begun.add_cell(std::string_view("ab"));
  begun.end_row();
  begun.add_cell(std::string_view(wide));
  (void)begun.take();
  begun.add_cell(std::string_view("cd"));
  begun.end_row();
  EXPECT_TRUE(begun.full());
}

TEST(Chunks, NoRowsStillHandsOutTheColumns) {
  ChunkBuilder b("r", {ColumnMeta{"x", "text", 25, ValueClass::Text, std::nullopt}});
  ASSERT_TRUE(b.due_at_end());
  auto c = b.take();
  EXPECT_TRUE(c.chunk.columns.has_value());
  EXPECT_TRUE(c.chunk.rows.empty());
}

TEST(Chunks, CutCellsAreRecordedAndCountedWhole) {
  ChunkBuilder cut("r", {});
  std::string big(70000, 'x');
  std::string hex = "\\x" + std::string(80000, 'a');
  cut.add_cell(std::nullopt);
  cut.add_cell(std::string_view(""));
  cut.add_cell(std::string_view(big));
  cut.add_cell(std::string_view(hex), true);
  cut.end_row();
  auto c = cut.take();
  ASSERT_EQ(c.chunk.rows.size(), 1u);
  const auto& row = c.chunk.rows[0];
  EXPECT_FALSE(row[0].has_value());
  EXPECT_EQ(row[1], std::optional<std::string>(""));
  EXPECT_EQ(row[2]->size(), kDisplayLimit);
  EXPECT_EQ(row[3]->size(), kDisplayLimit);
  EXPECT_EQ(c.chunk.truncated, (std::vector<TruncatedCell>{TruncatedCell{0, 2, 70000}, TruncatedCell{0, 3, 40000}}));
  EXPECT_EQ(c.bytes, 70000u + 80002u);

  ChunkBuilder whole("r", {}, std::nullopt);
  whole.add_cell(std::string_view(big));
  whole.end_row();
  auto w = whole.take();
  EXPECT_EQ(w.chunk.rows[0][0]->size(), 70000u);
  EXPECT_TRUE(w.chunk.truncated.empty());
}

TEST(Chunks, OwnedCellsAreCutAndCountedAsBorrowedOnesAre) {
  // A two-byte character straddles the limit: the cut backs off before it.
  std::string text = std::string(kDisplayLimit - 1, 'a') + "\xC3\xA9" + "tail";
  ChunkBuilder b("r", {});
  b.add_owned_cell("short");
  b.add_owned_cell(text);
  b.end_row();
  auto c = b.take();
  EXPECT_EQ(c.chunk.rows[0][0], std::optional<std::string>("short"));
  EXPECT_EQ(c.chunk.rows[0][1]->size(), kDisplayLimit - 1);
  EXPECT_EQ(c.chunk.truncated, (std::vector<TruncatedCell>{TruncatedCell{0, 1, std::uint32_t(text.size())}}));
  EXPECT_EQ(c.bytes, 5u + text.size());
}

namespace {
// Empties the spare storage, so that a test sees only what it gave back.
void drop_spare_rows() {
  while (!reuse_rows().empty()) {
  }
}
}  // namespace

TEST(Chunks, RefilledStorageHoldsOnlyTheNewChunksCells) {
  drop_spare_rows();
  // A first chunk of long texts, three cells a row, given back once done.
  {
    ChunkBuilder first("r", {});
    for (int i = 0; i < 3; ++i) {
      first.add_cell(std::string_view("a text long enough to need a heap block " + std::to_string(i)));
      first.add_owned_cell(std::string(40, 'b'));
      first.add_cell(std::string_view("c"));
      first.end_row();
    }
    give_back_rows(std::move(first.take().chunk.rows));
  }
  // The next chunk, built in that storage: narrower rows, a null where a
  // text was, an empty text, a cut cell, and fewer rows than were given back.
  ChunkBuilder b("r", {});
  std::string big = std::string(kDisplayLimit - 1, 'x') + "\xC3\xA9";
  b.add_cell(std::nullopt);
  b.add_owned_cell("");
  b.end_row();
  b.add_cell(std::string_view("short"));
  b.add_owned_cell(big);
  b.end_row();
  auto c = b.take();
  ASSERT_EQ(c.chunk.rows.size(), 2u);
  EXPECT_EQ(c.chunk.rows[0], (Row{std::nullopt, std::string()}));
  EXPECT_EQ(c.chunk.rows[1], (Row{std::string("short"), std::string(kDisplayLimit - 1, 'x')}));
  EXPECT_EQ(c.chunk.truncated, (std::vector<TruncatedCell>{TruncatedCell{1, 1, std::uint32_t(big.size())}}));
  EXPECT_EQ(c.bytes, 5u + big.size());
  // Its rows given back and refilled again give the same answer as fresh
  // storage does.
  give_back_rows(std::move(c.chunk.rows));
  ChunkBuilder again("r", {});
  again.add_cell(std::string_view("x"));
  again.end_row();
  EXPECT_EQ(again.take().chunk.rows, (std::vector<Row>{Row{std::string("x")}}));
  drop_spare_rows();
}

TEST(Chunks, TextsWrittenIntoTheCellAreCountedAndCutAsAddedOnesAre) {
  drop_spare_rows();
  // Storage whose cells hold longer texts, a NULL and an empty text, so the
  // texts written in must replace what each cell held.
  {
    ChunkBuilder first("r", {});
    first.add_cell(std::string_view("an old text that is longer than the new one"));
    first.add_cell(std::nullopt);
    first.add_cell(std::string_view("old"));
    first.add_cell(std::string_view(""));
    first.end_row();
    give_back_rows(std::move(first.take().chunk.rows));
  }
  std::string big = std::string(kDisplayLimit - 1, 'x') + "\xC3\xA9";
  ChunkBuilder b("r", {});
  b.text_cell().append("12");
  b.end_text_cell();
  b.text_cell().append("written into a cell that was NULL");
  b.end_text_cell();
  b.text_cell().append("dropped");
  b.end_text_cell(false);
  b.text_cell().append(big);
  b.end_text_cell();
  b.end_row();
  auto c = b.take();
  ASSERT_EQ(c.chunk.rows.size(), 1u);
  EXPECT_EQ(c.chunk.rows[0], (Row{std::string("12"), std::string("written into a cell that was NULL"), std::nullopt,
                                  std::string(kDisplayLimit - 1, 'x')}));
  EXPECT_EQ(c.chunk.truncated, (std::vector<TruncatedCell>{TruncatedCell{0, 3, std::uint32_t(big.size())}}));
  EXPECT_EQ(c.bytes, 2u + 33u + big.size());
  drop_spare_rows();
}

// A stream's consumer writes a chunk out and gives its storage back before
// the builder's next chunk has a row: that chunk is filled into the storage
// just given back (still in the cache), not into other storage taken when
// the chunk before was.
TEST(Chunks, TheNextChunkRefillsTheStorageJustGivenBack) {
  drop_spare_rows();
  ChunkBuilder b("r", {}, kDisplayLimit, 3);
  const auto fill = [&](const std::string& tag) {
    for (int i = 0; i < 3; ++i) {
      b.text_cell().append(tag + " row " + std::to_string(i) + ", long enough for a block of its own");
      b.end_text_cell();
      b.end_row();
    }
  };
  fill("first");
  auto first = b.take();
  const Row* storage = first.chunk.rows.data();
  give_back_rows(std::move(first.chunk.rows));
  fill("second");
  auto second = b.take();
  EXPECT_EQ(second.chunk.rows.data(), storage);
  ASSERT_EQ(second.chunk.rows.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(second.chunk.rows[i], (Row{"second row " + std::to_string(i) + ", long enough for a block of its own"}));
  EXPECT_EQ(second.chunk.seq, 1u);
  // With nothing given back, the next chunk has storage of its own.
  fill("third");
  auto third = b.take();
  EXPECT_NE(third.chunk.rows.data(), second.chunk.rows.data());
  EXPECT_EQ(third.chunk.rows.size(), 3u);
  drop_spare_rows();
}

TEST(Chunks, ARowBegunBeforeATakeGoesIntoTheNextChunk) {
  drop_spare_rows();
  ChunkBuilder b("r", {}, kDisplayLimit, 1);
  b.add_cell(std::string_view("one"));
  b.end_row();
  b.add_cell(std::string_view("two, first half"));
  auto first = b.take();
  give_back_rows(std::move(first.chunk.rows));
  b.add_cell(std::string_view("two, second half"));
  b.end_row();
  auto second = b.take();
  EXPECT_EQ(second.chunk.rows,
            (std::vector<Row>{Row{std::string("two, first half"), std::string("two, second half")}}));
  drop_spare_rows();
}

TEST(Chunks, SpareStorageIsBounded) {
  drop_spare_rows();
  auto rows_of = [](std::size_t n, std::size_t text) { return std::vector<Row>(n, Row{std::string(text, 'q')}); };
  for (std::size_t i = 0; i < kSpareChunks + 3; ++i) give_back_rows(rows_of(10, 100));
  // Storage holding more than the bound is freed, not kept.
  give_back_rows(rows_of(1000, kSpareChunkBytes / 1000));
  std::size_t kept = 0;
  while (true) {
    auto rows = reuse_rows();
    if (rows.empty()) break;
    EXPECT_EQ(rows.size(), 10u);
    EXPECT_LE(held_bytes(rows), kSpareChunkBytes);
    ++kept;
  }
  EXPECT_EQ(kept, kSpareChunks);
}

namespace {
EditableResult sample_result() {
  EditableResult r;
  r.relation = "\"public\".\"t\"";
  r.key = {0};
  r.columns = {ColumnEdit{0, 1, "id", true, std::nullopt}, ColumnEdit{1, 2, "note", true, std::nullopt},
               ColumnEdit{2, 3, "at", false, RefusalCode::Generated}};
  r.required = {0};
  return r;
}
std::string refusal_message(const std::optional<AppError>& e) {
  if (!e) return "";
  auto* q = std::get_if<AppError::Query>(&e->value);
  return q ? q->message : "<not a query error>";
}
}  // namespace

TEST(EditChecks, RefusalsInOrder) {
  auto cell = [](std::uint32_t col, std::optional<std::string> v) {
    return CellEdit{col, std::move(v), {}, false, false};
  };
  struct Case {
    const char* name;
    EditableResult result;
    RowEdit row;
    std::string expected;
  };
  EditableResult no_insert = sample_result();
  no_insert.insert_refusal = EditRefusal{RefusalCode::NotInsertable, "\"public\".\"t\""};
  EditableResult no_delete = sample_result();
  no_delete.delete_refusal = EditRefusal{RefusalCode::NotDeletable, "\"public\".\"t\""};
  std::vector<Case> cases = {
      {"insert refused", no_insert, RowEdit{0, EditAction::Insert, {}, {cell(0, "1")}},
       "no row may be added to this result"},
      {"insert with key", sample_result(), RowEdit{0, EditAction::Insert, {std::string("1")}, {cell(0, "1")}},
       "an added row cannot carry a key: the server assigns it"},
      {"insert without required", sample_result(), RowEdit{0, EditAction::Insert, {}, {cell(1, "x")}},
       "the added row has no value for the column id"},
      {"insert writes null to required", sample_result(), RowEdit{0, EditAction::Insert, {}, {cell(0, std::nullopt)}},
       "the added row has no value for the column id"},
      {"unknown column", sample_result(), RowEdit{0, EditAction::Update, {std::string("1")}, {cell(9, "x")}},
       "that column has no address in its relation"},
      {"not writable", sample_result(), RowEdit{0, EditAction::Update, {std::string("1")}, {cell(2, "x")}},
       "that column may not be written to"},
      {"key too short", sample_result(), RowEdit{0, EditAction::Update, {}, {cell(1, "x")}},
       "this row does not carry the key of its relation"},
      {"key value missing", sample_result(), RowEdit{0, EditAction::Update, {std::nullopt}, {cell(1, "x")}},
       "this row has no value for one of its key columns"},
      {"delete refused", no_delete, RowEdit{0, EditAction::Delete, {std::string("1")}, {}},
       "no row of this result may be deleted"},
      {"delete with cells", sample_result(), RowEdit{0, EditAction::Delete, {std::string("1")}, {cell(1, "x")}},
       "a deleted row cannot carry cell values"},
      {"update without cells passes", sample_result(), RowEdit{0, EditAction::Update, {std::string("1")}, {}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_message(check_row_edit(c.result, {c.row})), c.expected) << c.name;
}

TEST(EditChecks, NamedCellsPairTheShorterList) {
  EditableResult r = sample_result();
  r.key = {1, 0, 7};
  auto pairs = named_cells(r, {std::string("a"), std::nullopt});
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first, "note");
  EXPECT_EQ(pairs[1].first, "id");
  EXPECT_FALSE(pairs[1].second.has_value());
  auto three = named_cells(r, {std::string("a"), std::string("b"), std::string("c")});
  EXPECT_EQ(three[2].first, "");
}

TEST(CancelFence, WaitsForDeliveryWithinItsBound) {
  auto fence = std::make_shared<CancelFence>();
  EXPECT_TRUE(fence->wait_clear_blocking(std::chrono::milliseconds(1)));
  auto token = fence->enter();
  EXPECT_EQ(fence->in_flight(), 1u);
  EXPECT_FALSE(fence->wait_clear_blocking(std::chrono::milliseconds(20)));
  std::thread t([tok = std::move(token)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    tok.release();
  });
  EXPECT_TRUE(fence->wait_clear_blocking(std::chrono::seconds(60)));
  t.join();
  EXPECT_EQ(fence->in_flight(), 0u);
}

TEST(InstanceName, NamesOfOneProcessNeverCoincideAndCarryItsId) {
  std::string a = unique_instance_name();
  std::string b = unique_instance_name();
  EXPECT_NE(a, b);
  std::string prefix = "quorvantel-" + std::to_string(::getpid()) + "-";
  ASSERT_EQ(a.rfind(prefix, 0), 0u) << a;
  // process id, nanoseconds, counter: the counter of the second is one more.
  auto counter = [](const std::string& s) { return std::stoull(s.substr(s.rfind('-') + 1)); };
  EXPECT_EQ(counter(b), counter(a) + 1);
  std::string nanos = a.substr(prefix.size(), a.rfind('-') - prefix.size());
  EXPECT_FALSE(nanos.empty());
  EXPECT_EQ(nanos.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NE(nanos[0], '0');
}
