#include "qv/shell/dialogs.h"
#include "messages.h"

namespace qv::shell {
namespace {

bool valid_utf8(std::string_view s) { return repair_utf8(s) == s; }

}  // namespace

void ScriptedDialogs::push(std::optional<std::string> answer) {
  std::lock_guard lk(mu_);
  answers_.push_back(std::move(answer));
}

std::size_t ScriptedDialogs::queued() const {
  std::lock_guard lk(mu_);
  return answers_.size();
}

std::vector<ScriptedDialogs::Asked> ScriptedDialogs::asked() const {
  std::lock_guard lk(mu_);
  return asked_;
}

PickResult ScriptedDialogs::next(Asked a) {
  std::lock_guard lk(mu_);
  asked_.push_back(std::move(a));
  if (answers_.empty()) return err(std::string(msg::kNoAnswerQueued));
  auto v = std::move(answers_.front());
  answers_.pop_front();
  return v;
}

PickResult ScriptedDialogs::pick_open(std::string_view owner) { return next({"open", std::string(owner), {}, {}}); }

PickResult ScriptedDialogs::pick_save(std::string_view owner, std::string_view suggested,
                                      const std::vector<SaveFilter>& filters) {
  return next({"save", std::string(owner), std::string(suggested), filters});
}

Result<std::string, std::string> ChosenFiles::accept(std::string path) {
  if (!valid_utf8(path)) return err(std::string(kUnholdableNameSentence));
  remember(path);
  return path;
}

void ChosenFiles::remember(std::string path) {
  std::lock_guard lk(mu_);
  paths_.insert(std::move(path));
}

bool ChosenFiles::contains(std::string_view path) const {
  std::lock_guard lk(mu_);
  return paths_.find(path) != paths_.end();
}

std::optional<Json> ChosenFiles::require(std::string_view path) const {
  if (contains(path)) return std::nullopt;
  Json e = Json::object();
  e.push("kind", "Refused");
  Json data = Json::object();
  data.push("message", std::string(kNotChosenSentence));
  e.push("data", std::move(data));
  return e;
}

std::size_t ChosenFiles::size() const {
  std::lock_guard lk(mu_);
  return paths_.size();
}

}  // namespace qv::shell
