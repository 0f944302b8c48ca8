// File dialogs and the registry of chosen paths.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qv/core/json.h"
#include "qv/core/result.h"

namespace qv::shell {

class WindowHost;

struct SaveFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// A dialog's outcome: a path, or nothing when the person cancelled. The
// error is a sentence for an Internal error.
using PickResult = Result<std::optional<std::string>, std::string>;

class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  // Both wait for the person: call them from a worker, never the event loop.
  virtual PickResult pick_open(std::string_view owner_label) = 0;
  virtual PickResult pick_save(std::string_view owner_label, std::string_view suggested,
                               const std::vector<SaveFilter>& filters) = 0;
};

// The GTK file chooser over the window `owner` (or alone).
std::unique_ptr<DialogProvider> make_gtk_dialogs(WindowHost& host);

// Answers from a queue (test builds): each pick takes the next answer.
class ScriptedDialogs final : public DialogProvider {
 public:
  void push(std::optional<std::string> answer);
  std::size_t queued() const;
  PickResult pick_open(std::string_view owner_label) override;
  PickResult pick_save(std::string_view owner_label, std::string_view suggested,
                       const std::vector<SaveFilter>& filters) override;
  struct Asked {
    std::string kind, owner, suggested;
    std::vector<SaveFilter> filters;
  };
  std::vector<Asked> asked() const;

 private:
  PickResult next(Asked a);
  mutable std::mutex mu_;
  std::deque<std::optional<std::string>> answers_;
  std::vector<Asked> asked_;
};

inline constexpr std::string_view kNotChosenSentence =
    "this application reads and writes only files chosen in its own dialog, and that one was not";
inline constexpr std::string_view kUnholdableNameSentence =
    "that file's name is not one this application can hold, so it was not opened";

// The paths picked in the program's own dialogs (and re-admitted from the
// recent lists). Grows only; compared text for text.
class ChosenFiles {
 public:
  // Enters a picked path. Refuses a name that is not valid UTF-8.
  Result<std::string, std::string> accept(std::string path);
  void remember(std::string path);
  bool contains(std::string_view path) const;
  // Nothing, or the AppError to answer (Refused, kNotChosenSentence).
  std::optional<Json> require(std::string_view path) const;
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> paths_;
};

}  // namespace qv::shell
