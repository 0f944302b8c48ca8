// A chunk sink that does what the window does with each chunk: writes it as
// the JSON text the window's frame carries and acknowledges it at once. It
// counts the bytes written and the milliseconds from `start` to the first
// chunk. Like the window's sink it gives the rows' storage back once written.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "qv/core/json.h"
#include "qv/driver/spare_rows.h"
#include "qv/session/chunk_json.h"
#include "qv/session/session.h"

namespace qv::bench {

class AckingSink final : public session::ChunkSink {
 public:
  using Clock = std::chrono::steady_clock;
  explicit AckingSink(session::Registry r, Clock::time_point start = Clock::now())
      : registry_(std::move(r)), start_(start) {}
  session::Answer<void> send(ResultChunk chunk, rt::CancelSignal) override {
    if (first_ms < 0) first_ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
    const auto& rc = std::get<RowChunk>(chunk.value);
    const std::string request = rc.request_id.value;
    const std::uint32_t seq = rc.seq;
    text_.clear();
    session::write_chunk_json(chunk, text_);
    bytes += text_.size();
    driver::give_back_rows(std::move(std::get<RowChunk>(chunk.value).rows));
    (void)registry_->acknowledge_chunk(request, seq);
    co_return session::Done{};
  }
  std::uint64_t bytes = 0;
  double first_ms = -1;

 private:
  session::Registry registry_;
  Clock::time_point start_;
  std::string text_;
};

}  // namespace qv::bench
