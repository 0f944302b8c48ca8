#include "qv/core/feed.h"

#include <limits>

#include "qv/core/json.h"

namespace qv {

std::optional<BodyFrame> body_frame(std::string_view body) {
  if (body.size() < 5 || body[0] != '\0') return std::nullopt;
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(body[i])); };
  return BodyFrame{(b(1) << 24) | (b(2) << 16) | (b(3) << 8) | b(4), body.substr(5)};
}

BodyText body_as_bytes(std::optional<std::string_view> wire) {
  BodyText t;
  if (!wire) return t;
  constexpr auto cap = std::numeric_limits<std::uint32_t>::max();
  t.body_bytes = wire->size() > cap ? cap : static_cast<std::uint32_t>(wire->size());
  t.body_truncated = wire->size() > kFeedBodyCeiling;
  t.body = repair_utf8(wire->substr(0, kFeedBodyCeiling));
  return t;
}

std::pair<std::string, bool> decoded_text(std::string text) {
  if (text.size() <= kFeedBodyCeiling) return {std::move(text), false};
  // Cut before the character that would cross the ceiling.
  std::size_t cut = kFeedBodyCeiling;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return {std::move(text), true};
}

BodyEncoding encoding_without_decoding(std::optional<std::string_view> wire, SchemaFault why) {
  if (!wire) return BodyEncoding{BodyEncoding::Plain{}};
  auto frame = body_frame(*wire);
  if (!frame) return BodyEncoding{BodyEncoding::Plain{}};
  return BodyEncoding{BodyEncoding::Undecoded{frame->schema_id, why}};
}

}  // namespace qv

#include <cstdio>
#include <iostream>
#include <iterator>

#include "qv/core/probe.h"

namespace qv {
namespace {

// qv-core feed-body [hex]: the body given as hex (or raw bytes on stdin),
// printed as a window would receive its body fields; a framed body is shown
// undecoded with the fault `noRegistry`, since nothing here asks a registry.
const bool probe_registered =
    probe::add("feed-body", "frame and cut a message body (hex argument or raw stdin) as a feed message carries it",
               [](const std::vector<std::string>& args) {
                 std::string bytes;
                 if (!args.empty()) {
                   std::string hex;
                   for (char c : args[0])
                     if (c != ' ') hex.push_back(c);
                   if (hex.size() % 2) return 2;
                   for (std::size_t i = 0; i < hex.size(); i += 2)
                     bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
                 } else {
                   bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
                 }
                 BodyText t = body_as_bytes(std::string_view(bytes));
                 FeedMessage m;
                 m.position.value = FeedPosition::Unpositioned{};
                 m.body_bytes = t.body_bytes;
                 m.body_truncated = t.body_truncated;
                 m.encoding = encoding_without_decoding(std::string_view(bytes), SchemaFault::NoRegistry);
                 Json j = to_json(m);
                 Json out = Json::object();
                 out.push("bodyBytes", *j.find("bodyBytes"));
                 out.push("bodyTruncated", *j.find("bodyTruncated"));
                 out.push("bodyTextBytes", static_cast<unsigned long long>(t.body ? t.body->size() : 0));
                 out.push("encoding", *j.find("encoding"));
                 std::printf("%s\n", write_json(out).c_str());
                 return 0;
               });

}  // namespace
}  // namespace qv
