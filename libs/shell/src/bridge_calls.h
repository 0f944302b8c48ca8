// The reading of one text message from a window's socket: a call, checked
// against the window's grants and handed to the commands, or one of the
// shell's built-in event operations. The socket itself (bridge.cpp, on Beast)
// is seen through WindowSocket.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qv/core/json.h"
#include "qv/shell/command_sink.h"
#include "qv/shell/grants.h"

namespace qv::shell::bridge {

// What the reading of a message needs of the socket it came in on.
class WindowSocket {
 public:
  virtual ~WindowSocket() = default;
  // The label the socket was opened for, as the bridge bound it.
  virtual const std::string& window() const = 0;
  // The socket's number (CallContext::connection).
  virtual std::uint64_t connection() const { return 0; }
  // Queues one message for the window.
  virtual void send(std::string text) = 0;
  // Queues one message later, from any thread: an answer that comes after
  // the call was handed over. Does nothing once the socket is gone.
  virtual std::function<void(std::string)> sender() = 0;
  // The same for the answer `text` of the call `id`: one larger than the
  // socket has room for is replaced by a refusal of that call saying so
  // (answer_too_large), never sent to end the socket.
  virtual std::function<void(std::int64_t id, std::string text)> answerer() {
    return [send = sender()](std::int64_t, std::string text) { send(std::move(text)); };
  }
  // Starts or stops passing the event `event` to this window.
  virtual void listen(const std::string& event, bool on) = 0;
  // Passes an event to every listening window, or to those of label `to`.
  virtual void emit(std::optional<std::string_view> to, std::string_view event, const Json& payload) = 0;
  // Opens the channels a call's arguments name, on this socket.
  virtual ChannelOpener channel_opener() = 0;
  virtual CommandSink& commands() = 0;
  // The grants every call on it is checked against.
  virtual const GrantOf& grants() const = 0;
  // Whether calls of the command carry a secret.
  virtual bool carries_secrets(std::string_view command) const { return false; }
};

// Why a message cannot be answered at all; the socket is then closed with
// the matching close code, and close_reason's sentence.
enum class MessageFault : unsigned char {
  NotJson,   // bad payload
  NotACall,  // policy error: not an object, or no id
  TooLarge,  // message too big: above the limit, with no id to answer under
  Binary,    // unsupported data: the calls are text
};

// The reason a socket closed for `fault` carries: the program's sentence
// (for a message above the limit, its size and the limit), cut within the
// 123 bytes a close frame holds on a character boundary.
std::string close_reason(MessageFault fault, std::uint64_t size, std::uint64_t limit);
// A sentence cut within a close frame's 123 bytes, on a character boundary.
std::string within_close_reason(std::string_view sentence);

// The answer that stands for the call `id`'s answer of `size` bytes, more
// than its socket had `room` for.
std::string answer_too_large(std::int64_t id, std::uint64_t size, std::uint64_t room);

// Reads and answers (or hands over) one text message. A message of a
// command that carries secrets, or one whose command cannot be seen before
// it is read, is read as a secret (qv/core/json_secret.h) and what is
// left of it here is overwritten; the text itself is the caller's to
// overwrite.
std::optional<MessageFault> handle_message(std::string_view text, WindowSocket& socket);

// The command a message names, seen without reading the message whole: the
// value of the first member "cmd" of its top-level object. None when the
// text is no object, has no such member before it ends or goes wrong, or
// writes the name or a key before it with escapes.
std::optional<std::string_view> peek_command(std::string_view text);

// The text of a call's answer: {"id":N,"ok":...} or {"id":N,"err":...}.
std::string answer_text(std::int64_t id, const CallAnswer& a);

// Learns the id of a call whose message is read in pieces and never held
// whole (one above the socket's limit, read past and let go): the value of
// the first member "id" of its top-level object, wherever in the message it
// stands, as it goes by. Nothing of the message is kept but the id itself.
class CallIdScanner {
 public:
  // Reads the next piece of the message; true once the id is known, or is
  // known never to come (the text is no object, or goes wrong before it).
  bool feed(std::string_view piece);
  // The id as written (one JSON value: a number, a text, a literal), once
  // known; none when the message names none the scanner could take.
  std::optional<std::string> id() const;

 private:
  enum class State : unsigned char {
    Start,       // before the object
    Key,         // before a member's name, or the object's end
    InKey,       // in a member's name
    Colon,       // after a member's name
    Value,       // before a member's value
    InString,    // in a text value, or a text inside a nested value
    Nested,      // in an object or array value
    Bare,        // in a number or literal value
    AfterValue,  // after a member's value
    IdText,      // in the id, written as a text
    IdBare,      // in the id, written as a number or literal
    Done,
  };
  State state_ = State::Start;
  std::size_t depth_ = 0;  // nesting inside the member's value
  bool escaped_ = false;   // the last character of a text was a backslash
  bool plain_key_ = true;  // the member's name so far is "id" or a start of it, with no escapes
  std::string key_;
  std::string id_;
  bool found_ = false;
};

// The answer to a call whose message was larger than the socket takes: the
// call refused under its id as written (CallIdScanner::id), with a sentence
// that names the message's size and the limit.
std::string oversized_answer(std::string_view id, std::uint64_t size, std::uint64_t limit);

}  // namespace qv::shell::bridge
