// The option checks run in a fixed order and the first failure is the one
// the person sees; the checked settings shape the writer make_writer builds.
#include <gtest/gtest.h>

#include "qv/transfer/writer.h"

using namespace qv;
using namespace qv::transfer;

namespace {

ExportOptions csv_options() {
  ExportOptions o;
  o.format = ExportFormat::Csv;
  o.delimiter = ",";
  o.line_ending = LineEnding::Lf;
  o.header = true;
  o.batch_rows = 100;
  return o;
}

std::string refusal_of(const ExportOptions& o) {
  auto r = validate_export_options(o);
  if (r.ok()) return "";
  auto* refused = std::get_if<AppError::Refused>(&r.error().value);
  return refused ? refused->message : "not a refusal";
}

}  // namespace

TEST(ExportOptionsTest, RefusalsInOrder) {
  const std::string one_byte = "a delimiter has to be exactly one byte";
  const std::string no_break = "a quote or a line ending cannot be a delimiter";
  const std::string no_rows = "a batch of no rows writes nothing";
  const std::string bom_csv = "a byte order mark belongs at the front of a CSV and nowhere else";
  struct Case {
    std::string delimiter;
    std::uint32_t batch;
    ExportFormat format;
    bool bom;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"", 1, ExportFormat::Csv, false, one_byte},
      {";;", 1, ExportFormat::Csv, false, one_byte},
      {"\xC2\xA7", 1, ExportFormat::Csv, false, one_byte},  // one character, two bytes
      {"", 0, ExportFormat::Json, true, one_byte},          // the first check wins
      {"\"", 1, ExportFormat::Csv, false, no_break},
      {"\r", 1, ExportFormat::Csv, false, no_break},
      {"\n", 0, ExportFormat::Csv, false, no_break},
      {"\t", 1, ExportFormat::Csv, false, ""},
      {",", 0, ExportFormat::Csv, false, no_rows},
      {",", 0, ExportFormat::Json, true, no_rows},
      {",", 1, ExportFormat::Json, true, bom_csv},
      {",", 1, ExportFormat::Xlsx, true, bom_csv},
      {",", 1, ExportFormat::Csv, true, ""},
  };
  for (const auto& c : cases) {
    auto o = csv_options();
    o.delimiter = c.delimiter;
    o.batch_rows = c.batch;
    o.format = c.format;
    o.bom = c.bom;
    EXPECT_EQ(refusal_of(o), c.refusal) << "delimiter " << c.delimiter << " batch " << c.batch;
  }
}

TEST(ExportOptionsTest, SettingsCarryTheCheckedValues) {
  auto o = csv_options();
  o.delimiter = ";";
  o.line_ending = LineEnding::Crlf;
  o.escape_formulas = true;
  o.batch_rows = 7;
  auto s = validate_export_options(o);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->line_ending, "\r\n");
  EXPECT_EQ(s->delimiter, ';');
  EXPECT_EQ(s->rows_per_statement, 7u);
  EXPECT_TRUE(s->header);
  EXPECT_TRUE(s->escape_formulas);
  EXPECT_FALSE(s->bom);
}

TEST(ExportOptionsTest, AnInsertScriptNeedsATable) {
  auto s = validate_export_options(csv_options());
  ASSERT_TRUE(s);
  auto none = make_writer(ExportFormat::InsertScript, *s, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), AppError::refused("an INSERT script needs a table, and this result names none"));
  driver::InsertTarget t{"t", {"a"}, {}, driver::LiteralKind::PlainText};
  auto w = make_writer(ExportFormat::InsertScript, *s, t);
  ASSERT_TRUE(w);
  StringSink out;
  ASSERT_TRUE((*w)->write_header({}, out));
  ASSERT_TRUE((*w)->write_row({std::string("x")}, out));
  ASSERT_TRUE((*w)->finish(out));
  EXPECT_EQ(out.text, "insert into t (a) values\n  ('x');\n");
}
