// How the reading stage of a command that writes a file (an export, a dump)
// ended: well, cancelled by the person, which is no error of its own (the
// answer is a report that says so, and no file is left), or with an error.
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "qv/core/error.h"

namespace qv::commands {

inline bool is_cancelled_error(const AppError& e) { return std::holds_alternative<AppError::Cancelled>(e.value); }

struct StageEnd {
  bool cancelled = false;
  std::optional<AppError> error;
  bool ok() const { return !cancelled && !error; }
};

// The stage's end by `e`: cancelled when it is the cancel, else that error.
inline StageEnd stage_ended_by(AppError e) {
  if (is_cancelled_error(e)) return StageEnd{true, std::nullopt};
  return StageEnd{false, std::move(e)};
}

}  // namespace qv::commands
