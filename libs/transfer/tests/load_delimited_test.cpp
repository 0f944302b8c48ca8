// The reading half of the load library: the delimiter guess, the cutting of
// records and the sheet, on small texts written for each rule.
#include <gtest/gtest.h>

#include "qv/core/json.h"
#include "qv/transfer/load_delimited.h"

using namespace qv;
using namespace qv::transfer;

namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string internal_text(const AppError& e) {
  if (const auto* i = std::get_if<AppError::Internal>(&e.value)) return i->message;
  if (const auto* r = std::get_if<AppError::Refused>(&e.value)) return "refused: " + r->message;
  return "(another kind)";
}

Sheet sheet_of(std::string_view text, Dialect d = Dialect{44, 34, true}, bool preview = false) {
  auto s = read_sheet(text, d, preview);
  EXPECT_TRUE(s) << (s ? "" : internal_text(s.error()));
  return s ? *s : Sheet{};
}

std::string lines_of(int count, const std::string& line) {
  std::string out;
  for (int i = 0; i < count; ++i) out += line + "\n";
  return out;
}

}  // namespace

TEST(LoadDialectGuess, CandidatesByCountWithTiesToTheLaterOne) {
  struct Case {
    std::string text;
    std::uint8_t delimiter;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a,b\n1,2\n", 44, "two fields by a comma"},
      {"a;b;c,d\n1;2;3,4\n", 59, "two semicolons beat one comma"},
      {"a;b,c\n1;2,3\n", 59, "a tie goes to the later semicolon"},
      {"a,b\tc\n1,2\t3\n", 9, "a tie goes to the later tab"},
      {"a|b\n1|2\n", 124, "only the bar"},
      {"a,b;c;d\n1,2;3;4\n", 59, "the higher count"},
      {"one\ntwo\n", 44, "no separator at all: the comma"},
      {"\"x,y\";b\n\"1,2\";3\n", 59, "a comma inside quotes is not counted"},
      {"a;\"line\nbreak\";c\n1;2;3\n", 59, "a line feed inside quotes does not end the line"},
      {"a;b\n\n1;2\n", 44, "a blank line makes every candidate inconsistent"},
      {"a;b\n1;2\nlast", 59, "a last line without the candidate is left out"},
      {"a;b", 59, "one line holding the candidate"},
      {"", 44, "an empty text"},
      {"a;b\n\xff;\xfe\n", 44, "bytes that are not UTF-8 give the comma untested"},
  };
  for (const auto& c : cases) {
    Dialect d = guess_dialect(c.text);
    EXPECT_EQ(d, (Dialect{c.delimiter, 34, true})) << c.why;
  }
  // Twenty agreeing lines decide; the 23rd that differs is met by the reading.
  std::string long_file = lines_of(22, "a;b") + "x;y;z\n";
  EXPECT_EQ(guess_dialect(long_file).delimiter, 59);
  EXPECT_EQ(consistent_delimiter_count(long_file, 59), 1u);
  auto failed = read_sheet(long_file, guess_dialect(long_file), false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(internal_text(failed.error()), "row 23 has 3 fields where the header has 2");
}

TEST(LoadSheet, FieldsAsTheFileWritesThem) {
  struct Case {
    std::string text;
    Rows rows;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"h\n\"a\"\"b\"\n", {{"a\"b"}}, "a doubled quote stands for one"},
      {"h\n\"ab\"cd\n", {{"abcd"}}, "text after the closing quote is appended"},
      {"h,i\n\"a\nb\",c\n", {{"a\nb", "c"}}, "a line feed inside quotes stays and the record goes on"},
      {"h,i,j\n1,2,\n", {{"1", "2", ""}}, "a delimiter at the line's end gives a last empty field"},
      {"h,i\r\n1,2\r\n", {{"1", "2"}}, "CR LF reads like LF"},
      {"h,i\r\n,\r\n", {{"", ""}}, "an empty field before CR LF stays empty"},
      {"h,i\na\rb,c\n", {{"a\rb", "c"}}, "a lone carriage return is data"},
      {"h,i\n a\"b,\"\"\n", {{" a\"b", ""}}, "stray quotes in an unquoted field are data; \"\" is empty"},
      {"h,i\n1,2\n\n3,4\n", {{"1", "2"}, {"3", "4"}}, "a blank line is skipped with two columns"},
      {"h,i\n1,2\n\r\n3,4\n", {{"1", "2"}, {"3", "4"}}, "so is a CR LF blank line"},
      {"h\n1\n\n2\n", {{"1"}, {""}, {"2"}}, "with one column a blank line is an empty cell"},
      {"h,i\n\"a,b\",\"c\"\r\n", {{"a,b", "c"}}, "a quoted field before CR LF loses the CR"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sheet_of(c.text).rows, c.rows) << c.why;
  }
}

