// The records of the sharing server as they cross the command boundary and
// the protocol: snake_case keys in a fixed order, null for an absent value,
// times as decimal milliseconds text (a reader would round a 64-bit number).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/json.h"

namespace qv::serve {

// How the host addresses a paired device: a version-4 UUID it minted.
using DeviceId = std::string;

// One row of the host's list of paired devices; no secret travels in it.
struct PairedDevice {
  DeviceId id;
  std::string name;
  std::int64_t paired_at = 0;               // Unix milliseconds
  std::optional<std::int64_t> last_seen;    // Unix milliseconds
  std::vector<std::string> open;
  bool may_write = false;
  friend bool operator==(const PairedDevice&, const PairedDevice&) = default;
};

// Everything the host's sharing window draws, in one answer.
struct SharingState {
  std::optional<std::string> reachable_at;
  std::optional<std::string> fingerprint;
  std::optional<std::string> code;
  std::vector<PairedDevice> devices;
  friend bool operator==(const SharingState&, const SharingState&) = default;
};

// One client reading this machine; a null name is the person at the host.
struct Someone {
  std::optional<std::string> name;
  std::vector<std::string> open;
  friend bool operator==(const Someone&, const Someone&) = default;
};

// "0" for a moment before 1970.
std::string millis_text(std::int64_t unix_ms);

Json to_json(const PairedDevice& d);
Json to_json(const SharingState& s);
Json to_json(const Someone& s);
Json to_json(const std::vector<Someone>& list);

}  // namespace qv::serve
