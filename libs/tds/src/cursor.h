// Reading primitives over the payload buffer, for the decoders of one token.
// A read that runs past the bytes received throws NeedMore (the token is then
// retried once more bytes have come); a malformed token throws Fail. Neither
// leaves the decoder: decode_token turns them into its outcome.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "qv/tds/decode.h"
#include "qv/tds/error.h"
#include "messages.h"

namespace qv::tds::detail {

struct NeedMore {
  std::size_t needed;
};
struct Fail {
  TdsError error;
};

[[noreturn]] inline void fail(TdsError e) { throw Fail{std::move(e)}; }
[[noreturn]] inline void fail_protocol(std::string t) { throw Fail{TdsError::protocol(std::move(t))}; }
inline TdsError fill_whole_buffer() { return TdsError::io(IoKind::UnexpectedEof, msg::kFailedFillWholeBuffer); }

class Cursor {
 public:
  Cursor(const PayloadBuffer& buf, bool dry) : segs_(buf.segments()), dry_(dry), total_(buf.size()) {
    if (!segs_.empty()) {
      p_ = segs_[0].data() + buf.head();
      e_ = segs_[0].data() + segs_[0].size();
    }
  }
  bool dry() const { return dry_; }
  std::size_t consumed() const { return consumed_; }
  std::size_t remaining() const { return total_ - consumed_; }

  std::uint8_t u8() {
    if (p_ != e_) {
      ++consumed_;
      return *p_++;
    }
    std::uint8_t b;
    take(&b, 1);
    return b;
  }
  std::uint16_t u16() {
    std::uint8_t b[2];
    take(b, 2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  }
  std::uint32_t u32() {
    std::uint8_t b[4];
    take(b, 4);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  }
  std::uint64_t u64() {
    std::uint64_t lo = u32();
    std::uint64_t hi = u32();
    return lo | (hi << 32);
  }
  std::uint64_t uint_n(std::size_t n) {
    std::uint8_t b[8];
    take(b, n);
    std::uint64_t v = 0;
    for (std::size_t i = n; i-- > 0;) v = (v << 8) | b[i];
    return v;
  }
  void take(void* dst, std::size_t n) {
    if (static_cast<std::size_t>(e_ - p_) >= n) {
      std::memcpy(dst, p_, n);
      p_ += n;
      consumed_ += n;
      return;
    }
    if (remaining() < n) throw NeedMore{consumed_ + n};
    auto* d = static_cast<std::uint8_t*>(dst);
    while (n > 0) {
      if (p_ == e_) next_segment();
      std::size_t k = std::min<std::size_t>(n, static_cast<std::size_t>(e_ - p_));
      std::memcpy(d, p_, k);
      d += k;
      p_ += k;
      consumed_ += k;
      n -= k;
    }
  }
  void skip(std::size_t n) {
    if (remaining() < n) throw NeedMore{consumed_ + n};
    while (n > 0) {
      if (p_ == e_) next_segment();
      std::size_t k = std::min<std::size_t>(n, static_cast<std::size_t>(e_ - p_));
      p_ += k;
      consumed_ += k;
      n -= k;
    }
  }
  // The next n bytes in place when they lie in one segment (consumed), else
  // null and nothing consumed.
  const std::uint8_t* contiguous(std::size_t n) {
    if (static_cast<std::size_t>(e_ - p_) < n) return nullptr;
    const std::uint8_t* r = p_;
    p_ += n;
    consumed_ += n;
    return r;
  }
  // Appends n bytes to `dst`, growing it at most `step` bytes ahead of what
  // has arrived; in dry mode the bytes are only skipped.
  void take_chunked(Bytes& dst, std::size_t n, std::size_t step = 8192) {
    if (dry_) {
      skip(n);
      return;
    }
    if (remaining() < n) {
      // Only what arrived is ever held: the token is retried with more bytes.
      throw NeedMore{consumed_ + n};
    }
    while (n > 0) {
      std::size_t s = std::min(step, n);
      std::size_t old = dst.size();
      if (dst.capacity() < old + s) dst.reserve(std::max(old + s, std::min(dst.capacity() * 2, old + n)));
      dst.resize(old + s);
      take(dst.data() + old, s);
      n -= s;
    }
  }

 private:
  void next_segment() {
    ++si_;
    p_ = segs_[si_].data();
    e_ = p_ + segs_[si_].size();
  }
  const std::deque<Bytes>& segs_;
  bool dry_;
  std::size_t total_;
  std::size_t si_ = 0;
  const std::uint8_t* p_ = nullptr;
  const std::uint8_t* e_ = nullptr;
  std::size_t consumed_ = 0;
};

// A cursor over a token body already in memory: every take checks the bytes
// left and fails with "failed to fill whole buffer".
struct BodyCursor {
  const std::uint8_t* p;
  std::size_t n;
  std::size_t pos = 0;
  std::size_t left() const { return pos < n ? n - pos : 0; }
  void need(std::size_t k) {
    if (left() < k) {
      pos = n;
      fail(fill_whole_buffer());
    }
  }
  std::uint8_t u8() {
    need(1);
    return p[pos++];
  }
  std::uint16_t u16() {
    need(2);
    std::uint16_t v = static_cast<std::uint16_t>(p[pos] | (p[pos + 1] << 8));
    pos += 2;
    return v;
  }
  std::uint32_t u32() {
    need(4);
    std::uint32_t v = static_cast<std::uint32_t>(p[pos]) | (static_cast<std::uint32_t>(p[pos + 1]) << 8) |
                      (static_cast<std::uint32_t>(p[pos + 2]) << 16) | (static_cast<std::uint32_t>(p[pos + 3]) << 24);
    pos += 4;
    return v;
  }
};

}  // namespace qv::tds::detail
