// What the bridge hands an admitted command to, and what it expects back.
//
// The bridge reads a call from a window's socket, checks the grants with
// the window's label (known to the host, never taken from the page) and then
// calls CommandSink::call. The sink answers once through `reply`, from any
// thread. Streaming commands open the channels named in their arguments with
// the ChannelOpener and send on them; a channel feels the window's socket:
// send() waits while the socket's send queue is full and reports a closed
// window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qv/core/json.h"

namespace qv::shell {

struct CallContext {
  std::string window;   // label of the calling window
  std::string command;  // the command's name
  // The calling socket's number, unique for the program's run; 0 for the
  // command-line client, whose every call comes on a socket of its own.
  std::uint64_t connection = 0;
};

// One call's answer: the command's value, its AppError (an object with
// "kind" and "data"), or a bare refusal text of the bridge or the argument
// reader ("Command x not found", "invalid args ...").
struct CallAnswer {
  enum class Kind : std::uint8_t { Ok, Error, Refusal };
  Kind kind = Kind::Ok;
  Json value;           // Ok: the value; Error: the AppError object
  std::string refusal;  // Refusal: the text

  static CallAnswer ok(Json v) { return {Kind::Ok, std::move(v), {}}; }
  static CallAnswer error(Json app_error) { return {Kind::Error, std::move(app_error), {}}; }
  static CallAnswer refused(std::string text) { return {Kind::Refusal, {}, std::move(text)}; }
  // AppError variants carrying one message.
  static CallAnswer internal(std::string_view message) { return error(app_error("Internal", message)); }
  static CallAnswer rule(std::string_view message) { return error(app_error("Refused", message)); }

  static Json app_error(std::string_view kind, std::string_view message);
};

// The producer end of one request's channel. Messages are numbered 0, 1, ...
// in the order they are sent; end() sends the end marker whose index is the
// number of messages sent. Thread-safe.
class Channel {
 public:
  virtual ~Channel() = default;

  // Sends one message, waiting while the window's send queue is full. Answers
  // false (and sends nothing) when the channel is closed: ended, or the
  // window's socket is gone. Never call it from the bridge's own threads.
  virtual bool send(Json message) = 0;

  // Sends without waiting: answers false and leaves `message` as it was when
  // the queue is full or the channel closed (closed() tells which).
  virtual bool try_send(Json& message) = 0;

  // try_send for a message its producer has already written as JSON text
  // (one compact JSON value): the text goes into the window's frame as it
  // is, so a large message is written once and never copied. On failure
  // `text` is left as it was. The default reads the text back for channels
  // that keep messages as documents.
  virtual bool try_send_text(std::string& text);

  // Runs `fn` once, on some thread, as soon as try_send may succeed again or
  // the channel closed (at once when that already holds). For producers that
  // must not block a thread (awaitable adapters).
  virtual void when_writable(std::function<void()> fn) = 0;

  // Sends the end marker; later sends answer false. Idempotent.
  virtual void end() = 0;

  // Ended, or the window's socket closed.
  virtual bool closed() const = 0;

  // Runs `fn` once when the window's socket closes (at once if it already
  // has), so that a producer can cancel its work. Not run by end().
  virtual void on_close(std::function<void()> fn) = 0;

  // Messages sent so far (the next index).
  virtual std::uint64_t sent() const = 0;

  // Why the last send answered false when the message was larger than the
  // window's socket could ever take (a sentence with both sizes), or none.
  // Such a message never goes, however long its producer waits for room:
  // the producer stops and says so to its call, and the channel and the
  // socket go on (a smaller message, such as a feed's end, still goes).
  virtual std::optional<std::string> refusal() const { return std::nullopt; }
};

// Opens the channels that a call's arguments name. A channel reference in the
// arguments is the page's own id, written {"$channel": N}.
class ChannelOpener {
 public:
  using OpenFn = std::function<std::shared_ptr<Channel>(std::uint64_t id)>;
  ChannelOpener() = default;
  explicit ChannelOpener(OpenFn fn) : fn_(std::move(fn)) {}

  static bool is_reference(const Json& v);
  // The channel named by `ref`, or nullptr when `ref` names none (not a
  // reference, or no socket behind this call). Opening the same id twice on
  // one call answers two producers on one page receiver: don't.
  std::shared_ptr<Channel> open(const Json& ref) const;

 private:
  OpenFn fn_;
};

class CommandSink {
 public:
  virtual ~CommandSink() = default;
  // Called on a bridge thread for every admitted call; must not block. The
  // answer goes through `reply` exactly once, from any thread.
  virtual void call(const CallContext& ctx, Json args, ChannelOpener channels,
                    std::function<void(CallAnswer)> reply) = 0;
  // The socket numbered `connection` closed: nothing more comes from that
  // page. Called once per socket, on a bridge thread; must not block.
  virtual void connection_closed(std::uint64_t connection) { (void)connection; }
};

// Broadcast events to the windows (the bridge implements it).
class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every window that listens to `event`.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // To the windows of one label that listen to `event`.
  virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
};

}  // namespace qv::shell
