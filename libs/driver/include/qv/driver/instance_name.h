// A name no other connection of any process shares, sent to servers that
// list their clients (as a client id or a driver name), so that the sessions
// list can tell this window's own connections from everyone else's.
#pragma once

#include <string>

namespace qv::driver {

// "quorvantel-{process id}-{nanoseconds since 1970}-{counter}". The counter is
// process-wide and starts at 0, so two names of one process differ even when
// the clock reads the same.
std::string unique_instance_name();

}  // namespace qv::driver
