// Where a writer's bytes go. A writer is handed the sink at every call and
// never keeps, flushes or closes it; the byte count that progress and the
// final report show is the sink's, counted where bytes reach the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qv/core/result.h"

namespace qv::transfer {

// Why a write failed: the file's own failure, a value the writer would not
// write (a limit of a format included), or a packaging failure of a format.
enum class OutputErrorKind : std::uint8_t { Io, InvalidData, Other };

struct OutputError {
  OutputErrorKind kind = OutputErrorKind::Io;
  std::string message;
  friend bool operator==(const OutputError&, const OutputError&) = default;
};

using Written = qv::Result<void, OutputError>;

inline Written invalid_data(std::string message) {
  return qv::err(OutputError{OutputErrorKind::InvalidData, std::move(message)});
}

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Written write(std::string_view bytes) = 0;
};

// Keeps everything in memory.
class StringSink final : public ByteSink {
 public:
  Written write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  std::string text;
};

// An 8192-byte buffer in front of another sink. A write that does not fit in
// the room left flushes the buffer first; a write at least as large as the
// buffer then goes straight through. `bytes()` counts only what has been
// handed on, so bytes still in the buffer are not yet counted.
class BufferedSink final : public ByteSink {
 public:
  static constexpr std::size_t kCapacity = 8192;
  explicit BufferedSink(ByteSink& file) : file_(file) { buffer_.reserve(kCapacity); }
  Written write(std::string_view bytes) override;
  Written flush();
  std::uint64_t bytes() const { return bytes_; }
  std::size_t pending() const { return buffer_.size(); }

 private:
  ByteSink& file_;
  std::string buffer_;
  std::uint64_t bytes_ = 0;
};

}  // namespace qv::transfer
