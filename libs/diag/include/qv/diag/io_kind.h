// The class of a failed file-system or process operation, shown by its name
// at the end of a message: a kind never names a folder, and the folders of
// this program lie under the person's account.
#pragma once

#include <string_view>

namespace qv::diag {

// "NotFound", "PermissionDenied", ... for an errno value; "Other" for one
// outside the list, "Uncategorized" for 0.
std::string_view io_kind_name(int error);

}  // namespace qv::diag
