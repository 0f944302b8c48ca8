// The text of a dump file: the plan's preamble, then per relation its create
// statement and its rows as INSERT statements, each relation closed by one
// empty line. Everything goes through one 8192-byte buffer in front of the
// file, and the counts are the ones a dump's progress and report show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/query.h"
#include "qv/core/result.h"
#include "qv/driver/records.h"
#include "qv/transfer/insert.h"
#include "qv/transfer/sink.h"
#include "qv/transfer/writer.h"

namespace qv::transfer {

inline constexpr std::string_view kRowBeforeRelation =
    "a dump was handed a row before it was told which relation it belongs to";

// How a relation's values become literals: one kind for all of them, or
// none, meaning every row carries its own kinds in a last marker value.
using DumpLiterals = std::optional<LiteralKind>;

// The literals a driver's row form names; a form that is neither a kind nor
// the marker is refused rather than guessed.
qv::Result<DumpLiterals, OutputError> dump_literals(std::uint8_t row_form);

struct DumpCounts {
  std::uint64_t relations = 0;
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const DumpCounts&, const DumpCounts&) = default;
};

class DumpSink {
 public:
  // The file is borrowed: the sink writes to it and never closes it.
  DumpSink(ByteSink& file, const WriterSettings& settings);
  DumpSink(const DumpSink&) = delete;
  DumpSink& operator=(const DumpSink&) = delete;
  // An unfinished sink still hands its buffer to the file (a failure is
  // ignored), but leaves the open relation unclosed.
  ~DumpSink();

  // Only before the first relation; an empty preamble writes nothing.
  Written write_preamble(const std::vector<std::string>& statements);
  // Closes the relation before, writes this one's create statement and
  // opens its INSERT statements.
  Written begin_relation(const driver::DumpRelation& relation);
  // One row of the relation's row query, its marker last when it has one.
  Written write_dump_row(const Row& cells);
  Written close_relation();
  // Closes the open relation and writes out the buffer; `bytes` is then the
  // size of what the file received.
  qv::Result<DumpCounts, OutputError> finish();

  std::uint64_t relations_begun() const { return relations_; }
  std::uint64_t rows() const { return rows_; }
  // Hands what the buffer holds to the file.
  Written flush() { return out_.flush(); }
  // Bytes that reached the file; those still in the buffer are not counted.
  std::uint64_t bytes() const { return out_.bytes(); }

 private:
  BufferedSink out_;
  std::string line_ending_;
  std::uint32_t rows_per_statement_;
  std::optional<InsertWriter> open_;
  DumpLiterals literals_;
  std::vector<LiteralKind> kinds_;
  std::vector<std::string> after_rows_;  // the open relation's, written when it closes
  std::uint64_t rows_ = 0;
  std::uint64_t relations_ = 0;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace qv::transfer
