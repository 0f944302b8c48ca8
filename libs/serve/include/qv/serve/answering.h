// The only way the sharing server reaches the rest of the program: the
// answering object, seen as an Answerer (a device's questions, letting go of
// what a device holds, who holds what) and as DoorFiles (the door page's
// files and policy). The server knows nothing of sessions or pages.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/json.h"
#include "qv/core/result.h"
#include "qv/serve/records.h"

namespace qv::serve {

// A document already written the way an answer goes out (compact, every
// object's members in ascending byte order of their names): a page of rows
// costs more to build as a tree and write again than to write once.
struct WrittenJson {
  std::string text;
};

// What a question is answered with: a document, or one already written.
using Answered = std::variant<Json, WrittenJson>;

class Answerer {
 public:
  virtual ~Answerer() = default;
  // Whether a device may ask for the command at all, the name compared byte
  // for byte: the gate refuses any other before the answerer is asked.
  virtual bool may_ask(std::string_view cmd) const = 0;
  // One of the device operations, already let through the gate.
  virtual boost::asio::awaitable<Result<Answered, AppError>> answer(DeviceId device, bool may_write, std::string cmd,
                                                                    Json args) = 0;
  // Closes whatever the device holds; reports nothing.
  virtual boost::asio::awaitable<void> let_go(DeviceId device) = 0;
  // The names of the connections the device has open, sorted.
  virtual boost::asio::awaitable<std::vector<std::string>> device_holdings(DeviceId device) = 0;
  // What the person at this machine has open, sorted.
  virtual boost::asio::awaitable<std::vector<std::string>> host_holdings() = 0;
};

struct DoorFile {
  std::string bytes;
  std::string media_type;
};

class DoorFiles {
 public:
  virtual ~DoorFiles() = default;
  // The embedded file of exactly that path ("/door.html"), or none; never a
  // fallback page. Safe to call from many tasks at once.
  virtual std::optional<DoorFile> file(std::string_view path) const = 0;
  // The door page's policy, or none when the program has none configured.
  virtual std::optional<std::string> door_page_policy() const = 0;
};

// One directive of a policy as the door keeps it: trimmed, connect-src made
// 'self', the three directives the door sets itself dropped.
std::optional<std::string> filter_policy_directive(std::string_view piece);
// A whole policy through filter_policy_directive, joined with "; ".
std::string door_policy_from(std::string_view application_policy);

}  // namespace qv::serve
