// The answer of cancel_session and end_session to an address that does not
// read as one of the server's sessions, in every driver's words alike.
#pragma once

#include <string>
#include <string_view>

#include "qv/core/error.h"
#include "qv/driver/messages.h"

namespace qv::driver {

// "<address> is not <what> this server would know", as a connection error
// that trying again does not mend.
inline AppError unknown_session(std::string_view address, std::string_view what) {
  return AppError::connection(msg::not_known_here(address, what), false);
}

}  // namespace qv::driver
