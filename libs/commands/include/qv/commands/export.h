// export_result: the rows of the result a person is looking at (the
// statement with the grid's condition and order, every row) written to a
// file in one of the export formats, through a part file that becomes the
// target only when the export completed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "qv/commands/records.h"
#include "qv/commands/session.h"
#include "qv/core/export_report.h"
#include "qv/commands/messages.h"

namespace qv::commands {

struct ExportCall {
  std::string session;
  std::string request;  // begun beforehand, so a cancel reaches the export from its first moment
  ExportRequest asked;
  ExportTarget target;
};

// Where progress goes; a message that cannot be delivered is dropped.
using ExportProgressFn = std::function<void(const ExportProgress&)>;

// The command's body. The begun request is ended on every way out, and the
// part file removed on every way out but success, a dropped task included.
session::Answer<ExportReport> run_export(session::Registry sessions, const shell::ChosenFiles& chosen, ExportCall call,
                                         ExportProgressFn progress);

void register_export(Dispatcher& d, SessionServices services);

}  // namespace qv::commands
