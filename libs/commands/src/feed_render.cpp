#include "qv/commands/feed_render.h"

#include <limits>
#include <map>

namespace qv::commands {

namespace {

void bytes_as_text(FeedMessage& out, std::string& wire) {
  // A body within the ceiling that is already text is its own text: it is
  // handed on, not copied (a busy topic's bodies are most of its bytes).
  if (wire.size() <= kFeedBodyCeiling && is_valid_utf8(wire)) {
    out.body = std::move(wire);
    out.body_truncated = false;
    return;
  }
  BodyText t = body_as_bytes(wire);
  out.body = std::move(t.body);
  out.body_truncated = t.body_truncated;
}

}  // namespace

boost::asio::awaitable<std::vector<FeedMessage>> render_feed_messages(std::vector<brokers::BrokerMessage> messages,
                                                                      brokers::SchemaCache& cache) {
  // 1-2: every framed body's schema id, asked once per run.
  std::vector<std::uint32_t> ids;
  for (const auto& m : messages)
    if (m.body)
      if (auto frame = body_frame(*m.body)) ids.push_back(frame->schema_id);
  std::map<std::uint32_t, brokers::SchemaLookup> resolved;
  if (!ids.empty()) resolved = co_await brokers::resolve_schema_ids(cache, std::move(ids));

  std::vector<FeedMessage> out;
  out.reserve(messages.size());
  for (auto& m : messages) {
    FeedMessage f;
    f.headers.reserve(m.headers.size());
    for (auto& [name, value] : m.headers) f.headers.push_back(FeedHeader{std::move(name), std::move(value)});
    f.timestamp_ms = m.timestamp_ms;
    f.key = std::move(m.key);
    f.position = brokers::to_feed_position(m.position);
    constexpr auto cap = std::numeric_limits<std::uint32_t>::max();
    f.body_bytes = !m.body ? 0 : m.body->size() > cap ? cap : static_cast<std::uint32_t>(m.body->size());
    f.encoding.value = BodyEncoding::Plain{};
    if (!m.body) {
      out.push_back(std::move(f));
      continue;
    }
    std::string& wire = *m.body;
    auto frame = body_frame(wire);
    if (!frame) {
      bytes_as_text(f, wire);
      out.push_back(std::move(f));
      continue;
    }
    auto found = resolved.find(frame->schema_id);
    std::optional<SchemaFault> fault = SchemaFault::Unreachable;
    const brokers::AvroSchema* schema = nullptr;
    if (found != resolved.end()) {
      schema = found->second.schema();
      fault = found->second.fault();
    }
    if (schema) {
      if (auto json = brokers::decode_avro_datum(*schema, frame->payload)) {
        auto [text, cut] = decoded_text(std::move(*json));
        f.body = std::move(text);
        f.body_truncated = cut;
        f.encoding.value = BodyEncoding::Decoded{frame->schema_id};
        out.push_back(std::move(f));
        continue;
      }
      fault = SchemaFault::Undecodable;
    }
    f.encoding.value = BodyEncoding::Undecoded{frame->schema_id, fault.value_or(SchemaFault::Undecodable)};
    bytes_as_text(f, wire);
    out.push_back(std::move(f));
  }
  co_return out;
}

}  // namespace qv::commands
