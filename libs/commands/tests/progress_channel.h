// A window's end of a long command's progress channel (export, dump, load,
// copy, generate): each message is read as the command's progress record and
// kept with its text; a test can wait for one, or act on each the moment it
// is sent (the command waits for the send, so what the test does there is in
// place before the command goes on). Also what a test reads of the files the
// writing commands leave.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "qv/core/describe.h"
#include "qv/shell/command_sink.h"

namespace qv::commands::query_testing {

template <class Progress>
class RecordingChannel final : public shell::Channel {
 public:
  std::function<void(const Progress&)> on_each;  // called outside the lock

  bool send(Json message) override { return try_send(message); }
  bool try_send(Json& message) override {
    std::optional<Progress> got;
    {
      std::lock_guard l(m_);
      if (ended_) return false;
      auto p = from_json<Progress>(message);
      if (!p) {
        ADD_FAILURE() << "not a progress message of this command: " << write_json(message);
      } else {
        progress_.push_back(*p);
        texts_.push_back(write_json(message));
        got = *p;
      }
    }
    cv_.notify_all();
    if (got && on_each) on_each(*got);
    return true;
  }
  void when_writable(std::function<void()> fn) override { fn(); }
  void end() override {
    std::lock_guard l(m_);
    ended_ = true;
  }
  bool closed() const override {
    std::lock_guard l(m_);
    return ended_;
  }
  void on_close(std::function<void()>) override {}
  std::uint64_t sent() const override {
    std::lock_guard l(m_);
    return progress_.size();
  }
  // Waits (up to the hang guard) for a message that satisfies `wanted`.
  bool arrived(const std::function<bool(const Progress&)>& wanted,
               std::chrono::seconds within = std::chrono::seconds(60)) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, within, [&] {
      for (const auto& p : progress_)
        if (wanted(p)) return true;
      return false;
    });
  }
  bool first_arrived() {
    return arrived([](const Progress&) { return true; });
  }
  std::vector<Progress> progress() const {
    std::lock_guard l(m_);
    return progress_;
  }
  // The messages as they crossed.
  std::vector<std::string> texts() const {
    std::lock_guard l(m_);
    return texts_;
  }
  // The `rows` count of each message, in decimal as it crossed.
  std::vector<std::string> rows() const {
    std::lock_guard l(m_);
    std::vector<std::string> out;
    for (const auto& p : progress_) out.push_back(std::to_string(p.rows));
    return out;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<Progress> progress_;
  std::vector<std::string> texts_;
  bool ended_ = false;
};

// One call of a long command on its own begun request.
template <class Progress>
struct LongCallRun {
  std::shared_future<shell::CallAnswer> answer;
  std::shared_ptr<RecordingChannel<Progress>> channel;
  std::string request;
};

inline std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether the part file a writing command writes beside its target is left.
inline bool part_file_left(const std::filesystem::path& target) {
  return std::filesystem::exists(target.string() + ".quorvantel-part");
}

}  // namespace qv::commands::query_testing
