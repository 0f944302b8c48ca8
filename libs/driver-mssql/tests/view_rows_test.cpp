// Rows read where they lie against the typed road: for every value form the
// server sends, the grid's text written from a cell's view is the text of
// the value the typed decoder makes of the same bytes, with the answer cut
// at every byte by the buffer's end and split at every byte between two
// packets; what the typed decoder refuses, the view refuses too, and a
// result with a column of another type is never viewed.
#include <gtest/gtest.h>

#include <utility>

#include "qv/driver-mssql/mssql.h"
#include "qv/tds/decode.h"
#include "qv/tds/testing/fake_peer.h"

namespace viewed_rows_test {

using namespace qv::tds;
using qv::driver::mssql::append_cell_text;
using qv::driver::mssql::append_view_text;
namespace tok = qv::tds::testing::tok;

namespace {

struct Form {
  const char* what;
  Bytes type;
  Bytes cell;
};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

Bytes le(std::uint64_t v, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}

const Bytes kCollation{0x09, 0x04, 0x00, 0x00, 52};

// Every form a viewed row reads, with the values at the edges of its texts.
std::vector<Form> viewed_forms() {
  const std::uint64_t day = 300ull * 86400;  // a whole day of datetime fragments
  const std::uint64_t inc7 = (13ull * 3600 + 5 * 60 + 7) * 10'000'000ull + 1'234'500;
  return {
      {"tinyint", {0x30}, {0xC8}},
      {"bit 2", {0x32}, {0x02}},
      {"bit 0", {0x32}, {0x00}},
      {"smallint", {0x34}, {0xFE, 0xFF}},
      {"int", {0x38}, le(42, 4)},
      {"int lowest", {0x38}, le(0x80000000u, 4)},
      {"bigint", {0x7F}, {1, 0, 0, 0, 0, 0, 0, 0x80}},
      {"null type", {0x1F}, {}},
      {"datetime", {0x3D}, cat({le(45350, 4), le((13 * 3600 + 5 * 60 + 7) * 300 + 4, 4)})},
      {"datetime before 1900", {0x3D}, cat({le(static_cast<std::uint32_t>(-53690), 4), le(0, 4)})},
      {"datetime past the day", {0x3D}, cat({le(1, 4), le(day, 4)})},
      {"smalldatetime", {0x3A}, {1, 0, 2, 0}},
      {"smalldatetime past the day", {0x3A}, cat({le(1, 2), le(1440, 2)})},
      {"intn 2 of 8", {0x26, 8}, {2, 7, 0}},
      {"intn 1", {0x26, 1}, {1, 0xFF}},
      {"intn 4", {0x26, 4}, {4, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"intn 8", {0x26, 8}, cat({{8}, le(0x8000000000000000ull, 8)})},
      {"intn null", {0x26, 4}, {0}},
      {"bitn", {0x68, 1}, {1, 0}},
      {"bitn 5", {0x68, 1}, {1, 5}},
      {"bitn null", {0x68, 1}, {0}},
      {"guid",
       {0x24, 16},
       {16, 0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
      {"guid null", {0x24, 16}, {0}},
      {"datetimen 8", {0x6F, 8}, cat({{8}, le(45350, 4), le(300, 4)})},
      {"datetimen 4", {0x6F, 4}, cat({{4}, le(45350, 2), le(785, 2)})},
      {"datetimen null of 8", {0x6F, 8}, {0}},
      {"datetimen null of 4", {0x6F, 4}, {0}},
      {"date", {0x28}, cat({{3}, le(738945, 3)})},
      {"date last", {0x28}, {3, 0xFF, 0xFF, 0xFF}},
      {"date first", {0x28}, {3, 0, 0, 0}},
      {"date null", {0x28}, {0}},
      {"time 7", {0x29, 7}, {5, 1, 0, 0, 0, 0}},
      {"time 0", {0x29, 0}, cat({{3}, le(13 * 3600 + 5 * 60 + 7, 3)})},
      {"time 3", {0x29, 3}, cat({{4}, le(3'723'040, 4)})},
      {"time a whole day", {0x29, 7}, cat({{5}, le(864'000'000'000ull, 5)})},
      {"time null", {0x29, 7}, {0}},
      {"datetime2 0", {0x2A, 0}, {6, 1, 0, 0, 2, 0, 0}},
      {"datetime2 7", {0x2A, 7}, cat({{8}, le(inc7, 5), le(738945, 3)})},
      {"datetime2 whole second", {0x2A, 7}, cat({{8}, le(inc7 - 1'234'500, 5), le(738945, 3)})},
      {"datetime2 4", {0x2A, 4}, cat({{7}, le(123'456'789, 4), le(738945, 3)})},
      {"datetime2 a whole day", {0x2A, 7}, cat({{8}, le(864'000'000'000ull, 5), le(738945, 3)})},
      {"datetime2 null", {0x2A, 7}, {0}},
      {"numeric", {0x6C, 5, 5, 2}, {5, 1, 0x39, 0x30, 0, 0}},
      {"numeric negative", {0x6C, 5, 5, 2}, {5, 0, 0x39, 0x30, 0, 0}},
      {"numeric small", {0x6C, 5, 5, 3}, {5, 1, 5, 0, 0, 0}},
      {"numeric zero", {0x6C, 5, 5, 2}, {5, 1, 0, 0, 0, 0}},
      {"numeric 9", {0x6C, 9, 12, 2}, cat({{9, 1}, le(123456789012ull, 8)})},
      {"decimal 13", {0x6A, 13, 28, 4}, cat({{13, 0}, le(0xFFFFFFFFFFFFFFFFull, 8), le(0x12345678, 4)})},
      {"decimal 38 digits",
       {0x6A, 17, 38, 0},
       {17, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"numeric null", {0x6C, 5, 5, 2}, {0}},
      {"nvarchar", cat({{0xE7, 0x50, 0x00}, kCollation}), tok::cell_nvarchar("customer name number 7")},
      {"nvarchar wide letters", cat({{0xE7, 0x50, 0x00}, kCollation}),
       tok::cell_nvarchar("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \"quoted\" \\ z")},
      {"nvarchar empty", cat({{0xE7, 0x50, 0x00}, kCollation}), tok::cell_nvarchar("")},
      {"nvarchar null", cat({{0xE7, 0x50, 0x00}, kCollation}), tok::cell_nvarchar(std::nullopt)},
      {"nchar", cat({{0xEF, 0x10, 0x00}, kCollation}), tok::cell_nvarchar("Hi")},
  };
}

// Forms the typed road alone reads: a result holding one is never viewed.
std::vector<Form> typed_only_forms() {
  return {
      {"real", {0x3B}, {0, 0, 0xC0, 0x3F}},
      {"float", {0x3E}, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {"money", {0x3C}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"smallmoney", {0x7A}, {0x39, 0x30, 0, 0}},
      {"floatn", {0x6D, 8}, {0}},
      {"moneyn", {0x6E, 8}, {4, 0x39, 0x30, 0, 0}},
      {"datetimeoffset", {0x2B, 0}, {8, 1, 0, 0, 2, 0, 0, 0x88, 0xFF}},
      {"varbinary", {0xA5, 0x10, 0x00}, {3, 0, 1, 2, 3}},
      {"varchar", cat({{0xA7, 0x10, 0x00}, kCollation}), {2, 0, 0x48, 0x69}},
      {"nvarchar(max)", cat({{0xE7, 0xFF, 0xFF}, kCollation}), {10,   0,    0, 0, 0, 0, 0,    0,    2, 0, 0, 0,
                                                                0x3D, 0xD8, 2, 0, 0, 0, 0x00, 0xDE, 0, 0, 0, 0}},
      {"sql_variant", {0x62, 0x50, 0x1F, 0, 0}, {6, 0, 0, 0, 0x38, 0, 0x2A, 0, 0, 0}},
      {"xml", {0xF1, 0}, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0, 0x3C, 0, 0x61, 0, 0, 0, 0, 0}},
  };
}

std::string text_or_null(bool present, const std::string& text) { return present ? "'" + text + "'" : "NULL"; }

// A row's cells as their texts, each written by `append` (false: null).
template <class Cell, class Append>
std::string texts_of(const std::vector<Cell>& cells, Append append) {
  std::string out;
  for (const auto& c : cells) {
    std::string t;
    out += text_or_null(append(c, t), t) + " ";
  }
  return out;
}

std::string typed_texts(const std::vector<ColumnValue>& cells) {
  return texts_of(cells, [](const ColumnValue& c, std::string& t) { return append_cell_text(c, t); });
}

std::string viewed_texts(const std::vector<CellView>& cells) {
  return texts_of(cells, [](const CellView& c, std::string& t) { return append_view_text(c, t); });
}

// The rows of an answer read wholly through next(), as texts.
std::vector<std::string> reference_rows(const Bytes& answer) {
  TokenDecoder d;
  d.buffer().append(answer.data(), answer.size());
  d.set_answer_read(true);
  std::vector<std::string> rows;
  for (;;) {
    auto step = d.next(true);
    auto* token = std::get_if<ServerToken>(&step);
    if (!token) break;
    if (auto* r = std::get_if<TokenRow>(token)) rows.push_back(typed_texts(r->data));
  }
  return rows;
}

// Reads the rows the decoder holds as the driver does: viewed where they
// lie, else into the kept row; counts the rows viewed.
void read_held_rows(TokenDecoder& d, std::vector<std::string>& rows, std::size_t& viewed) {
  std::vector<CellView> views;
  std::vector<ColumnValue> cells;
  for (;;) {
    const std::size_t before = d.buffer().size();
    if (std::size_t n = d.peek_row(views)) {
      EXPECT_EQ(d.buffer().size(), before);
      rows.push_back(viewed_texts(views));
      d.take_row(n);
      EXPECT_EQ(d.buffer().size(), before - n);
      ++viewed;
      continue;
    }
    EXPECT_EQ(d.buffer().size(), before);
    if (!d.next_row_into(cells)) return;
    rows.push_back(typed_texts(cells));
  }
}

Bytes answer_of(const std::vector<Form>& forms, std::size_t& rows_start) {
  std::vector<tok::Col> cols;
  std::vector<Bytes> cells;
  for (const auto& f : forms) {
    cols.push_back({f.what, f.type, 1});
    cells.push_back(f.cell);
  }
  Bytes answer;
  tok::colmetadata(answer, cols);
  rows_start = answer.size();
  tok::row(answer, cells);
  // The same cells again as an NBCROW that makes every third column NULL.
  Bytes nbc{0xD2};
  Bytes bitmap((forms.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < forms.size(); i += 3) bitmap[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  nbc.insert(nbc.end(), bitmap.begin(), bitmap.end());
  for (std::size_t i = 0; i < forms.size(); ++i)
    if (i % 3 != 0) nbc.insert(nbc.end(), cells[i].begin(), cells[i].end());
  answer.insert(answer.end(), nbc.begin(), nbc.end());
  tok::row(answer, cells);
  tok::done(answer, 0xFD, 0x10, 3);
  return answer;
}

}  // namespace

TEST(MssqlViewedRows, TextsAsTheTypedRoadCutAndSplitAtEveryByte) {
  std::size_t rows_start = 0;
  const Bytes answer = answer_of(viewed_forms(), rows_start);
  const auto reference = reference_rows(answer);
  ASSERT_EQ(reference.size(), 3u);

  for (std::size_t k = rows_start; k <= answer.size(); ++k) {
    // The first k bytes arrive, then the rest as a second packet.
    TokenDecoder d;
    d.buffer().append(answer.data(), k);
    ASSERT_TRUE(std::holds_alternative<ServerToken>(d.next(false))) << "cut at byte " << k;
    std::vector<std::string> rows;
    std::size_t viewed = 0;
    read_held_rows(d, rows, viewed);
    d.buffer().append(answer.data() + k, answer.size() - k);
    d.set_answer_read(true);
    read_held_rows(d, rows, viewed);
    ASSERT_EQ(rows, reference) << "cut at byte " << k;
    // Only a row lying across the two packets is read the typed way.
    EXPECT_GE(viewed, 2u) << "cut at byte " << k;
    if (k == answer.size()) EXPECT_EQ(viewed, 3u);
    auto done = d.next(true);
    ASSERT_TRUE(std::holds_alternative<ServerToken>(done)) << "cut at byte " << k;
    EXPECT_TRUE(std::holds_alternative<TokDone>(std::get<ServerToken>(done)));
  }
}

// Rows taken many at a time (as the driver takes them, up to the room of its
// chunk) read as those viewed one at a time, cut at every byte; a row the
// taker refuses stops the batch and is left unread.
TEST(MssqlViewedRows, RowsTakenManyAtATimeReadAsOneAtATime) {
  std::size_t rows_start = 0;
  const Bytes answer = answer_of(viewed_forms(), rows_start);
  const auto reference = reference_rows(answer);
  struct Taker {
    std::vector<std::string>* rows;
    std::size_t refuse_at;  // the count of rows taken at which one is refused
    static bool take(void* self, const std::vector<CellView>& cells) {
      auto* t = static_cast<Taker*>(self);
      if (t->rows->size() == t->refuse_at) {
        t->refuse_at = SIZE_MAX;
        return false;
      }
      t->rows->push_back(viewed_texts(cells));
      return true;
    }
  };
  for (std::size_t most : {std::size_t{1}, std::size_t{2}, SIZE_MAX})
    for (std::size_t refuse_at : {std::size_t{1}, SIZE_MAX})
      for (std::size_t k = rows_start; k <= answer.size(); ++k) {
        SCOPED_TRACE("at most " + std::to_string(most) + ", cut at byte " + std::to_string(k));
        TokenDecoder d;
        d.buffer().append(answer.data(), k);
        ASSERT_TRUE(std::holds_alternative<ServerToken>(d.next(false)));
        std::vector<std::string> rows;
        Taker taker{&rows, refuse_at};
        std::vector<CellView> views;
        std::vector<ColumnValue> cells;
        auto read_held = [&] {
          for (;;) {
            const std::size_t before = d.buffer().size(), had = rows.size();
            const std::size_t taken = d.take_viewed_rows(views, most, &Taker::take, &taker);
            ASSERT_LE(taken, most);
            ASSERT_EQ(rows.size(), had + taken);
            if (taken != 0) {
              EXPECT_LT(d.buffer().size(), before);
              continue;
            }
            EXPECT_EQ(d.buffer().size(), before);
            // A refused row is still there to be read the other way.
            if (!d.next_row_into(cells)) return;
            rows.push_back(typed_texts(cells));
          }
        };
        read_held();
        d.buffer().append(answer.data() + k, answer.size() - k);
        d.set_answer_read(true);
        read_held();
        ASSERT_EQ(rows, reference);
        auto done = d.next(true);
        ASSERT_TRUE(std::holds_alternative<ServerToken>(done));
        EXPECT_TRUE(std::holds_alternative<TokDone>(std::get<ServerToken>(done)));
      }
}

TEST(MssqlViewedRows, ARowCutByTheBufferWaitsForTheRestThenReadsWhole) {
  std::size_t rows_start = 0;
  const Bytes answer = answer_of(viewed_forms(), rows_start);
  const auto reference = reference_rows(answer);
  // The first row's length: where the view of the whole answer ends it.
  std::size_t row_bytes = 0;
  {
    TokenDecoder d;
    d.buffer().append(answer.data(), answer.size());
    ASSERT_TRUE(std::holds_alternative<ServerToken>(d.next(false)));
    std::vector<CellView> views;
    row_bytes = d.peek_row(views);
    ASSERT_GT(row_bytes, 1u);
  }
  // The typed road alone (`viewed` false) remembers a short row as the view does.
  for (std::size_t k = rows_start + 1; k < rows_start + row_bytes; ++k) {
    for (auto [at_end, viewed] : {std::pair{false, true}, {true, true}, {false, false}, {true, false}}) {
      TokenDecoder d;
      d.buffer().append(answer.data(), k);
      ASSERT_TRUE(std::holds_alternative<ServerToken>(d.next(false))) << "cut at byte " << k;
      std::vector<CellView> views;
      std::vector<ColumnValue> cells;
      if (viewed) EXPECT_EQ(d.peek_row(views), 0u) << "cut at byte " << k;
      EXPECT_FALSE(d.next_row_into(cells)) << "cut at byte " << k;
      EXPECT_FALSE(d.next_row_into(cells)) << "cut at byte " << k;
      if (at_end) {
        // Nothing more comes: the row is cut short, as without the view.
        d.set_answer_read(true);
        EXPECT_TRUE(std::holds_alternative<TdsError>(d.next(true))) << "cut at byte " << k;
        continue;
      }
      // Asked twice before more bytes come, as a reader does, each time it waits.
      for (int ask = 0; ask < 2; ++ask) {
        auto wait = d.next(false);
        ASSERT_TRUE(std::holds_alternative<TokenDecoder::Wait>(wait)) << "cut at byte " << k;
        EXPECT_GT(std::get<TokenDecoder::Wait>(wait).needed, d.buffer().size()) << "cut at byte " << k;
      }
      d.buffer().append(answer.data() + k, answer.size() - k);
      d.set_answer_read(true);
      auto step = d.next(false);
      ASSERT_TRUE(std::holds_alternative<ServerToken>(step)) << "cut at byte " << k;
      auto* row = std::get_if<TokenRow>(&std::get<ServerToken>(step));
      ASSERT_NE(row, nullptr) << "cut at byte " << k;
      EXPECT_EQ(typed_texts(row->data), reference[0]) << "cut at byte " << k;
    }
  }
}

// An answer held whole in the decoder's buffer: its header, then its rows.
void read_whole_answer(const Bytes& answer, std::vector<std::string>& rows, std::size_t& viewed,
                       const std::string& what) {
  TokenDecoder d;
  d.buffer().append(answer.data(), answer.size());
  d.set_answer_read(true);
  ASSERT_TRUE(std::holds_alternative<ServerToken>(d.next(true))) << what;
  read_held_rows(d, rows, viewed);
}

TEST(MssqlViewedRows, EachFormAloneReadsAsTheTypedRoad) {
  for (const auto& f : viewed_forms()) {
    std::size_t rows_start = 0;
    const Bytes answer = answer_of({f}, rows_start);
    std::vector<std::string> rows;
    std::size_t viewed = 0;
    read_whole_answer(answer, rows, viewed, f.what);
    EXPECT_EQ(rows, reference_rows(answer)) << f.what;
    EXPECT_EQ(viewed, 3u) << f.what;
  }
}

TEST(MssqlViewedRows, AResultWithATypedOnlyColumnIsNeverViewed) {
  for (const auto& other : typed_only_forms()) {
    std::size_t rows_start = 0;
    const Bytes answer = answer_of({viewed_forms()[4], other}, rows_start);
    const auto reference = reference_rows(answer);
    ASSERT_EQ(reference.size(), 3u) << other.what;
    std::vector<std::string> rows;
    std::size_t viewed = 0;
    read_whole_answer(answer, rows, viewed, other.what);
    EXPECT_EQ(rows, reference) << other.what;
    EXPECT_EQ(viewed, 0u) << other.what;
  }
}

TEST(MssqlViewedRows, WhatTheTypedDecoderRefusesIsNotViewed) {
  const Bytes nvarchar = cat({{0xE7, 0x50, 0x00}, kCollation});
  Bytes unpaired = tok::cell_nvarchar("ab");
  unpaired[4] = 0x00;  // the second unit becomes an unpaired high surrogate
  unpaired[5] = 0xD8;
  const std::vector<Form> faults = {
      {"intn of 3 bytes", {0x26, 4}, {3, 1, 2, 3}},
      {"bitn of 2 bytes", {0x68, 1}, {2, 1, 1}},
      {"guid of 15 bytes", {0x24, 16}, cat({{15}, Bytes(15, 1)})},
      {"datetimen of 6 bytes", {0x6F, 8}, cat({{6}, Bytes(6, 1)})},
      {"datetimen null of 5", {0x6F, 5}, {0}},
      {"date of 2 bytes", {0x28}, {2, 1, 1}},
      {"time 7 in 4 bytes", {0x29, 7}, {4, 1, 1, 1, 1}},
      {"time of 6 bytes", {0x29, 7}, cat({{6}, Bytes(6, 1)})},
      {"time of scale 8", {0x29, 8}, {5, 1, 1, 1, 1, 1}},
      {"datetime2 7 in 7 bytes", {0x2A, 7}, cat({{7}, Bytes(7, 1)})},
      {"datetime2 of 2 bytes", {0x2A, 0}, {2, 1, 1}},
      {"datetime2 of scale 8", {0x2A, 8}, {3, 1, 1, 1}},
      {"numeric sign 2", {0x6C, 5, 5, 2}, {5, 2, 1, 0, 0, 0}},
      {"numeric of 6 bytes", {0x6C, 5, 5, 2}, {6, 1, 1, 0, 0, 0, 0}},
      {"decimal beyond 38 digits", {0x6A, 17, 38, 0}, cat({{17, 1}, Bytes(15, 0), {0x80}})},
      {"nvarchar of odd length", nvarchar, {3, 0, 0x41, 0, 0x42}},
      {"nvarchar unpaired surrogate", nvarchar, unpaired},
  };
  for (const auto& f : faults) {
    Bytes answer;
    tok::colmetadata(answer, {{"id", {0x38}, 1}, {f.what, f.type, 1}});
    tok::row(answer, {le(1, 4), f.cell});
    tok::done(answer, 0xFD, 0x10, 1);
    TokenDecoder d;
    d.buffer().append(answer.data(), answer.size());
    d.set_answer_read(true);
    ASSERT_TRUE(std::holds_alternative<ServerToken>(d.next(true))) << f.what;
    const std::size_t before = d.buffer().size();
    std::vector<CellView> views;
    if (std::size_t n = d.peek_row(views)) {
      // Only a text's UTF-16 is checked as it is written.
      std::string text;
      EXPECT_FALSE(append_view_text(views.at(1), text)) << f.what;
      EXPECT_EQ(views.at(1).form, CellView::Form::Text) << f.what;
      (void)n;
    }
    EXPECT_EQ(d.buffer().size(), before) << f.what;
    std::vector<ColumnValue> cells;
    EXPECT_FALSE(d.next_row_into(cells)) << f.what;
    EXPECT_TRUE(std::holds_alternative<TdsError>(d.next(true))) << f.what;

    // Cut anywhere, the row reads next() as it does without a look at its
    // view: a fault is never taken for bytes still to come, nor the reverse.
    Bytes header;
    tok::colmetadata(header, {{"id", {0x38}, 1}, {f.what, f.type, 1}});
    for (std::size_t k = header.size() + 1; k < answer.size(); ++k) {
      TokenDecoder plain, looked;
      for (TokenDecoder* each : {&plain, &looked}) {
        each->buffer().append(answer.data(), k);
        ASSERT_TRUE(std::holds_alternative<ServerToken>(each->next(false))) << f.what;
      }
      (void)looked.peek_row(views);
      EXPECT_EQ(looked.next(false).index(), plain.next(false).index()) << f.what << " cut at byte " << k;
    }
  }
}

}  // namespace viewed_rows_test
