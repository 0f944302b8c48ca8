#include "qv/transfer/xlsx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "messages.h"
#include "qv/core/text_util.h"

namespace qv::transfer {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

OutputError other(std::string message) { return OutputError{OutputErrorKind::Other, std::move(message)}; }
// A value or a place beyond what a sheet holds: the data is refused, the
// program has not failed.
OutputError over_limit(std::string message) { return OutputError{OutputErrorKind::InvalidData, std::move(message)}; }

}  // namespace

std::string escape_xlsx_text(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    // U+FFFE and U+FFFF are no characters XML may hold, and a sheet holding
    // one is a file no reader opens: they go in the sheet's own escape.
    if (t[i] == '\xEF' && i + 2 < t.size() && t[i + 1] == '\xBF' && (t[i + 2] == '\xBE' || t[i + 2] == '\xBF')) {
      out += t[i + 2] == '\xBE' ? "_xFFFE_" : "_xFFFF_";
      i += 2;
      continue;
    }
    out += t[i];
    if (t[i] == '_' && i + 6 < t.size() && t[i + 1] == 'x' && is_hex(t[i + 2]) && is_hex(t[i + 3]) &&
        is_hex(t[i + 4]) && is_hex(t[i + 5]) && t[i + 6] == '_')
      out += "x005F_";
  }
  return out;
}

// The library's workbook with the private folder that holds the package
// and the rows' temporary files; everything is removed when it goes.
struct XlsxWriter::Book {
  std::string folder;
  std::string package;
  lxw_workbook* workbook = nullptr;
  lxw_worksheet* sheet = nullptr;
  ~Book() {
    if (workbook) lxw_workbook_free(workbook);
    if (!package.empty()) ::unlink(package.c_str());
    if (!folder.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  }
};

qv::Result<std::unique_ptr<XlsxWriter>, AppError> XlsxWriter::create(bool header) {
  auto fail = [](int e) {
    return qv::err(AppError::internal(std::string(msg::sheet_temporary_file) + std::strerror(e)));
  };
  auto book = std::make_unique<Book>();
  std::string base = std::filesystem::temp_directory_path().string() + "/quorvantel-xlsx-XXXXXX";
  if (!::mkdtemp(base.data())) return fail(errno);
  book->folder = base;
  std::string file = base + "/book-XXXXXX";
  int fd = ::mkstemp(file.data());
  if (fd < 0) return fail(errno);
  ::close(fd);
  book->package = file;
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = book->folder.data();
  options.use_zip64 = LXW_TRUE;
  errno = 0;
  book->workbook = workbook_new_opt(book->package.c_str(), &options);
  if (!book->workbook) return fail(errno ? errno : ENOMEM);
  book->sheet = workbook_add_worksheet(book->workbook, nullptr);
  if (!book->sheet) return fail(errno ? errno : EIO);
  return std::unique_ptr<XlsxWriter>(new XlsxWriter(std::move(book), header));
}

XlsxWriter::XlsxWriter(std::unique_ptr<Book> book, bool header) : book_(std::move(book)), header_(header) {}
XlsxWriter::~XlsxWriter() = default;
const std::string& XlsxWriter::temporary_folder() const { return book_->folder; }

Written XlsxWriter::write_cells(const std::vector<std::string_view>& texts) {
  if (next_row_ >= kXlsxRows) return qv::err(over_limit(std::string(msg::sheet_rows)));
  for (std::size_t j = 0; j < texts.size(); ++j) {
    if (j > kXlsxFarthestColumn) return qv::err(over_limit(std::string(msg::sheet_columns)));
    std::string_view text = texts[j];
    auto place = [&] {
      return next_row_ == 0 && header_ ? msg::column_name_place(j + 1)
                                       : msg::value_place(next_row_ + 1 - (header_ ? 1 : 0), j + 1);
    };
    if (text.size() > kXlsxCellChars && text::scalar_count(text) > kXlsxCellChars)
      return qv::err(over_limit(msg::cell_too_long(place())));
    // The library takes a C string, so a zero byte would silently end the
    // cell there; the sheet's XML cannot hold one either.
    if (text.find('\0') != std::string_view::npos) return qv::err(over_limit(msg::cell_zero_byte(place())));
    if (text.empty()) continue;
    std::string escaped = escape_xlsx_text(text);
    lxw_error e = worksheet_write_string(book_->sheet, next_row_, static_cast<lxw_col_t>(j), escaped.c_str(), nullptr);
    if (e == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE) return qv::err(over_limit(std::string(msg::sheet_out_of_range)));
    if (e != LXW_NO_ERROR) return qv::err(other(lxw_strerror(e)));
  }
  ++next_row_;
  return {};
}

Written XlsxWriter::write_header(const std::vector<ColumnMeta>& columns, ByteSink&) {
  if (!header_) return {};
  std::vector<std::string_view> names;
  names.reserve(columns.size());
  for (const auto& c : columns) names.push_back(c.name);
  return write_cells(names);
}

Written XlsxWriter::write_row(const Row& row, ByteSink&) {
  std::vector<std::string_view> texts;
  texts.reserve(row.size());
  for (const auto& c : row) texts.push_back(c ? std::string_view(*c) : std::string_view());
  return write_cells(texts);
}

Written XlsxWriter::finish(ByteSink& out) {
  lxw_error e = workbook_close(book_->workbook);
  book_->workbook = nullptr;  // closing frees it, saved or not
  if (e != LXW_NO_ERROR) return qv::err(other(lxw_strerror(e)));
  int fd = ::open(book_->package.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return qv::err(other(std::strerror(errno)));
  // The package goes to the sink a piece at a time: a workbook can be far
  // larger than is worth holding in memory at once.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return qv::err(other(std::strerror(err)));
    }
    if (n == 0) break;
    if (auto w = out.write(std::string_view(buf, static_cast<std::size_t>(n))); !w) {
      ::close(fd);
      return w;
    }
  }
  ::close(fd);
  ::unlink(book_->package.c_str());
  book_->package.clear();
  return {};
}

}  // namespace qv::transfer
