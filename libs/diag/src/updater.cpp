#include "qv/diag/updater.h"

#include <sys/utsname.h>

#include "qv/core/json.h"
#include "qv/diag/messages.h"
#include "qv/diag/minisign.h"
#include "qv/diag/semver.h"
#include "qv/http/client.h"
#include "qv/core/ascii_case.h"

namespace qv::diag {

using boost::asio::awaitable;

namespace {

bool is_https(std::string_view url) { return qv::text::ascii_istarts_with(url, "https://"); }

bool has_visible(std::string_view s) {
  for (unsigned char c : s)
    if (!(c == ' ' || (c >= 0x09 && c <= 0x0d))) return true;
  return false;
}

const std::string* string_member(const Json& o, std::string_view key) {
  const Json* v = o.find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

// The body piece by piece, refused once it passes `limit`: read_all would
// hold whatever the server chose to send.
awaitable<Result<std::string, std::string>> read_at_most(http::Response& response, std::size_t limit,
                                                         std::string_view too_large) {
  std::string out;
  for (;;) {
    auto piece = co_await response.next();
    if (!piece) co_return err(piece.error().text);
    if (!*piece) co_return out;
    if ((*piece)->size() > limit - out.size()) co_return err(std::string(too_large));
    out += **piece;
  }
}

// A GET whose every status is handed back: the updater words a failing one
// itself. The error is the HTTP client's own description.
awaitable<Result<http::Response, std::string>> get(http::Client& client, const std::string& url, std::string accept,
                                                   std::chrono::milliseconds limit) {
  http::Request req;
  req.url = url;
  req.headers = {{"Accept", std::move(accept)}};
  req.timeout = limit;
  req.fail_on_status = false;
  auto sent = co_await client.send(std::move(req));
  if (!sent) co_return err(sent.error().text);
  co_return std::move(*sent);
}

}  // namespace

std::string running_platform() {
  struct utsname u {};
  if (::uname(&u) != 0) return "linux-unknown";
  return std::string("linux-") + u.machine;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

Result<std::optional<Release>, std::string> read_manifest(std::string_view text, const UpdaterConfig& config) {
  auto parsed = parse_json(text);
  if (!parsed) return err(std::string(msg::kBadManifest) + parsed.error().message);
  const Json& doc = *parsed;
  if (!doc.is_object()) return err(std::string(msg::kBadManifest) + "the document is not an object");
  const std::string* version = string_member(doc, "version");
  if (!version) return err(std::string(msg::kBadManifest) + "`version` is missing");
  auto offered = parse_semver(*version);
  auto running = parse_semver(config.current_version);
  if (!offered || !running) return err(std::string(msg::kBadVersion));
  const Json* platforms = doc.find("platforms");
  if (!platforms || !platforms->is_object()) return err(std::string(msg::kBadManifest) + "`platforms` is missing");
  const Json* member = platforms->find(config.platform);
  if (!member || !member->is_object())
    return err(std::string(msg::kNoPlatformBefore) + config.platform + std::string(msg::kNoPlatformAfter));
  const std::string* url = string_member(*member, "url");
  if (!url) return err(std::string(msg::kNoUrl));
  const std::string* signature = string_member(*member, "signature");
  if (!signature) return err(std::string(msg::kNoSignature));
  if (compare_semver(*offered, *running) <= 0) return std::optional<Release>();
  Release r;
  r.version = *version;
  if (auto* n = string_member(doc, "notes")) r.notes = *n;
  if (auto* d = string_member(doc, "pub_date")) r.pub_date = *d;
  r.url = *url;
  r.signature = *signature;
  return std::optional<Release>(std::move(r));
}

awaitable<Result<std::optional<Release>, std::string>> ask_update_site(http::Client& client,
                                                                       const UpdaterConfig& config) {
  if (!is_https(config.address)) co_return err(std::string(msg::kNotSecure));
  auto sent = co_await get(client, config.address, "application/json", config.limit);
  if (!sent) co_return err(sent.error());
  const long status = sent->status();
  if (status == 204) co_return std::optional<Release>();
  if (status < 200 || status > 299) co_return err(std::string(msg::kNoValidRelease));
  auto body = co_await read_at_most(*sent, config.manifest_limit, msg::kManifestTooLarge);
  if (!body) co_return err(body.error());
  co_return read_manifest(*body, config);
}

std::optional<UpdateOffer> keep_found_update(UpdateSlots& slots, std::optional<Release> result) {
  std::optional<UpdateOffer> offer;
  if (result) {
    offer.emplace();
    offer->version = result->version;
    if (result->notes && has_visible(*result->notes)) offer->notes = *result->notes;
  }
  std::lock_guard l(slots.found_m);
  slots.found_update = std::move(result);
  return offer;
}

awaitable<Result<std::string, std::string>> download_package(http::Client& client, const UpdaterConfig& config,
                                                             const Release& release) {
  if (!is_https(release.url)) co_return err(std::string(msg::kPackageNotSecure));
  auto sent = co_await get(client, release.url, "application/octet-stream", config.limit);
  if (!sent) co_return err(sent.error());
  const long status = sent->status();
  if (status < 200 || status > 299) {
    std::string text = "`" + std::string(msg::kDownloadStatus) + std::to_string(status);
    if (auto phrase = reason_phrase(status); !phrase.empty()) text += " " + std::string(phrase);
    co_return err(text + "`");
  }
  auto body = co_await read_at_most(*sent, config.package_limit, msg::kPackageTooLarge);
  if (!body) co_return err(body.error());
  if (auto checked = verify_minisign(*body, release.signature, config.public_key, release.version); !checked)
    co_return err(checked.error());
  co_return std::move(*body);
}

}  // namespace qv::diag
