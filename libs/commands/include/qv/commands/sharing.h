// The sharing commands: start and stop answering other devices, the state
// the sharing window draws, pairing codes, and the paired devices.
#pragma once

#include <memory>

#include "qv/commands/dispatcher.h"

namespace qv::serve {
class Sharing;
}

namespace qv::commands {

void register_sharing(Dispatcher& d, std::shared_ptr<serve::Sharing> sharing);

}  // namespace qv::commands
