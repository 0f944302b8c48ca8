// copy_relation: every row of one relation into another relation of the
// same session or of any other open session, matched by column name, all or
// nothing, with the rows written so far on the asking window's channel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qv/commands/dispatcher.h"
#include "qv/commands/records.h"
#include "qv/core/copy_report.h"
#include "qv/session/session.h"
#include "qv/transfer/relation_transfer.h"
#include "qv/commands/messages.h"

namespace qv::commands {

struct CopyCall {
  std::string request;  // begun beforehand, so a cancel reaches the copy from its first moment
  CopyRequest ask;
};

// The command's body: the checks that keep a copy from starting, the claim
// of the begun request, the transfer. The request is ended on every way
// out. `read_bytes` bounds what a copy between two sessions keeps in memory.
session::Answer<CopyReport> run_copy(session::Registry sessions, CopyCall call, transfer::CopyProgressFn progress,
                                     std::uint64_t read_bytes = transfer::kCopyReadBytes);

void register_copy(Dispatcher& d, session::Registry sessions);

}  // namespace qv::commands
