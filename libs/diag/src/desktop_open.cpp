#include "qv/diag/desktop_open.h"

#include <cerrno>

#include "qv/process/run.h"
#include "qv/process/spawn.h"

namespace qv::diag {

Result<void, int> desktop_open(std::string_view target) {
  if (target.empty()) return err(ENOENT);
  // xdg-open takes a leading '-' as one of its options and knows no "--"
  // to end them: such a target is never handed over.
  if (target.front() == '-') return err(EINVAL);
  return process::start_detached("xdg-open", {std::string(target)});
}

Result<void, int> probe_mail_program() {
  auto program = process::find_program("xdg-mime");
  if (!program) return err(ENOENT);
  process::RunRequest req;
  req.program = *program;
  req.args = {"query", "default", "x-scheme-handler/mailto"};
  req.folder = "/";
  req.env = process::current_environment();
  auto ran = process::run_and_wait(req);
  if (!ran || !ran->succeeded()) return err(ENOENT);
  for (unsigned char c : ran->out)
    if (!(c == ' ' || (c >= 0x09 && c <= 0x0d))) return {};
  return err(ENOENT);
}

}  // namespace qv::diag
