// One worksheet of an XLSX workbook. Rows go into the worksheet's own
// temporary file as they are written (flat memory); the package is put
// together once, at finish, and reaches the sink in pieces of 64 KiB.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qv/transfer/writer.h"

namespace qv::transfer {

inline constexpr std::uint32_t kXlsxRows = 1048576;
inline constexpr std::size_t kXlsxCellChars = 32767;
inline constexpr std::size_t kXlsxFarthestColumn = 65535;

// A literal _xHHHH_ in a text, which a spreadsheet reads as an escaped
// character, with its underscore escaped so the text reads back unchanged.
std::string escape_xlsx_text(std::string_view text);

class XlsxWriter final : public ExportWriter {
 public:
  // Makes the workbook, its worksheet and their temporary files in a private
  // folder; Internal when they cannot be made.
  static qv::Result<std::unique_ptr<XlsxWriter>, AppError> create(bool header);
  ~XlsxWriter() override;
  XlsxWriter(const XlsxWriter&) = delete;
  XlsxWriter& operator=(const XlsxWriter&) = delete;

  Written write_header(const std::vector<ColumnMeta>& columns, ByteSink& out) override;
  Written write_row(const Row& row, ByteSink& out) override;
  Written finish(ByteSink& out) override;
  // The private folder of the package and the rows' temporary files.
  const std::string& temporary_folder() const;

 private:
  struct Book;
  XlsxWriter(std::unique_ptr<Book> book, bool header);
  Written write_cells(const std::vector<std::string_view>& texts);

  std::unique_ptr<Book> book_;
  std::uint32_t next_row_ = 0;
  bool header_;
};

}  // namespace qv::transfer
