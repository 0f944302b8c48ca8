// The recovery copy of a console's unsaved text, kept by the program so that
// an end the person did not choose (a signal, a crash) loses nothing.
#pragma once

#include <optional>
#include <string>

#include "qv/core/describe.h"
#include "qv/core/ids.h"

namespace qv {

struct ConsoleCopy {
  std::string page;
  ProjectId project_id;
  std::optional<std::string> path;
  std::string text;
  friend bool operator==(const ConsoleCopy&, const ConsoleCopy&) = default;
};

}  // namespace qv

QV_RECORD(qv::ConsoleCopy, "quorvantel_core::console_copy",
          "The recovery copy of a console's text that was in no file or differed from its file.",
          QV_F(page, "The key of the page whose console it is (letters, digits and dashes)."),
          QV_F(project_id, "The project that was open."),
          QV_F(path, "The file the console was on, or none for text in no file."),
          QV_F(text, "The console's text when it was kept."));
