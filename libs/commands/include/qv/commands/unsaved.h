// The unsaved work each page reported, kept per page: two pages on one
// program report separately, and one of them reporting nothing says nothing
// about the other's work.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "qv/runtime/cancel.h"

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
    settle_locked(connection);
  }
  // Every page's count together, held at the largest u32.
  std::uint32_t total() const {
    std::lock_guard lk(mu_);
    std::uint64_t sum = 0;
    for (const auto& [c, n] : counts_) sum += n;
    return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(sum);
  }

  // What the pages other than the one on `connection` hold: the exit
  // question on that page names work it cannot see itself.
  std::uint32_t elsewhere(std::uint64_t connection) const {
    std::lock_guard lk(mu_);
    std::uint64_t sum = 0;
    for (const auto& [c, n] : counts_)
      if (c != connection) sum += n;
    return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(sum);
  }

  // An exit nobody can refuse is under way: the answer fires once every page
  // holding work has handed its last copy over (`flushed`) or gone. With
  // nothing held it has fired already.
  rt::CancelSignal begin_flush() {
    std::lock_guard lk(mu_);
    flush_ = rt::CancelSignal();
    flushing_.clear();
    for (const auto& [c, n] : counts_) flushing_.insert(c);
    if (flushing_.empty()) flush_.cancel();
    return flush_;
  }
  void flushed(std::uint64_t connection) {
    std::lock_guard lk(mu_);
    settle_locked(connection);
  }

 private:
  void settle_locked(std::uint64_t connection) {
    if (flushing_.erase(connection) != 0 && flushing_.empty()) flush_.cancel();
  }

  mutable std::mutex mu_;
  std::map<std::uint64_t, std::uint32_t> counts_;
  std::set<std::uint64_t> gone_;  // a number per page socket closed in this run
  rt::CancelSignal flush_ = rt::CancelSignal::none();
  std::set<std::uint64_t> flushing_;  // the pages whose last copy the flush still waits for
};

}  // namespace qv::commands
