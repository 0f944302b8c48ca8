// Asking the update site and downloading a package: the manifest over HTTPS
// only (60 seconds a request), the member of `platforms` for this machine,
// semantic-version precedence against the running version, and a package
// whose minisign signature holds with the build's key before it is kept.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "qv/core/foreign_driver.h"
#include "qv/core/result.h"
#include "qv/diag/update_slots.h"

namespace qv::http {
class Client;
}

namespace qv::diag {

inline constexpr auto kUpdateRequestLimit = std::chrono::seconds(60);
// What the site may send at the most: a manifest names one release, and a
// package is the program's folder. A larger answer is refused as it arrives,
// so a hostile or broken server cannot fill the memory.
inline constexpr std::size_t kManifestLimit = 1024 * 1024;
inline constexpr std::size_t kPackageLimit = 512 * 1024 * 1024;

struct UpdaterConfig {
  std::string address;          // the manifest's address, trimmed
  std::string public_key;       // base64 of the minisign public-key file
  std::string current_version;  // the running program's
  std::string platform;         // "linux-x86_64"
  std::chrono::milliseconds limit = kUpdateRequestLimit;
  std::size_t manifest_limit = kManifestLimit;
  std::size_t package_limit = kPackageLimit;
};

// "linux-" and the machine name uname reports.
std::string running_platform();

// The found release for this platform when the manifest's version is newer
// than the running one; none for 204 or a version not newer. The error is
// the updater's sentence, or the HTTP client's own description.
boost::asio::awaitable<Result<std::optional<Release>, std::string>> ask_update_site(http::Client& client,
                                                                                    const UpdaterConfig& config);

// Reads a manifest's text (for tests of its shapes).
Result<std::optional<Release>, std::string> read_manifest(std::string_view text, const UpdaterConfig& config);

// Replaces the found release (none empties the slot) and answers what the
// person is shown of it: notes only when they hold a non-blank character.
std::optional<UpdateOffer> keep_found_update(UpdateSlots& slots, std::optional<Release> result);

// Downloads the release's package whole (https only, Accept
// application/octet-stream) and checks its signature. A failing status is
// "`Download request failed with status: 404 Not Found`".
boost::asio::awaitable<Result<std::string, std::string>> download_package(http::Client& client,
                                                                          const UpdaterConfig& config,
                                                                          const Release& release);

// The reason phrase of an HTTP status ("Not Found"), or "" for one unknown.
std::string_view reason_phrase(long status);

}  // namespace qv::diag
