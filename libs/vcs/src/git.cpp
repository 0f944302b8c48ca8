#include "qv/vcs/git.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "qv/core/json.h"
#include "qv/core/text_util.h"
#include "qv/process/run.h"
#include "qv/process/spawn.h"
#include "messages.h"

namespace qv::vcs {

namespace {

bool entry_resolves(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string_view name_of(std::string_view entry) {
  auto eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

// Variables that would make git read or write somewhere other than the
// repository of the file, take configuration from the environment, or run a
// program named outside the repository's own configuration.
bool is_redirecting(std::string_view name) {
  static constexpr std::array<std::string_view, 11> exact = {// clang-format off
      "GIT_DIR",          "GIT_WORK_TREE",         "GIT_INDEX_FILE",  "GIT_OBJECT_DIRECTORY",
      "GIT_ALTERNATE_OBJECT_DIRECTORIES",        "GIT_COMMON_DIR",  "GIT_NAMESPACE",
      "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_EXTERNAL_DIFF", "LANGUAGE"};
                                                             // clang-format on
  if (std::find(exact.begin(), exact.end(), name) != exact.end()) return true;
  return name.starts_with("GIT_CONFIG_KEY_") || name.starts_with("GIT_CONFIG_VALUE_");
}

// Set by us below, so whatever value the environment had is dropped.
bool is_ours(std::string_view name) {
  return name == "LC_ALL" || name == "GIT_TERMINAL_PROMPT" || name == "GIT_OPTIONAL_LOCKS";
}

std::string absolute_entries(std::string_view path) {
  std::string out;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find(':', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view folder = path.substr(at, end - at);
    at = end + 1;
    if (folder.empty() || folder.front() != '/') continue;
    if (!out.empty()) out += ':';
    out += folder;
  }
  return out;
}

std::string path_of(const std::vector<std::string>& env) {
  for (const auto& e : env)
    if (name_of(e) == "PATH") return e.substr(5);
  return {};
}

struct Ran {
  bool started = false;
  process::RunOutput output;
};

Ran run(const GitCommand& cmd) {
  Ran r;
  if (!cmd.program) return r;
  process::RunRequest req{*cmd.program, cmd.args, cmd.folder, cmd.env};
  auto out = process::run_and_wait(req);
  if (!out) return r;
  r.started = true;
  r.output = std::move(*out);
  return r;
}

// The next line of `rest`, without its line feed or a carriage return before
// it; `rest` moves past it.
std::string_view take_line(std::string_view& rest) {
  auto nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::vector<std::string> with_fixed(std::vector<std::string> args) {
  std::vector<std::string> all = fixed_options();
  all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return all;
}

}  // namespace

std::optional<std::string> repository_of(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string dir(path.substr(0, slash == 0 ? 1 : slash));
  for (;;) {
    const std::string probe = dir == "/" ? "/.git" : dir + "/.git";
    if (entry_resolves(probe)) return dir;
    if (dir == "/") return std::nullopt;
    auto up = dir.rfind('/');
    if (up == std::string::npos) return std::nullopt;
    dir.resize(up == 0 ? 1 : up);
  }
}

const std::vector<std::string>& fixed_options() {
  static const std::vector<std::string> options = {"-c",
                                                   "core.fsmonitor=false",
                                                   "-c",
                                                   "safe.bareRepository=explicit",
                                                   "-c",
                                                   "core.quotePath=false",
                                                   "--literal-pathspecs"};
  return options;
}

std::vector<std::string> git_environment(const std::vector<std::string>& ours) {
  std::vector<std::string> env;
  for (const auto& e : ours) {
    std::string_view name = name_of(e);
    if (is_redirecting(name) || is_ours(name)) continue;
    if (name == "PATH") {
      env.push_back("PATH=" + absolute_entries(std::string_view(e).substr(5)));
      continue;
    }
    env.push_back(e);
  }
  env.emplace_back("LC_ALL=C");
  env.emplace_back("GIT_TERMINAL_PROMPT=0");
  env.emplace_back("GIT_OPTIONAL_LOCKS=0");
  return env;
}

GitCommand git_command(std::string_view folder, std::vector<std::string> args) {
  GitCommand cmd;
  auto ours = process::current_environment();
  cmd.program = process::find_program("git", path_of(ours));
  cmd.folder = std::string(folder);
  cmd.args = with_fixed(std::move(args));
  cmd.env = git_environment(ours);
  return cmd;
}

Result<std::string, NoState> git_text(std::string_view folder, std::vector<std::string> args) {
  Ran r = run(git_command(folder, std::move(args)));
  if (!r.started) return err(NoState::NoGit);
  if (!r.output.succeeded()) return err(NoState::NotARepository);
  return repair_utf8(r.output.out);
}

Result<std::string, GitFailure> git_output(std::string_view folder, std::vector<std::string> args) {
  Ran r = run(git_command(folder, std::move(args)));
  if (!r.started) return err(GitFailure{false, {}});
  if (!r.output.succeeded()) return err(GitFailure{true, reason_of(r.output.err)});
  return repair_utf8(r.output.out);
}

GitRefusal failure_reason(const GitFailure& failure) {
  if (!failure.started) return NoState::NoGit;
  if (failure.said.find("not a git repository") != std::string::npos) return NoState::NotARepository;
  return failure.said;
}

std::vector<std::string> reason_lines(std::string_view text) {
  std::vector<std::string> out;
  const std::string repaired = repair_utf8(text);
  std::string_view rest = repaired;
  while (!rest.empty()) {
    std::string_view line = text::trim_white_space(take_line(rest));
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

std::string reason_of(std::string_view error_stream) {
  auto lines = reason_lines(error_stream);
  for (const auto& l : lines)
    if (l.starts_with("fatal:") || l.starts_with("error:")) return l;
  if (!lines.empty()) return lines.back();
  return std::string(msg::kNoReason);
}

Result<ScriptPath, NoState> split_script_path(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return err(NoState::NotARepository);
  return ScriptPath{std::string(path.substr(0, slash == 0 ? 1 : slash)), std::string(path.substr(slash + 1))};
}

std::optional<std::string_view> path_field(std::string_view line, int n) {
  for (int i = 0; i < n; ++i) {
    auto sp = line.find(' ');
    if (sp == std::string_view::npos) return std::nullopt;
    line.remove_prefix(sp + 1);
  }
  return line.substr(0, line.find('\t'));
}

std::string_view xy_field(std::string_view line) {
  auto first = line.find(' ');
  if (first == std::string_view::npos) return {};
  std::string_view rest = line.substr(first + 1);
  return rest.substr(0, rest.find(' '));
}

std::optional<FileState> state_in_status(std::string_view output, std::string_view name) {
  while (!output.empty()) {
    std::string_view line = take_line(output);
    auto sp = line.find(' ');
    std::string_view first = line.substr(0, sp);
    if (first.size() != 1) continue;
    std::optional<std::string_view> path;
    switch (first[0]) {
      case '?': path = path_field(line, 1); break;
      case '1': path = path_field(line, 8); break;
      case '2': path = path_field(line, 9); break;
      default: continue;
    }
    if (!path || *path != name) continue;
    if (first[0] == '?') return FileState::Untracked;
    return xy_field(line).find('D') != std::string_view::npos ? FileState::Deleted : FileState::Changed;
  }
  return std::nullopt;
}

Result<std::optional<FileState>, NoState> file_state(std::string_view path) {
  auto split = split_script_path(path);
  if (!split) return err(split.error());
  auto out = git_text(split->folder, {"-c", "status.relativePaths=true", "status", "--porcelain=v2",
                                      "--untracked-files=all", "--", split->name});
  if (!out) return err(out.error());
  return state_in_status(*out, repair_utf8(split->name));
}

namespace {

// Whether a `status --porcelain=v2 --branch` output is of a repository with
// no commit yet.
bool has_no_commit(std::string_view status) {
  while (!status.empty())
    if (take_line(status) == "# branch.oid (initial)") return true;
  return false;
}

// The file against nothing: every line of it added. git answers 1 for "they
// differ", which a file that is there always does against nothing.
Result<std::string, NoState> whole_file_diff(const ScriptPath& split) {
  Ran r = run(git_command(split.folder, {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "--no-index", "--",
                                         "/dev/null", split.name}));
  if (!r.started) return err(NoState::NoGit);
  if (r.output.signal != 0 || (r.output.exit_code != 0 && r.output.exit_code != 1)) return err(NoState::NotARepository);
  return repair_utf8(r.output.out);
}

}  // namespace

Result<std::string, NoState> file_diff(std::string_view path) {
  auto split = split_script_path(path);
  if (!split) return err(split.error());
  // What the commit would take: a file git has never been told of, or any
  // file of a repository with no commit yet, goes in whole, which a diff
  // against HEAD cannot say (it is silent on the first, and there is no HEAD
  // in the second).
  auto status = git_text(split->folder, {"-c", "status.relativePaths=true", "status", "--porcelain=v2", "--branch",
                                         "--no-ahead-behind", "--untracked-files=all", "--", split->name});
  if (!status) return err(status.error());
  const auto state = state_in_status(*status, repair_utf8(split->name));
  const bool no_commit = has_no_commit(*status);
  if (state == FileState::Untracked || (no_commit && state == FileState::Changed)) return whole_file_diff(*split);
  if (no_commit) return std::string();
  return git_text(split->folder, {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "HEAD", "--", split->name});
}

Result<void, GitRefusal> commit_file(std::string_view path, std::string_view message) {
  auto split = split_script_path(path);
  if (!split) return err(GitRefusal(split.error()));
  if (auto added = git_output(split->folder, {"add", "--", split->name}); !added)
    return err(failure_reason(added.error()));
  if (auto done = git_output(split->folder, {"commit", "-m", std::string(message), "--", split->name}); !done)
    return err(failure_reason(done.error()));
  return {};
}

}  // namespace qv::vcs
