// The spreadsheet writer: its limits and refusals, and a workbook that a
// spreadsheet reader (openpyxl) reads back as the same texts.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "qv/transfer/xlsx.h"

using namespace qv;
using namespace qv::transfer;

namespace {

std::vector<ColumnMeta> sheet_columns(std::vector<std::string> names) {
  std::vector<ColumnMeta> out;
  for (auto& n : names) out.push_back(ColumnMeta{n, "text", 25, ValueClass::Text, std::nullopt});
  return out;
}

std::unique_ptr<XlsxWriter> new_sheet(bool header) {
  auto w = XlsxWriter::create(header);
  EXPECT_TRUE(w) << (w ? "" : display_app_error(w.error()));
  return w ? std::move(*w) : nullptr;
}

// What a program of Debian's Python prints for the workbook (its path is
// the program's one argument).
std::string run_python_on(const std::string& bytes, const std::string& program) {
  auto dir = std::filesystem::temp_directory_path() / ("qv-xlsx-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto book = dir / "book.xlsx";
  {
    std::ofstream f(book, std::ios::binary);
    f << bytes;
  }
  std::string cmd = "/usr/bin/python3 -c \"" + program + "\" " + book.string() + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  std::filesystem::remove_all(dir);
  return out;
}

// What openpyxl reads from the workbook: one line per row, cells as Python
// reprs joined by a tab.
std::string read_back(const std::string& bytes) {
  return run_python_on(bytes,
                       "import openpyxl,sys\n"
                       "wb = openpyxl.load_workbook(sys.argv[1])\n"
                       "for r in wb.active.iter_rows(values_only=True): print('\\t'.join(repr(v) for v in r))");
}

}  // namespace

TEST(XlsxTest, EscapesALiteralCharacterEscape) {
  EXPECT_EQ(escape_xlsx_text("_x0041_"), "_x005F_x0041_");
  EXPECT_EQ(escape_xlsx_text("a_x00e9_b_x12_"), "a_x005F_x00e9_b_x12_");
  EXPECT_EQ(escape_xlsx_text("plain_text"), "plain_text");
  EXPECT_EQ(escape_xlsx_text("a\xEF\xBF\xBE"
                             "b\xEF\xBF\xBF"
                             "c\xEF\xBF\xBD"),
            "a_xFFFE_b_xFFFF_c\xEF\xBF\xBD");
}

TEST(XlsxTest, ALiteralEscapeIsStoredEscaped) {
  auto w = new_sheet(false);
  ASSERT_TRUE(w);
  StringSink out;
  ASSERT_TRUE(w->write_row({std::string("_x0041_"), std::string("\xEF\xBF\xBE")}, out));
  ASSERT_TRUE(w->finish(out));
  auto sheet = run_python_on(out.text,
                             "import zipfile,sys\n"
                             "print(zipfile.ZipFile(sys.argv[1]).read('xl/worksheets/sheet1.xml').decode())");
  EXPECT_NE(sheet.find(">_x005F_x0041_</t>"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find(">_xFFFE_</t>"), std::string::npos) << sheet;
  // The sheet is well-formed: a reader opens it (openpyxl shows the
  // escapes as written, where a spreadsheet shows what they stand for).
  EXPECT_EQ(read_back(out.text), "'_x005F_x0041_'\t'_xFFFE_'\n");
}

TEST(XlsxTest, ValuesReadBackAsText) {
  auto w = new_sheet(true);
  ASSERT_TRUE(w);
  StringSink out;
  ASSERT_TRUE(w->write_header(sheet_columns({"id", "note"}), out));
  ASSERT_TRUE(w->write_row({std::string("1"), std::string("a,\"b\"\nc")}, out));
  ASSERT_TRUE(w->write_row({std::nullopt, std::string("x")}, out));
  ASSERT_TRUE(w->write_row({std::string(""), std::string("2024-01-02")}, out));
  EXPECT_TRUE(out.text.empty());  // nothing reaches the sink before finish
  ASSERT_TRUE(w->finish(out));
  EXPECT_EQ(out.text.substr(0, 2), "PK");
  EXPECT_EQ(read_back(out.text),
            "'id'\t'note'\n"
            "'1'\t'a,\"b\"\\nc'\n"
            "None\t'x'\n"
            "None\t'2024-01-02'\n");
}

TEST(XlsxTest, CellAndColumnLimits) {
  struct Case {
    bool header;
    Row row;
    std::size_t data_rows_before;
    std::string refusal;
  };
  const std::string too_long(32768, 'a');
  const std::string two_byte_chars = [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "\xC3\xA9";
    return s;
  }();
  Row far_text(16385);
  far_text[16384] = std::string("x");
  Row far_blank(16390);
  far_blank[0] = std::string("ok");
  Row beyond(65537);
  const std::vector<Case> cases = {
      {false,
       {std::string("a"), too_long},
       2,
       "an XLSX cell holds 32,767 characters and the value in row 3, column 2 has more -- CSV keeps it whole"},
      {true,
       {std::string("a"), too_long},
       2,
       "an XLSX cell holds 32,767 characters and the value in row 3, column 2 has more -- CSV keeps it whole"},
      {false,
       {std::string("a"), std::string("x\0y", 3)},
       2,
       "the value in row 3, column 2 holds a zero byte, which an XLSX cell cannot carry -- CSV keeps it whole"},
      {true,
       {std::string("\0", 1)},
       0,
       "the value in row 1, column 1 holds a zero byte, which an XLSX cell cannot carry -- CSV keeps it whole"},
      {false, {std::string(32767, 'a')}, 0, ""},
      {false, {two_byte_chars}, 0, ""},
      {false, far_text, 0, "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384)."},
      {false, far_blank, 0, ""},
      {false, beyond, 0, "a sheet has no column that far out"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto w = new_sheet(c.header);
    ASSERT_TRUE(w);
    StringSink out;
    ASSERT_TRUE(w->write_header(sheet_columns({"a", "b"}), out));
    for (std::size_t r = 0; r < c.data_rows_before; ++r) ASSERT_TRUE(w->write_row({std::string("v")}, out));
    auto written = w->write_row(c.row, out);
    if (c.refusal.empty()) {
      EXPECT_TRUE(written) << i << ": " << written.error().message;
    } else {
      ASSERT_FALSE(written) << i;
      EXPECT_EQ(written.error(), (OutputError{OutputErrorKind::InvalidData, c.refusal})) << i;
    }
  }
  auto named = new_sheet(true);
  ASSERT_TRUE(named);
  StringSink out;
  auto header = named->write_header(sheet_columns({std::string(40000, 'n')}), out);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().message,
            "an XLSX cell holds 32,767 characters and the name of column 1 has more -- CSV keeps it whole");
  auto nul_name = new_sheet(true);
  ASSERT_TRUE(nul_name);
  auto nul_header = nul_name->write_header(sheet_columns({"a", std::string("b\0", 2)}), out);
  ASSERT_FALSE(nul_header);
  EXPECT_EQ(nul_header.error().message,
            "the name of column 2 holds a zero byte, which an XLSX cell cannot carry -- CSV keeps it whole");
}

TEST(XlsxTest, ADroppedWriterLeavesNoTemporaryFiles) {
  std::string dropped_folder;
  {
    auto w = new_sheet(false);
    ASSERT_TRUE(w);
    StringSink out;
    ASSERT_TRUE(w->write_row({std::string("x")}, out));
    dropped_folder = w->temporary_folder();
    EXPECT_TRUE(std::filesystem::is_directory(dropped_folder));
  }
  EXPECT_FALSE(std::filesystem::exists(dropped_folder));
  auto finished = new_sheet(false);
  ASSERT_TRUE(finished);
  std::string finished_folder = finished->temporary_folder();
  StringSink out;
  ASSERT_TRUE(finished->finish(out));  // an empty sheet is still a workbook
  EXPECT_EQ(read_back(out.text), "");
  finished.reset();
  EXPECT_FALSE(std::filesystem::exists(finished_folder));
}

TEST(XlsxTest, ALargeWorkbookReachesTheSinkInPiecesOf64KiB) {
  class PieceSink final : public ByteSink {
   public:
    Written write(std::string_view bytes) override {
      pieces.push_back(bytes.size());
      text.append(bytes);
      return {};
    }
    std::vector<std::size_t> pieces;
    std::string text;
  };
  auto w = new_sheet(false);
  ASSERT_TRUE(w);
  PieceSink out;
  // Values that do not compress, so the package is several pieces long.
  std::uint32_t state = 12345;
  for (int r = 0; r < 40; ++r) {
    std::string value;
    for (int i = 0; i < 8000; ++i) {
      state = state * 1103515245u + 12345u;
      value += "0123456789abcdefghijklmnopqrstuv"[(state >> 16) & 31];
    }
    ASSERT_TRUE(w->write_row({value}, out));
  }
  ASSERT_TRUE(w->finish(out));
  ASSERT_GT(out.pieces.size(), 2u);
  std::size_t total = 0;
  for (auto n : out.pieces) {
    EXPECT_LE(n, 65536u);
    total += n;
  }
  EXPECT_EQ(total, out.text.size());
  EXPECT_EQ(out.text.substr(0, 2), "PK");
  EXPECT_EQ(read_back(out.text).size(), 40u * 8003u);
}

// The rows wait in a temporary folder until the workbook is packed; when
// that disk fills on the way (a 64 KiB tmpfs as TMPDIR, in a child's own
// mount namespace) the writer fails with the system's reason, never hands on
// a workbook with rows missing. Rows that compress well, so that the package
// alone would fit. The child answers by its exit code.
TEST(XlsxTest, AFullTemporaryDiskFailsTheWorkbook) {
  auto dir = std::filesystem::temp_directory_path() / ("qv-xlsx-full-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
      ::_exit(20);
    ::setenv("TMPDIR", dir.c_str(), 1);
    auto w = XlsxWriter::create(false);
    if (!w) ::_exit(11);
    StringSink out;
    for (int r = 0; r < 400; ++r)
      if (!(*w)->write_row({std::string(800, static_cast<char>('a' + r % 26))}, out)) ::_exit(0);
    auto done = (*w)->finish(out);
    if (done) ::_exit(12);
    if (done.error().message.find("ZIP_ERRNO") == std::string::npos) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 20) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
