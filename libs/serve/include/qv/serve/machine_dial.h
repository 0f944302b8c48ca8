// The device side of one exchange with a paired machine: one request over a
// new client pinned to the machine's certificate, its status tested, a
// refusal read back into the machine's own AppError. Also the presence
// list's one JSON form, which the host's who route and both presence
// commands share.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/result.h"
#include "qv/secrets/secret_text.h"
#include "qv/serve/pinned_client.h"
#include "qv/serve/records.h"

namespace qv::rt {
class Runtime;
}

namespace qv::serve {

// What this device reads of a reply at most: a refusal, a greeting, a
// presence list or a pairing is small; an answer to a question holds rows.
inline constexpr std::size_t kSmallReplyLimit = std::size_t{1} << 20;
inline constexpr std::size_t kAskReplyLimit = std::size_t{256} << 20;

struct MachineRequest {
  std::string at;           // as stored or typed; the messages quote it so
  std::string fingerprint;  // the pin
  std::optional<secrets::SecretText> token;
  std::string route;  // "/hello"
  std::string method = "GET";
  std::optional<std::string> body;
  std::size_t max_body = kSmallReplyLimit;
  // The reply carries a credential (a pairing's token): its body is read
  // into MachineReply::secret_body, a zeroing holder, and nowhere else.
  bool secret_answer = false;
  // How long the machine may take to begin its answer (kAnswerWait).
  std::chrono::milliseconds answer_wait = kAnswerWait;
  // How much longer the whole exchange may take (kAnswerCarry).
  std::chrono::milliseconds carry = kAnswerCarry;
};

// A reply with a status from 200 to 299.
struct MachineReply {
  long status = 0;
  std::string body;
  bool cut_short = false;  // longer than the request's max_body
  std::optional<secrets::SecretText> secret_body;
};

// Dials on the blocking pool; a status outside 200..299 becomes read_refusal's error.
boost::asio::awaitable<Result<MachineReply, AppError>> send_to_machine(rt::Runtime& runtime, MachineRequest request);

// The machine's own AppError when the body is one, else "the other machine
// refused with {code} {phrase}", not retriable. Never fails.
AppError read_refusal(long status, std::string_view body);
// The registered reason phrase of a status, or "<unknown status code>".
std::string_view reason_phrase(long status);

// The strict reader of an AppError in its wire form (also its positional
// form); the reason is for tests only, nobody is shown it.
Result<AppError, std::string> read_app_error(std::string_view text);

// Compact, keys "name" then "open", only the escapes JSON requires.
std::string write_presence_list(const std::vector<Someone>& list);
Result<std::vector<Someone>, std::string> read_presence_list(std::string_view text);

}  // namespace qv::serve