TEST(LoadSheet, HeaderBomAndPositionNames) {
  EXPECT_EQ(sheet_of("\xEF\xBB\xBFid,name\n1,a\n").columns, (std::vector<std::string>{"id", "name"}));
  Sheet bare = sheet_of("1,2,3\n4,5,6\n", Dialect{44, 34, false});
  EXPECT_EQ(bare.columns, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(bare.rows, (Rows{{"1", "2", "3"}, {"4", "5", "6"}}));
  EXPECT_EQ(sheet_of(""), Sheet{});
  EXPECT_EQ(sheet_of("\xEF\xBB\xBF"), Sheet{});
  EXPECT_EQ(sheet_of("a;b\n1;2\n", Dialect{59, 39, true}).rows, (Rows{{"1", "2"}}));
  EXPECT_EQ(sheet_of("a;b\n'x;y';2\n", Dialect{59, 39, true}).rows, (Rows{{"x;y", "2"}}));
}

TEST(LoadSheet, RefusalsNameTheRecord) {
  struct Case {
    std::string text;
    Dialect dialect;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a,b\n1,2\n3\n", {44, 34, true}, "row 3 has 1 fields where the header has 2"},
      {"1,2\n3,4\n5\n", {44, 34, false}, "row 3 has 1 fields where the header has 2"},
      {"a,b\n\n1,2\n3\n", {44, 34, true}, "row 4 has 1 fields where the header has 2"},
      {"a,b\n\"x\ny\",1\n3\n", {44, 34, true}, "row 3 has 1 fields where the header has 2"},
      {"a,b\n  \n", {44, 34, true}, "row 2 has 1 fields where the header has 2"},
      {"a,b\n\xc3\x28,1\n", {44, 34, true}, "that file is not text this application can read"},
      {"\xff\xfe"
       "a\0,\0b\0",
       {44, 34, true},
       "that file is not text this application can read"},
      {"a,b\n", {200, 34, true}, "refused: a delimiter or quote has to be an ASCII character"},
      // A quote that never closes would take the rest of the file into one
      // field: refused, naming the record that opens it.
      {"h\n\"open,\nrest\n", {44, 34, true}, "row 2 opens a quoted field that the file never closes"},
      {"id,note\n1,\"xy", {44, 34, true}, "row 2 opens a quoted field that the file never closes"},
      {"a,b\n1,2\n\n3,\"x\n4,5\n", {44, 34, true}, "row 4 opens a quoted field that the file never closes"},
      {"\"a,b\n1,2\n", {44, 34, true}, "row 1 opens a quoted field that the file never closes"},
      {"1,\"x\"\"\n", {44, 34, false}, "row 1 opens a quoted field that the file never closes"},
      {"a,b\n", {44, 128, true}, "refused: a delimiter or quote has to be an ASCII character"},
  };
  for (const auto& c : cases) {
    auto s = read_sheet(c.text, c.dialect, false);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(internal_text(s.error()), c.message) << c.text;
  }
}

TEST(LoadSheet, PreviewStopsAtFiftyRows) {
  std::string with_header = "n\n", without;
  for (int i = 1; i <= 1000; ++i) {
    with_header += std::to_string(i) + "\n";
    without += std::to_string(i) + "\n";
  }
  with_header += "a,b\n";  // past the preview: met only by the whole reading
  Sheet head = sheet_of(with_header, Dialect{44, 34, true}, true);
  ASSERT_EQ(head.rows.size(), kPreviewRows);
  EXPECT_EQ(head.rows.front(), (std::vector<std::string>{"1"}));
  Sheet bare = sheet_of(without, Dialect{44, 34, false}, true);
  ASSERT_EQ(bare.rows.size(), kPreviewRows);
  EXPECT_EQ(bare.rows.front(), (std::vector<std::string>{"1"}));
  EXPECT_EQ(bare.rows.back(), (std::vector<std::string>{"50"}));
  EXPECT_FALSE(read_sheet(with_header, Dialect{44, 34, true}, false));
}

TEST(LoadSheet, CellsAreViewsOfTheFileUnlessAssembled) {
  const std::string text = "a,b\nplain,\"quoted\"\n\"dou\"\"bled\",\"tail\"x\n";
  auto view = read_sheet_view(text, Dialect{44, 34, true}, false);
  ASSERT_TRUE(view);
  ASSERT_EQ(view->row_count, 2u);
  auto inside = [&](std::string_view v) { return v.data() >= text.data() && v.data() < text.data() + text.size(); };
  EXPECT_TRUE(inside(view->cell(0, 0)));
  EXPECT_TRUE(inside(view->cell(0, 1)));
  EXPECT_EQ(view->cell(0, 1), "quoted");
  EXPECT_FALSE(inside(view->cell(1, 0)));
  EXPECT_EQ(view->cell(1, 0), "dou\"bled");
  EXPECT_EQ(view->cell(1, 1), "tailx");
  EXPECT_EQ(view->assembled.size(), 2u);
  // The header's names too: a header of one huge field is never copied.
  EXPECT_TRUE(inside(view->columns[0]) && inside(view->columns[1]));
}

// What a window is shown of a sheet: each field past the limit cut on a
// character boundary with its full size recorded, header and rows alike;
// fields within it, and the names of columns numbered by position, whole.
TEST(LoadSheet, AShownSheetCutsLongFieldsWithTheirRecord) {
  const std::string text = "id,na\xC3\xA9me\n1,abcdef\n2,abc\xC3\xA9\n";
  auto view = read_sheet_view(text, Dialect{44, 34, true}, true);
  ASSERT_TRUE(view);
  auto shown = view->shown(4);
  EXPECT_EQ(shown.sheet.columns, (std::vector<std::string>{"id", "na\xC3\xA9"}));
  EXPECT_EQ(shown.truncated_columns, (std::vector<TruncatedName>{{1, 6}}));
  EXPECT_EQ(shown.sheet.rows, (std::vector<std::vector<std::string>>{{"1", "abcd"}, {"2", "abc"}}));
  EXPECT_EQ(shown.truncated, (std::vector<TruncatedCell>{{0, 1, 6}, {1, 1, 5}}));
  EXPECT_EQ(view->shown(6).sheet, view->to_sheet());
  EXPECT_TRUE(view->shown(6).truncated.empty() && view->shown(6).truncated_columns.empty());

  auto numbered = read_sheet_view("abcdef\n", Dialect{44, 34, false}, true);
  ASSERT_TRUE(numbered);
  auto bare = numbered->shown(2);
  EXPECT_EQ(bare.sheet.columns, (std::vector<std::string>{"1"}));
  EXPECT_TRUE(bare.truncated_columns.empty());
  EXPECT_EQ(bare.truncated, (std::vector<TruncatedCell>{{0, 0, 6}}));
}

// Fields each within the display limit that together take more than one
// answer to a window holds, as JSON writes them (a control byte as six):
// the short ones stay whole, the long ones are cut to an equal share of
// what is left, on a character boundary, each with its full size.
TEST(LoadSheet, AShownSheetKeepsWithinItsAnswer) {
  const std::string control(30, '\x01');  // 180 bytes as JSON
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";  // 200 bytes, characters of two
  const std::string text = "id,a,b\n1," + control + "," + accents + "\n2," + control + "," + accents + "\n";
  auto view = read_sheet_view(text, Dialect{44, 34, true}, true);
  ASSERT_TRUE(view);
  constexpr std::size_t kBudget = 400;
  auto shown = view->shown(1000, kBudget);
  // As the answer writes them: each field's quotes and a comma beside its text.
  std::size_t written = 0;
  auto add = [&](const std::string& field) {
    std::string out;
    write_json_string(field, out);
    written += out.size() + 1;
  };
  for (const auto& name : shown.sheet.columns) add(name);
  for (const auto& row : shown.sheet.rows)
    for (const auto& field : row) add(field);
  EXPECT_LE(written, kBudget);
  EXPECT_EQ(shown.sheet.columns, (std::vector<std::string>{"id", "a", "b"}));
  EXPECT_TRUE(shown.truncated_columns.empty());
  // Of the 367 bytes the frames and the short fields leave, 91 for each long
  // field: fifteen control bytes, and forty-five whole characters.
  const std::vector<std::vector<std::string>> rows = {{"1", control.substr(0, 15), accents.substr(0, 90)},
                                                      {"2", control.substr(0, 15), accents.substr(0, 90)}};
  EXPECT_EQ(shown.sheet.rows, rows);
  EXPECT_EQ(shown.truncated, (std::vector<TruncatedCell>{{0, 1, 30}, {0, 2, 200}, {1, 1, 30}, {1, 2, 200}}));
  // Within its budget the sheet is cut only at the limit.
  EXPECT_EQ(view->shown(1000, 10000).sheet, view->to_sheet());
  EXPECT_TRUE(view->shown(1000, 10000).truncated.empty());
}

// A field written as two quotes stays told apart from a field left empty,
// so that a load can keep the empty text where NULL is what empty means.
TEST(LoadSheet, QuotedEmptyFieldsAreToldApart) {
  const std::string text = "a,b,c,d\n\"\",,\"x\",\"\"\r\n\"\"\"\",\"\"tail,\"\",\n";
  auto view = read_sheet_view(text, Dialect{44, 34, true}, false);
  ASSERT_TRUE(view);
  ASSERT_EQ(view->row_count, 2u);
  struct Case {
    std::size_t row, column;
    std::string_view text;
    bool quoted_empty;
  };
  const std::vector<Case> cases = {
      {0, 0, "", true},    {0, 1, "", false},     {0, 2, "x", false}, {0, 3, "", true},
      {1, 0, "\"", false}, {1, 1, "tail", false}, {1, 2, "", true},   {1, 3, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view->cell(c.row, c.column), c.text) << c.row << "," << c.column;
    EXPECT_EQ(is_quoted_empty(view->cell(c.row, c.column)), c.quoted_empty) << c.row << "," << c.column;
  }
  EXPECT_FALSE(is_quoted_empty(std::string_view()));
  // The sheet shown in a preview keeps no trace of the quoting.
  EXPECT_EQ(view->to_sheet().rows[0], (std::vector<std::string>{"", "", "x", ""}));
}

TEST(LoadRecordsWire, DialectAndMappingForms) {
  auto d = from_json_text<Dialect>(R"({"quote":34,"hasHeader":true,"delimiter":9,"other":1})");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (Dialect{9, 34, true}));
  EXPECT_EQ(to_json_text(*d), R"({"delimiter":9,"quote":34,"hasHeader":true})");
  auto arr = from_json_text<Dialect>(R"([0,255,false])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(*arr, (Dialect{0, 255, false}));
  for (const char* bad :
       {R"({"delimiter":256,"quote":34,"hasHeader":true})", R"({"delimiter":-1,"quote":34,"hasHeader":true})",
        R"({"delimiter":44.5,"quote":34,"hasHeader":true})", R"({"delimiter":44,"hasHeader":true})",
        R"({"delimiter":44,"quote":34,"hasHeader":1})"})
    EXPECT_FALSE(from_json_text<Dialect>(bad)) << bad;
  auto wrong_kind = from_json_text<Dialect>("5");
  ASSERT_FALSE(wrong_kind);
  EXPECT_NE(wrong_kind.error().find("struct Dialect"), std::string::npos) << wrong_kind.error();
}

// The record-by-record reading a load uses answers what the sheet answers:
// the same columns and rows, the same refusal, for every rule above.
TEST(LoadSheet, RecordByRecordReadsAsTheSheetDoes) {
  struct Case {
    std::string text;
    Dialect dialect;
  };
  const Dialect comma{44, 34, true};
  const std::vector<Case> cases = {
      {"h\n\"a\"\"b\"\n", comma},
      {"h,i\n\"a\nb\",c\n\"x\"\"y\"tail,\"\"\n", comma},
      {"h,i\n1,2\n\n3,4\n\r\n5,6\r\n", comma},
      {"h\n1\n\n2\n", comma},
      {"\xEF\xBB\xBFid,name\n1,a\n", comma},
      {"1,2,3\n4,5,6\n", Dialect{44, 34, false}},
      {"a;b\n'x;y';2\n", Dialect{59, 39, true}},
      {"", comma},
      {"h,i\n", comma},
      {"a,b\n1,2\n3\n", comma},
      {"a,b\n\xc3\x28,1\n", comma},
      {"a,b\n", Dialect{200, 34, true}},
      {"id,note\n1,\"xy", comma},
  };
  for (const auto& c : cases) {
    Rows rows;
    auto shape = read_sheet_records(c.text, c.dialect, [&](std::span<const std::string_view> fields) {
      rows.emplace_back(fields.begin(), fields.end());
    });
    auto sheet = read_sheet(c.text, c.dialect, false);
    ASSERT_EQ(shape.ok(), sheet.ok()) << c.text;
    if (!sheet) {
      EXPECT_EQ(internal_text(shape.error()), internal_text(sheet.error())) << c.text;
      continue;
    }
    EXPECT_EQ(shape->columns, sheet->columns) << c.text;
    EXPECT_EQ(shape->row_count, sheet->rows.size()) << c.text;
    EXPECT_EQ(rows, sheet->rows) << c.text;
    EXPECT_GE(record_bound(c.text), sheet->rows.size()) << c.text;
  }
}

namespace {

// A text handed out at most `each` bytes a read, as a file is read.
ReadBytes reads_of(std::string text, std::size_t each) {
  auto at = std::make_shared<std::size_t>(0);
  return [text = std::move(text), each, at](char* into, std::size_t room) -> Result<std::size_t, AppError> {
    std::size_t n = std::min({room, each, text.size() - *at});
    std::copy_n(text.data() + *at, n, into);
    *at += n;
    return n;
  };
}

// Every row of a stream, or the first error it answers.
Result<Sheet, AppError> streamed(SheetStream& stream) {
  if (auto ok = stream.start(); !ok) return err(ok.error());
  Sheet out{stream.columns(), {}};
  std::vector<std::string_view> fields;
  for (;;) {
    auto row = stream.next(fields);
    if (!row) return err(row.error());
    if (!*row) return out;
    out.rows.emplace_back(fields.begin(), fields.end());
  }
}

}  // namespace

// A file read a window at a time answers what the whole text answers, with
// records, quotes, CR LF pairs and characters cut at every place by the
// block and the reads.
TEST(LoadSheet, StreamReadsAsTheSheetDoes) {
  const Dialect comma{44, 34, true};
  const std::string long_field(3000, 'x');
  std::vector<std::pair<std::string, Dialect>> cases = {
      {"h\n\"a\"\"b\"\n", comma},
      {"h\n\"ab\"cd\n", comma},
      {"h,i\n\"a\nb\",c\n\"x\"\"y\"tail,\"\"\n", comma},
      {"h\n\"open,\nrest\n", comma},
      {"h,i,j\n1,2,\n", comma},
      {"h,i\r\n1,2\r\n,\r\n\"a,b\",\"c\"\r\n", comma},
      {"h,i\na\rb,c\n a\"b,\"\"\n", comma},
      {"h,i\n1,2\n\n3,4\n\r\n5,6\r\n", comma},
      {"h\n1\n\n2\n\r\n", comma},
      {"\xEF\xBB\xBFid,name\n1,a\n", comma},
      {"\xEF\xBB\xBF", comma},
      {"\xEF\xBB", comma},
      {"1,2,3\n4,5,6\n", Dialect{44, 34, false}},
      {"\n1\n", Dialect{44, 34, false}},
      {"\"q\"\"x\",2\n3,4", Dialect{44, 34, false}},
      {"a;b\n'x;y';2\n", Dialect{59, 39, true}},
      {"", comma},
      {"h,i\n", comma},
      {"h,i\n1,2", comma},
      {"h\n\"" + long_field + "\n" + long_field + "\"\n" + long_field + "\n", comma},
      {"h,é\n日本,😀\n\"é\né\",x\n", comma},
      {"a,b\n1,2\n3\n", comma},
      {"1,2\n3,4\n5\n", Dialect{44, 34, false}},
      {"a,b\n\n1,2\n3\n", comma},
      {"a,b\n  \n", comma},
      {"a,b\n\xc3\x28,1\n", comma},
      {"\xff\xfe"
       "a\0,\0b\0",
       comma},
      {"a,b\n1,2\né,\xe6\x97\n", comma},
      {"id,note\n1,\"xy", comma},
      {"a,b\n1,2\n\n3,\"x\n4,5\n", comma},
      {"\"a,b\n1,2\n", comma},
      {"1,\"x\"\"\n", Dialect{44, 34, false}},
      {"a,b\n1\n2,\"never closed\n", comma},
      // A record of another width first, bytes that are not text after:
      // the whole text is refused as not text.
      {"a,b\n3\n" + long_field + ",1\n\xc3\x28,1\n", comma},
      {"a,b\n", Dialect{200, 34, true}},
  };
  for (const auto& [text, dialect] : cases) {
    auto whole = read_sheet(text, dialect, false);
    for (std::size_t block : {2, 3, 5, 64, 1 << 20}) {
      for (std::size_t each : {std::size_t{1}, std::size_t{7}, ~std::size_t{0}}) {
        SCOPED_TRACE(testing::Message() << "block " << block << ", reads of " << each << ": " << text);
        SheetStream checking(reads_of(text, each), dialect, block);
        auto shape = check_sheet(checking);
        ASSERT_EQ(shape.ok(), whole.ok());
        if (!whole) {
          EXPECT_EQ(internal_text(shape.error()), internal_text(whole.error()));
          continue;
        }
        EXPECT_EQ(shape->columns, whole->columns);
        EXPECT_EQ(shape->row_count, whole->rows.size());
        SheetStream reading(reads_of(text, each), dialect, block);
        auto rows = streamed(reading);
        ASSERT_TRUE(rows) << internal_text(rows.error());
        EXPECT_EQ(*rows, *whole);
      }
    }
  }
}

TEST(LoadSheet, StreamPassesOnTheErrorOfItsRead) {
  // A read that fails part-way: the rows before it, then its error.
  std::string text = "a,b\n1,2\n3,4\n";
  std::size_t at = 0;
  SheetStream stream(
      [&](char* into, std::size_t room) -> Result<std::size_t, AppError> {
        if (at >= 10) return err(AppError::refused("that file is larger than this application loads in one go"));
        std::size_t n = std::min<std::size_t>(room, 10 - at);
        std::copy_n(text.data() + at, n, into);
        at += n;
        return n;
      },
      Dialect{44, 34, true}, 2);
  ASSERT_TRUE(stream.start());
  std::vector<std::string_view> fields;
  auto first = stream.next(fields);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(fields, (std::vector<std::string_view>{"1", "2"}));
  auto second = stream.next(fields);
  ASSERT_FALSE(second);
  EXPECT_EQ(internal_text(second.error()), "refused: that file is larger than this application loads in one go");
  EXPECT_FALSE(stream.misfit());
}
