// The exit guard commands: mark_unsaved (a page's count of unsaved
// documents, kept per page socket and forgotten when it closes) and confirm_exit (the person chose to leave although
// work was at risk: raises the exit gate, which the exit watcher awaits).
#pragma once

#include "qv/commands/app_state.h"

namespace qv::rt {
class Runtime;
}

namespace qv::commands {

class Dispatcher;

void register_exit_guard(Dispatcher& d, rt::Runtime& runtime, ExitGuard guard);

}  // namespace qv::commands
