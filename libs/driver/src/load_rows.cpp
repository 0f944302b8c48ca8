#include "qv/driver/load_rows.h"

#include <algorithm>

namespace qv::driver {

LoadRows::LoadRows(const TableLoadRequest& request) : LoadRows(request, static_cast<std::size_t>(request.batch_rows)) {}

LoadRows::LoadRows(const TableLoadRequest& request, std::size_t batch_rows)
    : request_(request), batch_(batch_rows == 0 ? 1 : batch_rows) {}

std::span<const Row> LoadRows::next() {
  const std::vector<Row>* from = &request_.rows;
  if (request_.source) {
    if (at_ >= filled_.size()) {
      filled_.clear();
      at_ = 0;
      if (!ended_) {
        if (auto given = request_.source(filled_, batch_); !given) {
          failure_ = std::move(given.error());
          filled_.clear();
        }
      }
      ended_ = filled_.empty();
    }
    from = &filled_;
  }
  // A source that gave more than asked still goes out in batches of the
  // asked size: the loops prepare their statements for that many rows.
  std::size_t n = std::min(batch_, from->size() - at_);
  std::span<const Row> out(from->data() + at_, n);
  at_ += n;
  return out;
}

}  // namespace qv::driver
