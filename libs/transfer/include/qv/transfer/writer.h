// The interface of one export format's writer, the person's export options
// after checking, and the choice of the writer for a format.
//
// A writer lives for one export: write_header at most once before any row,
// write_row per row, finish once, then it is dropped. After any error the
// caller abandons the export and drops the writer without finish.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/query.h"
#include "qv/core/result.h"
#include "qv/core/settings.h"
#include "qv/driver/records.h"
#include "qv/transfer/sink.h"

namespace qv::transfer {

class ExportWriter {
 public:
  virtual ~ExportWriter() = default;
  // Called whatever the header option says (a writer that honours it writes
  // nothing when it is off); the columns may be empty.
  virtual Written write_header(const std::vector<ColumnMeta>& columns, ByteSink& out) = 0;
  virtual Written write_row(const Row& row, ByteSink& out) = 0;
  virtual Written finish(ByteSink& out) = 0;
};

// The options after checking.
struct WriterSettings {
  std::string line_ending = "\n";
  std::uint32_t rows_per_statement = 1;
  char delimiter = ',';
  bool bom = false;
  bool header = false;
  bool escape_formulas = false;
  // Whether the session's kind writes a BIT value as its bits ("101"), as
  // its copy forms say, rather than as the bytes that hold them: a CSV file
  // marks bare hexadecimal digits of a binary column as bytes, and bits not.
  bool bit_strings = false;
  // Whether the session's kind writes a binary value with its subtype
  // ("Binary(0x4, AQID)"), a text no "\x" can be put in front of: a CSV file
  // keeps such a value as the grid shows it.
  bool subtyped_binary = false;
};

inline constexpr std::string_view kNoTableForScript = "an INSERT script needs a table, and this result names none";

// Checks the options in a fixed order, the first failure winning.
qv::Result<WriterSettings, AppError> validate_export_options(const ExportOptions& options);

// The writer of a format. An INSERT script needs the target the session's
// driver named for the result.
qv::Result<std::unique_ptr<ExportWriter>, AppError> make_writer(ExportFormat format, const WriterSettings& settings,
                                                                std::optional<driver::InsertTarget> target);

}  // namespace qv::transfer
