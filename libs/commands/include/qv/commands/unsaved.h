// The unsaved work each page reported, kept per page: two pages on one
// program report separately, and one of them reporting nothing says nothing
// about the other's work.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <set>

namespace qv::commands {

class UnsavedCounts {
 public:
  // The count the page on `connection` reported last. A report that lands
  // after its socket closed (it was still queued) is no page's any more.
  void set(std::uint64_t connection, std::uint32_t count) {
    std::lock_guard lk(mu_);
    if (connection != 0 && gone_.contains(connection)) return;
    if (count == 0) counts_.erase(connection);
    else counts_[connection] = count;
  }
  // The page is gone; what it held is no longer the program's to ask about.
  void drop(std::uint64_t connection) {
    std::lock_guard lk(mu_);
    counts_.erase(connection);
    if (connection != 0) gone_.insert(connection);
  }
  // Every page's count together, held at the largest u32.
  std::uint32_t total() const {
    std::lock_guard lk(mu_);
    std::uint64_t sum = 0;
    for (const auto& [c, n] : counts_) sum += n;
    return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(sum);
  }

 private:
  mutable std::mutex mu_;
  std::map<std::uint64_t, std::uint32_t> counts_;
  std::set<std::uint64_t> gone_;  // a number per page socket closed in this run
};

}  // namespace qv::commands
