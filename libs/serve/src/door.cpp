// The door page: the embedded interface files a browser on another device
// is served, by exact path, with security headers and the door's policy.
// Every page but the door itself is unreachable.
#include <string>

#include "qv/core/text_util.h"
#include "qv/serve/answering.h"
#include "qv/serve/messages.h"
#include "qv/serve/routes.h"

namespace qv::serve {

namespace {

bool holds_control_byte(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  return false;
}

bool is_html_ending(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || path.size() - dot - 1 != 4) return false;
  std::string_view ext = path.substr(dot + 1);
  constexpr std::string_view html = "html";
  for (std::size_t i = 0; i < 4; ++i)
    if (text::ascii_lower(ext[i]) != html[i]) return false;
  return true;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::optional<std::string> filter_policy_directive(std::string_view piece) {
  std::string_view p = text::trim_white_space(piece);
  if (p.empty()) return std::nullopt;
  std::size_t end = 0;
  while (end < p.size() && !is_ascii_space(p[end])) ++end;
  std::string_view name = p.substr(0, end);
  if (name == "frame-ancestors" || name == "base-uri" || name == "form-action") return std::nullopt;
  if (p == "connect-src" || p.starts_with("connect-src ")) return std::string("connect-src 'self'");
  return std::string(p);
}

std::string door_policy_from(std::string_view application_policy) {
  std::string out;
  std::size_t start = 0;
  while (start <= application_policy.size()) {
    auto semi = application_policy.find(';', start);
    std::string_view piece =
        application_policy.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    if (auto kept = filter_policy_directive(piece)) {
      if (!out.empty()) out += "; ";
      out += *kept;
    }
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return out;
}

std::shared_ptr<const DoorFile> DoorCache::file(const DoorFiles& files, std::string_view path) {
  {
    std::lock_guard l(m_);
    if (auto it = kept_.find(path); it != kept_.end()) return it->second;
  }
  // Read outside the lock; two first readers of one file both read it, and
  // the first one kept is the one every later answer shares.
  auto read = files.file(path);
  if (!read) return nullptr;
  auto made = std::make_shared<const DoorFile>(std::move(*read));
  std::lock_guard l(m_);
  return kept_.emplace(std::string(path), std::move(made)).first->second;
}

HttpResponse serve_door_page(const DoorFiles& files, std::string_view target, DoorCache* cache) {
  std::string path(target.substr(0, target.find('?')));
  if (path.empty() || path == "/") path = "/door.html";
  if (path != "/door.html" && is_html_ending(path)) return refuse_request(404, msg::kNoSuchPage);
  std::shared_ptr<const DoorFile> file;
  if (cache) file = cache->file(files, path);
  else if (auto read = files.file(path)) file = std::make_shared<const DoorFile>(std::move(*read));
  if (!file) return refuse_request(404, msg::kNoSuchPage);
  HttpResponse r;
  r.status = 200;
  r.headers.emplace_back("Content-Type", holds_control_byte(file->media_type) ? std::string("application/octet-stream")
                                                                              : file->media_type);
  r.headers.emplace_back("Cache-Control", "no-store");
  r.headers.emplace_back("X-Frame-Options", "DENY");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("Referrer-Policy", "no-referrer");
  if (auto policy = files.door_page_policy()) {
    std::string csp = *policy;
    if (!csp.empty()) csp += "; ";
    csp += "frame-ancestors 'none'; base-uri 'none'; form-action 'self'";
    if (!holds_control_byte(csp)) r.headers.emplace_back("Content-Security-Policy", std::move(csp));
  }
  // The answer shares the kept bytes rather than copying them.
  r.shared_body = std::shared_ptr<const std::string>(file, &file->bytes);
  return r;
}

}  // namespace qv::serve
