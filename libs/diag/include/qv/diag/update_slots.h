// The update state shared by the three update commands and the exit: the
// release the last check found, the package downloaded and verified for it,
// and the flag that asks the exit to install that package. All in memory.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qv::store {
class Store;
}

namespace qv::diag {

// A release as the manifest describes it for this platform.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // the package's address
  std::string signature;  // base64 of the package's minisign signature file
  friend bool operator==(const Release&, const Release&) = default;
};

struct DownloadedUpdate {
  Release release;
  std::string bytes;  // the whole package, verified
};

struct UpdateSlots {
  explicit UpdateSlots(std::shared_ptr<store::Store> s) : store(std::move(s)) {}
  std::shared_ptr<store::Store> store;

  // Each lock is held only to copy or swap its slot, never both at once.
  std::mutex found_m;
  std::optional<Release> found_update;
  std::mutex downloaded_m;
  std::optional<DownloadedUpdate> downloaded_update;

  // Set by install_update; taken back by the exit's install step.
  std::atomic<bool> install_at_exit{false};
};

}  // namespace qv::diag
