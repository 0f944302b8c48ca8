// Enlists the listings of the plain record headers that have no operations
// of their own, and holds their few helpers.
#include "qv/core/bookmark.h"
#include "qv/core/edit.h"
#include "qv/core/object_path.h"
#include "qv/core/plan.h"
#include "qv/core/query.h"
#include "qv/core/server_session.h"
#include "qv/core/tree.h"
#include "qv/core/usage.h"

namespace qv {

std::uint32_t cell_value_bytes(std::string_view text, bool hex_binary) {
  if (hex_binary && text.size() >= 2 && text[0] == '\\' && text[1] == 'x')
    return saturate_u32((text.size() - 2) / 2);
  return saturate_u32(text.size());
}

}  // namespace qv
