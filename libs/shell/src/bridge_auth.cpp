#include "bridge_auth.h"

#include <openssl/crypto.h>

#include "qv/shell/random.h"

namespace qv::shell::bridge {

namespace {

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool valid_label(std::string_view l) {
  if (l.empty() || l.size() > 80) return false;
  for (char c : l) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  if (auto h = rest.find('#'); h != std::string_view::npos) rest = rest.substr(0, h);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view kv = rest.substr(0, amp);
    auto eq = kv.find('=');
    if (kv.substr(0, eq) == name) return std::string(eq == std::string_view::npos ? "" : kv.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return std::nullopt;
}

std::string_view path_of(std::string_view target) {
  auto e = target.find_first_of("?#");
  return target.substr(0, e);
}

std::optional<std::string> origin_form(std::string_view target, std::string_view origin) {
  if (target.starts_with("/")) return std::string(target);
  if (!target.starts_with(origin)) return std::nullopt;
  std::string_view rest = target.substr(origin.size());
  if (rest.empty()) return std::string("/");
  if (rest.front() != '/') return std::nullopt;  // "http://127.0.0.1:PORT0" or "...@evil"
  return std::string(rest);
}

std::optional<std::string> choose_label(const Auth& a, std::string_view target) {
  auto asked = query_param(target, "window");
  if (a.cli) {
    std::string l = asked ? *asked : std::string("main");
    if (!valid_label(l)) return std::nullopt;
    return l;
  }
  if (asked) {
    if (a.labels.contains(*asked)) return *asked;
    return std::nullopt;
  }
  if (a.labels.size() == 1) return *a.labels.begin();
  return std::nullopt;
}

Credentials::Credentials() : cli_secret_(secure_random_hex(32)) {}

std::string Credentials::issue_launch(std::string label, std::string page) {
  std::string token = secure_random_hex(24);
  std::lock_guard lk(mu_);
  launches_.emplace(token, Launch{std::move(label), std::move(page)});
  return token;
}

std::optional<Credentials::Exchanged> Credentials::exchange(std::string_view token) {
  std::lock_guard lk(mu_);
  auto it = launches_.find(token);
  if (it == launches_.end() || !same_secret(it->first, token)) return std::nullopt;
  Exchanged e{secure_random_hex(32), std::move(it->second.label), std::move(it->second.page)};
  launches_.erase(it);
  credentials_.emplace(e.credential, e.label);
  return e;
}

Auth Credentials::authenticate(std::string_view target, std::string_view authorization) const {
  Auth a;
  a.target = std::string(target);
  if (target.starts_with(kWindowPrefix)) {
    std::string_view rest = target.substr(kWindowPrefix.size());
    auto slash = rest.find('/');
    std::string_view cred = rest.substr(0, slash);
    std::lock_guard lk(mu_);
    auto c = credentials_.find(cred);
    if (c != credentials_.end() && same_secret(c->first, cred)) {
      a.labels.insert(c->second);
      a.credential = std::string(cred);
      a.target = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
    }
  }
  if (authorization.starts_with("Bearer ") && same_secret(authorization.substr(7), cli_secret_)) a.cli = true;
  return a;
}

}  // namespace qv::shell::bridge
