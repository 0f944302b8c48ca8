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
  // What the file held when the console last read or wrote it, as a short
  // digest: a file that holds something else when the copy comes back was
  // changed by somebody else meanwhile. None for text in no file, and in a
  // copy an older build kept (whether the file changed is then unknown).
  std::optional<std::string> saved_digest;
  friend bool operator==(const ConsoleCopy&, const ConsoleCopy&) = default;
};

}  // namespace qv

QV_RECORD(qv::ConsoleCopy, "quorvantel_core::console_copy",
          "The recovery copy of a console's text that was in no file or differed from its file.",
          QV_F(page, "The key of the page whose console it is (letters, digits and dashes)."),
          QV_F(project_id, "The project that was open."),
          QV_F(path, "The file the console was on, or none for text in no file."),
          QV_F(text, "The console's text when it was kept."),
          QV_F(saved_digest,
               "A digest of what the file held when the console last read or saved it, or none when"
               " unknown (text in no file, or a copy kept by an older build)."));
