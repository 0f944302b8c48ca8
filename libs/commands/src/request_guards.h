// Guards the long commands (export, dump, copy, load) hold for the length of
// their run, so that every way out, a dropped task included, leaves the
// registry and the chosen file as they should be.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "qv/commands/files.h"
#include "qv/shell/command_sink.h"
#include "qv/session/session.h"
#include "qv/transfer/sink.h"

namespace qv::commands {

// The begun request's cancel signal, for the waits a command makes before it
// claims the request (a statement left running on the session holds its
// connection, and a cancel answers at once all the same). None when the
// request was not begun, which its claim refuses in its turn.
inline rt::CancelSignal cancel_of(const session::Registry& sessions, const std::string& request) {
  auto early = sessions->claim_request(request);
  return early ? early->cancel : rt::CancelSignal::none();
}

// Ends the begun request when the command leaves.
class RequestEnder {
 public:
  RequestEnder(session::Registry r, std::string id) : registry_(std::move(r)), id_(std::move(id)) {}
  RequestEnder(const RequestEnder&) = delete;
  RequestEnder& operator=(const RequestEnder&) = delete;
  ~RequestEnder() { registry_->end_request(id_); }

 private:
  session::Registry registry_;
  std::string id_;
};

// The part file, removed when the command leaves without handing it on (a
// failure, a cancel, or the task dropped part way): half a result or half a
// schema under a name the person chose is a file somebody will trust.
class PartKeeper {
 public:
  explicit PartKeeper(PartFile f) : file_(std::move(f)) {}
  PartKeeper(const PartKeeper&) = delete;
  PartKeeper& operator=(const PartKeeper&) = delete;
  ~PartKeeper() {
    if (armed_) file_.abandon();
  }
  PartFile& file() { return file_; }
  PartFile take() {
    armed_ = false;
    return std::move(file_);
  }

 private:
  PartFile file_;
  bool armed_ = true;
};

// The part file as the writers' byte sink: every write goes through
// PartFile::write, and its own error is kept for the answer, since an output
// error carries only text.
class PartFileSink final : public transfer::ByteSink {
 public:
  explicit PartFileSink(PartFile& f) : file_(f) {}
  transfer::Written write(std::string_view bytes) override {
    auto w = file_.write(bytes);
    if (w) return {};
    failure_ = w.error();
    const auto* internal = std::get_if<AppError::Internal>(&w.error().value);
    return qv::err(transfer::OutputError{transfer::OutputErrorKind::Io,
                                         internal ? internal->message : display_app_error(w.error())});
  }
  const std::optional<AppError>& failure() const { return failure_; }

 private:
  PartFile& file_;
  std::optional<AppError> failure_;
};

// Syncs, closes and renames the part file onto the chosen name: the last
// steps of a command that wrote a whole file.
inline Result<void, AppError> hand_on(PartKeeper& part) {
  if (auto synced = part.file().sync(); !synced) return err(synced.error());
  if (auto closed = part.file().close(); !closed) return err(closed.error());
  return finish_export_file(part.take());
}

// Ends a progress channel when the command's handler leaves, so the window
// learns that no more messages come.
struct ChannelEnder {
  std::shared_ptr<shell::Channel> channel;
  explicit ChannelEnder(std::shared_ptr<shell::Channel> c) : channel(std::move(c)) {}
  ChannelEnder(const ChannelEnder&) = delete;
  ChannelEnder& operator=(const ChannelEnder&) = delete;
  ~ChannelEnder() { channel->end(); }
};

}  // namespace qv::commands
