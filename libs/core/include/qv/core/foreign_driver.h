// Two small records of the diagnostics and update pages: whether a client
// library a connection kind needs was found on this machine, and a newer
// release the update manifest offers. The library record is added beside
// its enumeration.
#pragma once

#include <optional>
#include <string>

#include "qv/core/describe.h"

namespace qv {

struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;
  friend bool operator==(const UpdateOffer&, const UpdateOffer&) = default;
};

}  // namespace qv

QV_RECORD(qv::UpdateOffer, "quorvantel_core::app_info", "A newer release that the update manifest names.",
          QV_F(version, "The newer release's version, as the manifest gives it."),
          QV_F(notes, "The release notes the manifest carries, or null where it carries none."));
