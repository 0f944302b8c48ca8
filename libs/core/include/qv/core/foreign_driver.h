// Two small records of the diagnostics and update pages: whether a client
// library a connection kind needs was found on this machine, and a newer
// release the update manifest offers.
#pragma once

#include <optional>
#include <string>

#include "qv/core/describe.h"
#include "qv/core/workspace.h"

namespace qv {

// Whether a search of this machine found one client library. `found` is a
// file name, never a folder or a path.
struct ForeignDriverStatus {
  ForeignLibrary library = ForeignLibrary::OracleInstantClient;
  std::optional<std::string> found;
  friend bool operator==(const ForeignDriverStatus&, const ForeignDriverStatus&) = default;
};

// The status of a search that found `path` (or nothing): only the file's
// own name is kept.
ForeignDriverStatus foreign_driver_status(ForeignLibrary library, std::optional<std::string_view> path);

struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;
  friend bool operator==(const UpdateOffer&, const UpdateOffer&) = default;
};

}  // namespace qv

QV_RECORD(qv::ForeignDriverStatus, "quorvantel_core::foreign_driver",
          "What was found, for one library. Whether a search of this machine found a client library that a connection kind needs and the program does not carry; an absence does not stop a connection from being tried.",
          QV_F(library, "Which library."),
          QV_F(found, "The name of the file the search found, never a folder or a path; null where it found "
                      "nothing, which is no proof of absence."));
QV_RECORD(qv::UpdateOffer, "quorvantel_core::app_info", "A newer release that the update manifest names.",
          QV_F(version, "The newer release's version, as the manifest gives it."),
          QV_F(notes, "The release notes the manifest carries, or null where it carries none."));
