// Our reader of the Arrow IPC stream format: the framing of its messages
// (with the continuation marker or in the older form without it), the
// FlatBuffers metadata of schemas, record batches and dictionary batches
// read by hand, bodies compressed with LZ4 frame or ZSTD, and dictionaries
// with their deltas. The bytes come from the network, so every offset,
// length, count and buffer is checked against the message and its body
// before it is used; each batch is then handed to check_array, so that its
// columns are the same checked ArrayViews the C data interface reader gives
// and share its cell code.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/arrow/array.h"
#include "qv/arrow/schema.h"
#include "qv/core/result.h"

namespace qv::arrow {

// Whether the stream could not be opened at all (no schema first, a message
// that does not parse) or a batch after the schema could not be read.
enum class IpcFault : std::uint8_t { NotAStream, BadBatch };

struct IpcError {
  IpcFault fault = IpcFault::NotAStream;
  std::string description;
};

struct BatchMemory;

// One record batch: a view of each column, reading memory the batch owns.
class IpcBatch {
 public:
  std::int64_t rows() const noexcept { return rows_; }
  const std::vector<ArrayView>& columns() const noexcept { return columns_; }

 private:
  friend class IpcStreamReader;
  std::int64_t rows_ = 0;
  std::vector<ArrayView> columns_;
  std::shared_ptr<BatchMemory> memory_;
};

// A whole stream read at once: its schema (a struct whose children are the
// columns) and its batches in stream order.
struct IpcStream {
  std::shared_ptr<const Field> schema;
  std::vector<IpcBatch> batches;
};

// Reads every message of `bytes`. A stream ends at its end-of-stream marker
// or at the end of the bytes.
Result<IpcStream, IpcError> read_ipc_stream(std::string_view bytes);

class IpcStreamReader;

// A stream read one message at a time, as a transport that carries each
// message by itself (Flight's DoGet) hands them over: the schema first,
// then dictionaries and record batches. Each message is in the
// encapsulated form (marker, length, metadata, body).
class IpcMessageReader {
 public:
  IpcMessageReader();
  ~IpcMessageReader();
  IpcMessageReader(IpcMessageReader&&) noexcept;
  IpcMessageReader& operator=(IpcMessageReader&&) noexcept;

  // A record batch, or none for a schema, a dictionary or the end marker.
  Result<std::optional<IpcBatch>, IpcError> read(std::string_view message);
  // None until the schema has been read.
  std::shared_ptr<const Field> schema() const;

 private:
  std::unique_ptr<IpcStreamReader> impl_;
};

// The largest size a compressed buffer may declare for itself.
inline constexpr std::int64_t kMaxDecompressedBuffer = std::int64_t(1) << 31;

}  // namespace qv::arrow
