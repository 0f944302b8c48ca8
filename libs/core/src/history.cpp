#include "qv/core/history.h"

namespace qv {

HistoryPage page_of(std::vector<HistoryRow> read_one_more, std::uint32_t limit) {
  HistoryPage p;
  p.more = read_one_more.size() > limit;
  if (p.more) read_one_more.resize(limit);
  p.rows = std::move(read_one_more);
  return p;
}

}  // namespace qv
