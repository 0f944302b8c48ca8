// The git mark of a script and what a person does from it: script_state (the
// file's state, or why there is none), script_diff, commit_script (that one
// file) and trust_repository (a person's consent for git to run in the
// file's repository).
//
// Paths are checked on the command's task (chosen in the program's dialog,
// absolute, not a folder); the trust check, every store access and every git
// run happen in one job on the blocking pool, trust always before git starts.
// git has no time-out, so a git that never ends holds that one worker and
// nothing else: the store is not locked while it runs.
#pragma once

#include "qv/commands/dispatcher.h"
#include "qv/store/store.h"

namespace qv::shell {
class ChosenFiles;
}

namespace qv::commands {

struct VcsServices {
  rt::Runtime* runtime = nullptr;
  store::StoreHandle store;
  shell::ChosenFiles* chosen = nullptr;
};

void register_vcs(Dispatcher& d, VcsServices services);

}  // namespace qv::commands
