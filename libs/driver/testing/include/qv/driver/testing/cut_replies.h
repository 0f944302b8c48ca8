// What a driver that speaks HTTP makes of a reply broken off anywhere: the
// reply to one request passed whole through a cutting proxy, then cut at
// each of its cut points (qv/testing/cutting_proxy.h). Every cut must end
// as the connection's failure, worth trying again: never as an answer, nor
// as the server's refusal of the statement. And of a reply that never
// came, to a statement the server read and may have run: it must reach the
// server once, never sent again behind the person's back.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/error.h"
#include "qv/driver/testing/stream_kit.h"
#include "qv/testing/cutting_proxy.h"
#include "qv/testing/http_peer.h"

namespace qv::driver::testing {

// The error a statement's items ended with; none when they ended well.
inline std::optional<AppError> ending_error(const Items& items) {
  for (const auto& item : items)
    if (!item) return item.error();
  return std::nullopt;
}

// The error an opening (or any other call) failed with; none when it did not.
template <class T>
std::optional<AppError> failure_of(const Result<T, AppError>& r) {
  if (r) return std::nullopt;
  return r.error();
}

// Asks (`ask`: the error its answer ended with, none for an answer) once
// with the reply to the next request holding `marker` whole, then once for
// each of that reply's cut points with the reply cut there. Answers a line
// for every ask that did not end as the connection's failure, retriable,
// naming the cut and what came instead; none when each did.
template <class Ask>
std::vector<std::string> cuts_not_lost(qv::testing::CuttingProxy& proxy, const std::string& marker, Ask ask) {
  proxy.arm(marker, std::nullopt);
  if (std::optional<AppError> e = ask()) return {"the whole reply failed: " + display_app_error(*e)};
  const std::vector<qv::testing::CutPoint> points = qv::testing::cut_points(proxy.kept());
  if (points.empty()) return {"no whole reply to a request holding " + marker + " passed the proxy"};
  std::vector<std::string> not_lost;
  for (const auto& point : points) {
    proxy.arm(marker, point.bytes);
    const std::optional<AppError> e = ask();
    const auto* lost = e ? std::get_if<AppError::Connection>(&e->value) : nullptr;
    if (lost && lost->retriable) continue;
    std::string came = !e ? "an answer" : display_app_error(*e) + (lost ? " (not worth trying again)" : "");
    not_lost.push_back("cut " + std::string(point.where) + " (" + std::to_string(point.bytes) + " bytes): " + came);
  }
  return not_lost;
}

// The requests that reached `server` with `marker` in their path or body.
inline std::size_t requests_holding(const qv::testing::HttpPeer& server, const std::string& marker) {
  const auto seen = server.requests();
  return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [&](const qv::testing::PeerRequest& r) {
    return r.path.find(marker) != std::string::npos || r.body.find(marker) != std::string::npos;
  }));
}

// Asks (`ask`: the error its answer ended with, none for an answer) with
// no byte of the reply to a request holding `marker` ever sent: `server`
// reads the request, and may act on it, but the connection closes first, as
// one kept alive does when the server's idle limit strikes just then.
// Answers a line for what went otherwise than the request reaching the
// server once and ending as the connection's failure, worth trying again;
// none when it did.
template <class Ask>
std::vector<std::string> sent_once_when_unanswered(qv::testing::CuttingProxy& proxy,
                                                   const qv::testing::HttpPeer& server, const std::string& marker,
                                                   Ask ask) {
  const std::size_t before = requests_holding(server, marker);
  proxy.arm(marker, 0);
  const std::optional<AppError> e = ask();
  proxy.arm("", std::nullopt);
  std::vector<std::string> faults;
  if (const std::size_t times = requests_holding(server, marker) - before; times != 1)
    faults.push_back("reached the server " + std::to_string(times) + " times");
  const auto* lost = e ? std::get_if<AppError::Connection>(&e->value) : nullptr;
  if (!lost || !lost->retriable)
    faults.push_back(!e ? "an answer" : display_app_error(*e) + (lost ? " (not worth trying again)" : ""));
  return faults;
}

}  // namespace qv::driver::testing
