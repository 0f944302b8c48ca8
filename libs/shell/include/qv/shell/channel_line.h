// What a client of the bridge needs of one channel message before anything
// else: which channel it is on, whether it ends that channel, and a result
// chunk's sequence number, read off the front of the text without parsing
// the rows behind them. A chunk can then be acknowledged the moment it
// arrives, and its text handed on as it came.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::shell {

struct ChannelLine {
  std::uint64_t channel = 0;
  bool end = false;                  // {"channel":N,"index":I,"end":true}
  std::optional<std::uint32_t> seq;  // a result chunk's, {"shape":"rows","data":{"requestId":..,"seq":N,..
};

// Reads the front of a message in exactly the compact form the bridge writes;
// nothing for any other text (the caller then parses it whole). A message that
// is neither an end nor a result chunk answers its channel and no seq.
std::optional<ChannelLine> read_channel_line(std::string_view text);

// The value of a call's plain answer, {"id":ID,"ok":VALUE}, exactly as the
// bridge writes it: VALUE is then the compact writer's text, which parsed and
// written again is the same text, so a client may hand it on as it came
// instead of reading a whole page of rows into a tree and writing it again.
// Nothing for any other text.
std::optional<std::string_view> read_plain_answer(std::string_view text, std::uint64_t id);

}  // namespace qv::shell
