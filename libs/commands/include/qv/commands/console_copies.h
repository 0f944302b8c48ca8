// The consoles' recovery copies as the running program hands them out: each
// copy belongs to the page that wrote or took it while that page's socket is
// open, so a second page, or a page reloaded while the first still runs, is
// never handed a console another page is still editing. A copy a page of
// this run wrote or took comes back said to be left by a window that closed:
// the program ran on, and saying it ended would be untrue. A call that lands
// after its page's socket closed (the last copy a closing tab sends, still
// queued) claims nothing: its copy stays free for the next page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "qv/commands/messages.h"
#include "qv/commands/records.h"
#include "qv/store/recovery.h"

namespace qv::commands {

class ConsoleCopies {
 public:
  explicit ConsoleCopies(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }

  // Blocking (the disk). `text` none removes the page's copy.
  Result<void, std::string> keep(std::uint64_t connection, const ConsoleCopy& copy, bool remove) {
    std::lock_guard lk(mu_);
    // The person chose to leave without their work: a copy a page sends on
    // its way out (a write that was waiting, the page hidden) is not kept.
    if (discarded_) return {};
    auto owner = owners_.find(copy.page);
    if (owner != owners_.end() && owner->second != connection) return err(std::string(kConsoleHeldElsewhere));
    auto r = remove ? store::remove_console_copy(folder_, copy.page) : store::write_console_copy(folder_, copy);
    if (!r) return r;
    if (!gone_.contains(connection)) owners_[copy.page] = connection;
    if (remove) this_run_.erase(copy.page);
    else this_run_.insert(copy.page);
    return r;
  }

  // Blocking. A copy no open page holds, of the project when there is one,
  // else of any; it is the caller's from now on.
  std::optional<TakenConsoleCopy> take(std::uint64_t connection, const ProjectId& project) {
    std::lock_guard lk(mu_);
    // Nobody would read the answer, and the copy would stay held by no page.
    if (gone_.contains(connection)) return std::nullopt;
    std::optional<ConsoleCopy> found;
    for (auto& copy : store::read_console_copies(folder_)) {
      auto owner = owners_.find(copy.page);
      if (owner != owners_.end() && owner->second != connection) continue;
      const bool same = copy.project_id == project;
      if (!found || (same && found->project_id != project)) found = std::move(copy);
      if (same) break;
    }
    if (!found) return std::nullopt;
    owners_[found->page] = connection;
    const bool ran_on = !this_run_.insert(found->page).second;
    return TakenConsoleCopy{std::move(*found), ran_on ? ConsoleCopyLeft::WindowClosed : ConsoleCopyLeft::ProgramEnded};
  }

  // Blocking. The person chose to leave without the unsaved work.
  Result<void, std::string> discard_all() {
    std::lock_guard lk(mu_);
    discarded_ = true;
    this_run_.clear();
    return store::remove_every_console_copy(folder_);
  }

  // The page is gone; its copy stays on disk for the next page to take.
  void release(std::uint64_t connection) {
    std::lock_guard lk(mu_);
    std::erase_if(owners_, [connection](const auto& e) { return e.second == connection; });
    gone_.insert(connection);
  }

 private:
  std::filesystem::path folder_;
  std::mutex mu_;
  std::map<std::string, std::uint64_t> owners_;  // page key → the socket that holds it
  std::set<std::string> this_run_;               // pages whose copy a page of this run wrote or took
  std::set<std::uint64_t> gone_;                 // a number per page socket closed in this run
  bool discarded_ = false;                       // the exit threw every copy away
};

}  // namespace qv::commands
