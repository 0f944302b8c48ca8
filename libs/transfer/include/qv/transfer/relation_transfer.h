// The session side of a copy: the one relation each path names, and the
// rows moved from one into the other, by one statement on one session or
// read whole from one session and loaded into another. The two statement
// connections of a copy are never held at once, so two copies in opposite
// directions between the same sessions cannot wait for each other.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "qv/core/copy_report.h"
#include "qv/core/object_path.h"
#include "qv/session/session.h"
#include "qv/transfer/copy_plan.h"

namespace qv::transfer {

// The one relation of the driver's dump plan for `path` on the session's
// statement connection, whose wait races `cancel` (a statement left running
// there holds it). A plan of no relation or of several is refused; the
// plan's preamble is not wanted here.
session::Answer<driver::DumpRelation> dump_single_relation(session::Registry sessions, std::string session,
                                                           ObjectPath path, rt::CancelSignal cancel);

struct RelationCopy {
  std::string request;  // the begun request the copy was claimed under
  std::string source;
  std::string target;
  ObjectPath from;
  ObjectPath into;
};

// Called with the rows written so far; a message that cannot be delivered
// is the callback's own affair.
using CopyProgressFn = std::function<void(std::uint64_t)>;

// Moves every row of `from` into `into`. `cancel` is the claimed request's
// signal: the source's statements race it as a console statement does, the
// load looks at it before each batch. `read_bytes` bounds what a copy between two sessions
// keeps in memory. The target is untouched whenever this fails.
session::Answer<CopyReport> transfer_relation(session::Registry sessions, RelationCopy copy, rt::CancelSignal cancel,
                                              CopyProgressFn progress, std::uint64_t read_bytes = kCopyReadBytes);

}  // namespace qv::transfer
