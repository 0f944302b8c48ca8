// Running another program to its end and keeping what it wrote (git, and the
// diagnostics helpers).
//
// The caller hands the program's absolute path (find_program finds it), the
// argument vector, the working folder and the whole environment: nothing of
// ours is passed on unless the caller put it there. No shell is involved, the
// child's standard input is /dev/null, both output streams are read at once
// while it runs (neither pipe can fill up and stall it), and no descriptor of
// ours other than the two pipes reaches the child. There is no time-out: the
// call blocks until the child ends, so run it on the blocking pool.
#pragma once

#include <string>
#include <vector>

#include "qv/core/result.h"

namespace qv::process {

struct RunRequest {
  std::string program;            // absolute path of the executable
  std::vector<std::string> args;  // not counting the program itself
  std::string folder;             // working folder of the child
  std::vector<std::string> env;   // "NAME=value" entries, the whole environment
};

struct RunOutput {
  int exit_code = -1;  // the child's exit status, or -1 when a signal ended it
  int signal = 0;      // the signal that ended it, or 0
  std::string out;
  std::string err;
  bool succeeded() const { return signal == 0 && exit_code == 0; }
};

// Starts the child, drains both streams and waits for it. The error is the
// errno of a child that could not be started (ENOENT, EACCES, a working
// folder that cannot be entered, ...) or of output that could not be read.
Result<RunOutput, int> run_and_wait(const RunRequest& request);

// This process's environment as "NAME=value" entries.
std::vector<std::string> current_environment();

}  // namespace qv::process
