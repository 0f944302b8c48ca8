#include "bridge_admission.h"

#include <sys/resource.h>

#include <algorithm>

namespace qv::shell::bridge {

std::size_t default_stranger_limit() {
  rlimit lim{};
  std::size_t files = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                          ? static_cast<std::size_t>(lim.rlim_cur)
                          : 4096;
  return std::clamp<std::size_t>(files / 4, 16, 512);
}

std::size_t Admission::admit(const std::shared_ptr<Stranger>& s) {
  std::lock_guard lk(mu_);
  s->id = ++next_;
  strangers_.emplace(s->id, s);
  return strangers_.size() > limit_ ? strangers_.size() - limit_ : 0;
}

void Admission::trust(Stranger& s) {
  if (s.trusted) return;
  s.trusted = true;
  std::lock_guard lk(mu_);
  strangers_.erase(s.id);
}

void Admission::forget(const Stranger& s) {
  std::lock_guard lk(mu_);
  strangers_.erase(s.id);
}

std::optional<std::shared_ptr<Stranger>> Admission::choose(std::uint64_t except) {
  std::lock_guard lk(mu_);
  auto chosen = strangers_.end();
  for (auto it = strangers_.begin(); it != strangers_.end();) {
    auto p = it->second.lock();
    if (!p) {
      it = strangers_.erase(it);
      continue;
    }
    if (it->first != except) {
      if (chosen == strangers_.end()) chosen = it;
      if (p->idle) {
        chosen = it;
        break;
      }
    }
    ++it;
  }
  if (chosen == strangers_.end()) return std::nullopt;
  std::shared_ptr<Stranger> victim = chosen->second.lock();
  strangers_.erase(chosen);
  return victim;
}

}  // namespace qv::shell::bridge
