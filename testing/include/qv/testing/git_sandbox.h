// A throw-away place for tests that run Debian's git: a temporary folder,
// HOME inside it, no system configuration and a fixed identity, all set in
// this process's environment (which the git runner hands on) and put back
// when the sandbox ends. Also plants fake `git` programs for exact error
// streams and exit codes.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv/process/run.h"
#include "qv/testing/test_support.h"

namespace qvtest {

class GitSandbox {
 public:
  GitSandbox() : root_(temp_dir("git")) {
    std::filesystem::create_directories(root_ / "home");
    set("HOME", (root_ / "home").string());
    set("GIT_CONFIG_NOSYSTEM", "1");
    set("GIT_AUTHOR_NAME", "Test Person");
    set("GIT_AUTHOR_EMAIL", "person@example.invalid");
    set("GIT_COMMITTER_NAME", "Test Person");
    set("GIT_COMMITTER_EMAIL", "person@example.invalid");
    set("PATH", "/usr/bin:/bin");
  }
  ~GitSandbox() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  GitSandbox(const GitSandbox&) = delete;
  GitSandbox& operator=(const GitSandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Sets a variable for the rest of the sandbox's life (put back at its end).
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

  // Runs the real git in `folder`; answers its standard output, or a marker
  // that no output of git equals when it failed (its error stream is kept in
  // last_error), so a comparison with the expected output fails visibly.
  std::string git(const std::filesystem::path& folder, std::vector<std::string> args) {
    qv::process::RunRequest r{"/usr/bin/git", std::move(args), folder.string(), qv::process::current_environment()};
    auto out = qv::process::run_and_wait(r);
    if (!out || !out->succeeded()) {
      last_error_ = out ? out->err : std::string("git did not start");
      return std::string("\x01") + "failed";
    }
    return out->out;
  }
  const std::string& last_error() const { return last_error_; }

  // A new repository with one commit of `files` (name, bytes).
  std::filesystem::path repository(const std::string& name,
                                   const std::vector<std::pair<std::string, std::string>>& files) {
    auto dir = root_ / name;
    std::filesystem::create_directories(dir);
    git(dir, {"init", "-q", "-b", "main"});
    for (const auto& [file, bytes] : files) write_file(dir / file, bytes);
    if (!files.empty()) {
      git(dir, {"add", "-A"});
      git(dir, {"commit", "-q", "-m", "first"});
    }
    return dir;
  }

  // An executable shell script named `git` in `folder`.
  static void plant_git(const std::filesystem::path& folder, const std::string& body) {
    std::filesystem::create_directories(folder);
    auto p = folder / "git";
    write_file(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
  }

 private:
  void remember(const std::string& name) {
    for (const auto& s : saved_)
      if (s.first == name) return;
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }

  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::string last_error_;
};

}  // namespace qvtest
