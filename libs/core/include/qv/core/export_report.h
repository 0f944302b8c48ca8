// Progress and reports of exports and dumps: counts and a flag, and never a
// name, a path or a row.
#pragma once

#include <cstdint>
#include <optional>

#include "qv/core/describe.h"

namespace qv {

struct ExportProgress {
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> estimated_rows;  // the first message only
  friend bool operator==(const ExportProgress&, const ExportProgress&) = default;
};

struct ExportReport {
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  bool cancelled = false;
  friend bool operator==(const ExportReport&, const ExportReport&) = default;
};

struct DumpProgress {
  std::uint64_t tables = 0;
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  std::uint64_t total_tables = 0;
  friend bool operator==(const DumpProgress&, const DumpProgress&) = default;
};

struct DumpReport {
  std::uint64_t tables = 0;
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  bool cancelled = false;
  friend bool operator==(const DumpReport&, const DumpReport&) = default;
};

// The progress messages of one export: the planner's estimate goes on the
// first message alone, every later one carries null.
class ExportProgressSeries {
 public:
  explicit ExportProgressSeries(std::optional<std::uint64_t> estimate) : estimate_(estimate) {}
  ExportProgress next(std::uint64_t rows, std::uint64_t bytes) {
    ExportProgress p{rows, bytes, first_ ? estimate_ : std::nullopt};
    first_ = false;
    return p;
  }

 private:
  std::optional<std::uint64_t> estimate_;
  bool first_ = true;
};

}  // namespace qv

QV_RECORD(qv::ExportProgress, "quorvantel_core::export", "What the interface shows while it runs.",
          QV_F(rows, "Rows written to the file so far.", qv::desc::AsText),
          QV_F(bytes, "Bytes written to the file so far.", qv::desc::AsText),
          QV_F(estimated_rows, "The planner's estimate of the rows the export will write, on the first message "
                               "only; null on every later one and where no estimate could be had.",
               qv::desc::AsText));
QV_RECORD(qv::ExportReport, "quorvantel_core::export", "",
          QV_F(rows, "Rows the export wrote.", qv::desc::AsText),
          QV_F(bytes, "Bytes the export wrote.", qv::desc::AsText),
          QV_F(cancelled, "Whether the person stopped the export; the partial file was removed."));
QV_RECORD(qv::DumpProgress, "quorvantel_core::dump",
          "What the interface shows while a dump runs. No table name crosses.",
          QV_F(tables, "Relations finished, not counting the one being written.", qv::desc::AsText),
          QV_F(rows, "Rows written so far.", qv::desc::AsText),
          QV_F(bytes, "Bytes written to the file so far.", qv::desc::AsText),
          QV_F(total_tables, "How many relations the dump's plan holds; the same on every message.",
               qv::desc::AsText));
QV_RECORD(qv::DumpReport, "quorvantel_core::dump", "",
          QV_F(tables, "Relations the dump wrote.", qv::desc::AsText),
          QV_F(rows, "Rows the dump wrote.", qv::desc::AsText),
          QV_F(bytes, "Bytes the dump wrote.", qv::desc::AsText),
          QV_F(cancelled, "Whether the person stopped the dump; the partial file was removed."));
