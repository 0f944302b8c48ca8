#include "qv/transfer/sink.h"

namespace qv::transfer {

Written BufferedSink::write(std::string_view bytes) {
  if (bytes.size() <= kCapacity - buffer_.size()) {
    buffer_.append(bytes);
    return {};
  }
  if (auto f = flush(); !f) return f;
  if (bytes.size() >= kCapacity) {
    if (auto w = file_.write(bytes); !w) return w;
    bytes_ += bytes.size();
    return {};
  }
  buffer_.append(bytes);
  return {};
}

Written BufferedSink::flush() {
  if (buffer_.empty()) return {};
  if (auto w = file_.write(buffer_); !w) return w;
  bytes_ += buffer_.size();
  buffer_.clear();
  return {};
}

}  // namespace qv::transfer
