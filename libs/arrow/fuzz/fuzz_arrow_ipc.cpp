// Any bytes through the IPC stream reader, and every value of what it reads
// through the display formatter and the cell texts: a failure is fine, a
// crash or a read outside the input is not.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qv/arrow/cells.h"
#include "qv/arrow/display.h"
#include "qv/arrow/ipc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto stream = qv::arrow::read_ipc_stream(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!stream) return 0;
  std::string out;
  for (const auto& batch : stream->batches)
    for (const auto& column : batch.columns()) {
      if (auto cells = qv::arrow::CellFormatter::make(column))
        for (std::int64_t row = 0; row < batch.rows(); ++row) (void)cells->text(row);
      if (!qv::arrow::displayable(column.field())) continue;
      for (std::int64_t row = 0; row < batch.rows(); ++row) {
        out.clear();
        if (!column.is_null(row)) qv::arrow::append_display(column, row, out);
      }
    }
  return 0;
}
