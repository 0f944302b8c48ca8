// What the window's own title strip needs to know to draw itself. (The
// script text record lives beside its decoder in script_text.h.)
#pragma once

#include "qv/core/describe.h"
#include "qv/core/script_text.h"

namespace qv {

// A record rather than a bare flag so that it can grow a second field.
struct FrameState {
  bool maximized = false;  // false where the window cannot tell
  friend bool operator==(const FrameState&, const FrameState&) = default;
};

}  // namespace qv

QV_RECORD(qv::FrameState, "quorvantel_core::frame", "What the strip needs to know to draw itself.",
          QV_F(maximized, "Whether the asking window is maximized; false where it cannot tell."));
