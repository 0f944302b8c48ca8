// Starting another program on the person's machine (the file manager, and
// later git and the diagnostics helpers).
//
// The program is looked up only in the absolute folders of PATH: a relative
// entry ("", ".", "bin") would make the current folder decide what runs. It
// gets an argument vector and no shell, so no argument is ever interpreted;
// its standard input is /dev/null and every other descriptor of ours is
// closed in it. Failures are errno values (ENOENT when no such program is
// found), which callers name with their kind.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/result.h"

namespace qv::process {

// The executable regular file `name` in the first absolute folder of `path`
// (a PATH value) that holds one; none when no folder does. A name holding a
// slash is never looked up.
std::optional<std::string> find_program(std::string_view name, std::string_view path);

// find_program over this process's PATH.
std::optional<std::string> find_program(std::string_view name);

// Starts `name` with `args` (not counting the program itself) and does not
// wait for it; the child is reaped when it ends, so it never lingers as a
// zombie. Answers the errno of the failure: ENOENT when the program is not
// on PATH.
Result<void, int> start_detached(std::string_view name, const std::vector<std::string>& args);

// How a program started by start_watched fared while it was watched.
struct Watched {
  bool ended = false;  // it ended within the time it was watched
  int exit_code = 0;   // then: its exit status, or -1 when a signal ended it
  bool failed() const { return ended && exit_code != 0; }
};

// Starts `name` as start_detached does, then waits at most `watch` for it to
// end. A desktop opener (xdg-open) hands its target to another program and
// ends at once, with a failing status when it found no program to hand it
// to; one still running after `watch` (an opener that became the file
// manager itself) is left to run and reaped when it ends.
Result<Watched, int> start_watched(std::string_view name, const std::vector<std::string>& args,
                                   std::chrono::milliseconds watch);

}  // namespace qv::process
