// Handing a folder or a link to the desktop: xdg-open, found only in the
// absolute folders of PATH, with one argument and no shell, never waited
// for; and the question xdg-mime answers about the mail program.
#pragma once

#include <string>
#include <string_view>

#include "qv/core/result.h"

namespace qv::diag {

// Starts xdg-open on `target`; an empty target is ENOENT, one beginning
// with '-' EINVAL, and neither starts anything.
// The error is the errno of the start.
Result<void, int> desktop_open(std::string_view target);

// Whether the desktop names a mail program: `xdg-mime query default
// x-scheme-handler/mailto` ends well and prints a name. ENOENT otherwise.
Result<void, int> probe_mail_program();

}  // namespace qv::diag
