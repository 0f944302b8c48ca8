// The unsaved work each page reported, kept per page: two pages on one
// program report separately, and one of them reporting nothing says nothing
// about the other's work.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>

namespace qv::commands {

class UnsavedCounts {
 public:
  // The count the page on `connection` reported last.
  void set(std::uint64_t connection, std::uint32_t count) {
    std::lock_guard lk(mu_);
    if (count == 0) counts_.erase(connection);
    else counts_[connection] = count;
  }
  // The page is gone; what it held is no longer the program's to ask about.
  void drop(std::uint64_t connection) {
    std::lock_guard lk(mu_);
    counts_.erase(connection);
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
};

}  // namespace qv::commands
