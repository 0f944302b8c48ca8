// dump_objects: a file that recreates one node of the object tree, the
// create statement of every relation under it and all their rows as INSERT
// statements, read from the server relation by relation and written through
// a part file that becomes the target only when the dump completed.
#pragma once

#include <functional>
#include <string>

#include "qv/commands/session.h"
#include "qv/core/export_report.h"
#include "qv/core/object_path.h"
#include "qv/commands/messages.h"

namespace qv::commands {

struct DumpCall {
  std::string session;
  std::string request;  // begun beforehand, so a cancel reaches the dump from its first moment
  ObjectPath path;
  std::string file;
};

// Where progress goes; a message that cannot be delivered is dropped.
using DumpProgressFn = std::function<void(const DumpProgress&)>;

// The command's body. The begun request is ended on every way out, and the
// part file removed on every way out but success, a dropped task included.
session::Answer<DumpReport> run_dump(session::Registry sessions, const shell::ChosenFiles& chosen, DumpCall call,
                                     DumpProgressFn progress);

void register_dump(Dispatcher& d, SessionServices services);

}  // namespace qv::commands
