// What the runs of a begun request share: the end of the request on every
// way out, and the refusal of one whose session went while it waited.
#pragma once

#include <string>

#include "qv/session/session.h"

namespace qv::session {

// Ends a begun request when the run that works for it is dropped part way.
// Only a request of the run's own session: a run that named a request begun
// on another session (a device's guess at a window's) was refused its claim
// and must leave that reading running.
class RequestEnder {
 public:
  RequestEnder(Registry r, std::string id, std::string session)
      : registry_(std::move(r)), id_(std::move(id)), session_(std::move(session)) {}
  RequestEnder(const RequestEnder&) = delete;
  RequestEnder& operator=(const RequestEnder&) = delete;
  ~RequestEnder() {
    if (armed_) registry_->end_request(id_, session_);
  }
  void disarm() { armed_ = false; }

 private:
  Registry registry_;
  std::string id_;
  std::string session_;
  bool armed_ = true;
};

// A session looked up for a request claimed on it is gone only when it was
// closed while the request waited for its connection.
inline AppError gone_while_waiting(AppError e, const std::string& session) {
  return e == no_session(session) ? closed_while_it_waited() : e;
}

}  // namespace qv::session
