// What a driver that speaks HTTP makes of a reply broken off anywhere: the
// reply to one request passed whole through a cutting proxy, then cut at
// each of its cut points (qv/testing/cutting_proxy.h). Every cut must end
// as the connection's failure, worth trying again: never as an answer, nor
// as the server's refusal of the statement.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qv/core/error.h"
#include "qv/driver/testing/stream_kit.h"
#include "qv/testing/cutting_proxy.h"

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

}  // namespace qv::driver::testing
