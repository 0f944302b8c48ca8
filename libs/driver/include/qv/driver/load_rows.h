// A load's rows, batch by batch, whether the request holds them all in
// `rows` or hands them out through its `source`: every driver's load loop
// takes its batches from here, so both kinds of request load alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qv/driver/driver.h"

namespace qv::driver {

class LoadRows {
 public:
  // Borrows the request, which must outlive this.
  explicit LoadRows(const TableLoadRequest& request);
  // With batches of `batch_rows` (0 taken as 1) in place of the request's,
  // for a driver whose server caps a statement's size.
  LoadRows(const TableLoadRequest& request, std::size_t batch_rows);

  // Rows per batch.
  std::size_t batch_rows() const { return batch_; }

  // The next batch, at most batch_rows() rows; empty once the rows are
  // done, or once the source failed. Valid until the next call.
  std::span<const Row> next();

  // Why the rows ended early: the source's error. A load that meets one
  // after its last batch rolls back and fails with it, as it does for a
  // batch the server refused.
  const std::optional<AppError>& failure() const { return failure_; }

 private:
  const TableLoadRequest& request_;
  std::size_t batch_;
  std::size_t at_ = 0;       // rows handed out of request_.rows, or of filled_ for a source
  std::vector<Row> filled_;  // what the source gave last
  bool ended_ = false;       // the source gave nothing or failed: it is not asked again
  std::optional<AppError> failure_;
};

}  // namespace qv::driver
