// The program's run: single instance, bridge, windows, dialogs, event loop.
// app/main.cpp calls it; the start-up code grows around it.
#pragma once

#include <functional>
#include <optional>
#include <memory>
#include <string>

#include "qv/shell/bridge.h"
#include "qv/shell/command_sink.h"
#include "qv/shell/dialogs.h"
#include "qv/shell/router.h"
#include "qv/shell/windows.h"

namespace qv::shell {

// What start-up code gets to wire the program before its main window opens.
struct ProgramContext {
  WindowHost& windows;  // windows.on_main_close(...) holds the main window's close
  EventSink& events;    // broadcast events to the pages
  ChosenFiles& chosen;  // the registry of paths picked in the dialogs
  // Replaces the sink behind the shell's own commands (the dispatcher).
  std::function<void(std::shared_ptr<CommandSink>)> set_sink;
  // Stops the start: the program reports "quorvantel failed to start: " and
  // the message on standard error and exits with status 1.
  std::function<void(std::string message)> fail;
  // Hands open_machine_window the list of paired machines.
  std::function<void(std::function<Result<std::vector<PairedMachine>, Json>()>)> set_paired_machines;
};

struct ProgramOptions {
  // The sink behind the shell's own commands; the built-in one when null.
  std::shared_ptr<CommandSink> sink;
  // Runs once this copy is the running one, before anything a running copy
  // keeps (its bridge address, its stores) is touched; a text answered ends
  // the start as a failure with that text.
  std::function<std::optional<std::string>()> claim_profile;
  // Runs on the main thread once the bridge and the window host stand.
  std::function<void(ProgramContext&)> setup;
  // SIGTERM or SIGINT arrived (on a thread of its own); quits the loop with
  // status 0 when empty. It cannot be refused: the handler must end the
  // loop itself.
  std::function<void(WindowHost&)> on_stop_signal;
  // Where the shell's own log lines go; standard error when empty.
  LogFn log;
  // The grants of the program's own commands (the command table's), which
  // the bridge checks every window's call against.
  GrantOf grants;
  // The commands whose calls carry a secret (the command table's).
  CarriesSecrets carries_secrets;
};

// Modes: native windows (default), "--browser", "--headless". Answers the
// process's exit status.
int run_program(int argc, char** argv, ProgramOptions opts = {});

}  // namespace qv::shell
