// Asking git about one script file: the repository it lies in, its state, its
// diff against the last commit, and a commit of that file alone.
//
// git is Debian's command-line program, run as a child process with an
// argument vector; it is found only in the absolute folders of PATH, by us and
// before the child enters the repository, so a `git` planted in a folder that
// an empty or relative PATH entry would name is never run. Everything here
// blocks until git ends (there is no time-out): run it on the blocking pool.
// Whether git may run in a repository at all is the caller's decision, made
// before any of these is called.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/core/result.h"
#include "qv/vcs/status.h"

namespace qv::vcs {

// The folder of the repository holding the file: the nearest folder, going up
// from the file's own, with an entry ".git" (a folder, a file, or a link that
// resolves). Written as a prefix of `path`: nothing is resolved.
std::optional<std::string> repository_of(std::string_view path);

// One git child process, described and not started.
struct GitCommand {
  std::optional<std::string> program;  // absolute path of git; none when PATH has no git
  std::string folder;
  std::vector<std::string> args;  // the fixed options first, then the call's own
  std::vector<std::string> env;   // the whole environment of the child
};

// The options every run starts with: no file-system monitor named by the
// repository, no bare repository it was not pointed at, names printed as they
// are, and every path argument taken literally (never as a pattern).
const std::vector<std::string>& fixed_options();

// The child's environment made from `ours`: the variables that would point git
// at another repository, index or configuration, or at an external diff
// program, are removed; messages are in the C locale (so "fatal:" reads the
// same on every desktop), git never prompts, and reads take no optional locks.
// Relative PATH entries are dropped, since git starts helpers of its own.
std::vector<std::string> git_environment(const std::vector<std::string>& ours);

GitCommand git_command(std::string_view folder, std::vector<std::string> args);

// A git run that did not succeed: not started, or git's reason line.
struct GitFailure {
  bool started = false;
  std::string said;
};

// What stands in the way of a commit: a reason without state, or git's words.
using GitRefusal = std::variant<NoState, std::string>;

// Standard output of a successful run; NoGit when git cannot be started,
// NotARepository for any failure exit.
Result<std::string, NoState> git_text(std::string_view folder, std::vector<std::string> args);
// Standard output of a successful run, or the failure with git's reason.
Result<std::string, GitFailure> git_output(std::string_view folder, std::vector<std::string> args);

GitRefusal failure_reason(const GitFailure& failure);

// The lines of an error stream, trimmed, empty ones dropped.
std::vector<std::string> reason_lines(std::string_view text);
// The first "fatal:" or "error:" line, else the last line, else
// "git did not say why".
std::string reason_of(std::string_view error_stream);

struct ScriptPath {
  std::string folder;
  std::string name;
};
Result<ScriptPath, NoState> split_script_path(std::string_view path);

// Fields of a `git status --porcelain=v2` line.
std::optional<std::string_view> path_field(std::string_view line, int n);
std::string_view xy_field(std::string_view line);
// The state the status output gives the file `name`; none when no line names it.
std::optional<FileState> state_in_status(std::string_view output, std::string_view name);

// The file's state; none for a file equal to the last commit, ignored, or
// unmerged.
Result<std::optional<FileState>, NoState> file_state(std::string_view path);
// The unified diff of what a commit of the file would take against the last
// commit, possibly empty: a file git does not track yet, and any file of a
// repository with no commit yet, is shown whole as new.
Result<std::string, NoState> file_diff(std::string_view path);
// Stages the file and commits that file alone; other staged changes stay staged.
Result<void, GitRefusal> commit_file(std::string_view path, std::string_view message);

}  // namespace qv::vcs
