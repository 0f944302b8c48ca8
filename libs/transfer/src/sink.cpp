#include "qv/transfer/sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::transfer {

Written FdSink::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return qv::err(OutputError{OutputErrorKind::Io, std::strerror(errno)});
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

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
