// The program's entry and run: logging, the crash records, the runtime, the
// shell with the dispatcher, the data folder, setup, the background tasks and
// the event loop. A failed start prints "quorvantel failed to start: " and
// the message on standard error and answers status 1.
#pragma once

#include <memory>

#include "qv/commands/diag.h"
#include "qv/diag/install.h"
#include "qv/diag/sender.h"
#include "qv/lifecycle/setup.h"
#include "qv/shell/command_sink.h"

namespace qv::commands {
class Dispatcher;
}
namespace qv::shell {
class EventSink;
}

namespace qv::lifecycle {

int run_app(int argc, char** argv);

// The failure dialog's texts: the reason by the failure's kind, and the
// message with every word that looks like a path left out (words holding a
// slash or a backslash, or starting with a drive letter), trailing "(,-:;="
// removed.
std::string start_failure_reason(StartFailureKind kind);
std::string reported_failure_text(std::string_view message);
std::string start_failure_body(StartFailureKind kind, std::string_view message);

// Registers every command that is built, with the service objects it needs.
// One line per theme: a new theme is one more line in wiring.cpp.
void register_commands(commands::Dispatcher& d, rt::Runtime& runtime, Services& services, shell::EventSink& events);

// The diagnostics commands' services, made of the shared service objects
// and the build's values.
commands::DiagServices diag_services(rt::Runtime& runtime, Services& services);

// The telemetry sender's inputs; none when the build carries neither a
// usage key nor a crash target, and then no sender is started.
std::optional<diag::SenderInputs> sender_inputs(rt::Runtime& runtime, const Services& services);

// The exit's install step and restart, for the program's own layout.
diag::InstallSetup install_setup(const Services& services);

// Hands each call to the dispatcher when it has the command, else to `rest`
// (the shell's built-in sink, which keeps its test commands and answers
// "Command x not found").
std::shared_ptr<shell::CommandSink> with_fallback(std::shared_ptr<commands::Dispatcher> d,
                                                  std::shared_ptr<shell::CommandSink> rest);

}  // namespace qv::lifecycle
