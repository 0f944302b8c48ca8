// One machine this window can read through its sharing server, paired once
// against a fingerprint the person compared. Carries no secret: the token
// the pairing yielded lives in the secret store.
#pragma once

#include <cstdint>
#include <string>

#include "qv/core/describe.h"
#include "qv/core/ids.h"

namespace qv {

struct PairedMachine {
  MachineId id;
  std::string name;
  std::string at;
  std::string fingerprint;
  std::string device_id;
  std::uint64_t paired_at = 0;
  friend bool operator==(const PairedMachine&, const PairedMachine&) = default;
};

}  // namespace qv

QV_RECORD_OPTS(qv::PairedMachine, "quorvantel_core::machine",
               "One row of the list of machines this window can read. Paired once against the fingerprint a person compared. No secret: the pairing's token is in the secret store.",
               qv::desc::opts().no_rename(),
               QV_F(id, "This window's own name for the machine, the key of the list."),
               QV_F(name, "What a person calls that machine; shown, never parsed."),
               QV_F(at, "The machine's address and port as typed, e.g. \"192.168.1.14:7373\"."),
               QV_F(fingerprint, "The SHA-256 digest of the machine's certificate as 32 colon-separated "
                                 "lower-case hex pairs; every later connection must present exactly this."),
               QV_F(device_id, "What that machine calls this device, to find the row to remove over there."),
               QV_F(paired_at, "When the pairing was made: Unix milliseconds as decimal text.",
                    qv::desc::AsText));
