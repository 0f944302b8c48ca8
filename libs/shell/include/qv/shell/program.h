// The program's run: single instance, bridge, windows, dialogs, event loop.
// app/main.cpp calls it; the start-up code grows around it.
#pragma once

#include <memory>

#include "qv/shell/command_sink.h"

namespace qv::shell {

struct ProgramOptions {
  // The sink behind the shell's own commands; the built-in one when null.
  std::shared_ptr<CommandSink> sink;
};

// Modes: native windows (default), "--browser", "--headless". Answers the
// process's exit status.
int run_program(int argc, char** argv, ProgramOptions opts = {});

}  // namespace qv::shell
