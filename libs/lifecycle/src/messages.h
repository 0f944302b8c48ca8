// The sentences of the program's start and its logging. Private to this
// library.
// Each sentence is a char array, as its literal was, so that it stands
// where the literal stood: passed as it is, or joined with + to what the
// code adds.
#pragma once

namespace qv::lifecycle::msg {

inline constexpr char kGlobalDefaultTraceDispatcher[] = "a global default trace dispatcher has already been set";
inline constexpr char kIgnoringLogFilterDirective[] = "ignoring the log filter directive \"%s\": it does not parse\n";
inline constexpr char kAttemptedSetLoggerAfter[] =
    "attempted to set a logger after the logging system was already initialized";

}  // namespace qv::lifecycle::msg
