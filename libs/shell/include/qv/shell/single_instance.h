// One running copy per user: a Unix-domain socket in a private folder. A
// second start hands its arguments to the running copy, takes back what the
// running copy answers (a fresh address of its main window, when it has no
// window of its own to show) and ends.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "qv/core/json.h"
#include "qv/core/result.h"

namespace qv::shell {

class InstanceServer {
 public:
  virtual ~InstanceServer() = default;
};

struct InstanceClaim {
  bool primary = false;                    // false: handed over to the running copy
  std::unique_ptr<InstanceServer> server;  // primary only; serves later starts
  Json answer;                             // handed over: what the running copy answered (an object)
};

// `dir` is created 0700 (and must belong to this user). The running copy
// calls `on_second_start` on a thread of its own with the later start's
// arguments, and what it answers (an object) goes back to the later start,
// which waits for it; a peer of another user is turned away.
Result<InstanceClaim, std::string> claim_instance(const std::string& dir, const Json& args,
                                                  std::function<Json(const Json&)> on_second_start);

// $XDG_RUNTIME_DIR/quorvantel, else the data folder.
std::string instance_dir();

}  // namespace qv::shell
