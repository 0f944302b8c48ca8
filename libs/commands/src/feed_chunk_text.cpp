// The JSON text of a feed chunk. A busy topic sends one batch of 64 messages
// after another, so a batch is written by hand, straight into one string
// sized for it up front: the records' generic writer works out every field's
// wire name anew for each message, which cost more than the messages
// themselves. The bytes are the generic writer's, field for field (the tests
// compare the two); an end, one per feed, still goes through it. A batch
// whose text passes its bound goes as several batches of the same feed, so
// that bodies written six bytes a byte, or long keys and header values, make
// no message near what a window's socket holds.
#include <charconv>
#include <limits>

#include "qv/commands/feed_pump.h"
#include "qv/core/describe.h"

namespace qv::commands {

namespace {

template <class N>
void put_number(std::string& out, N n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

template <class N>
void put_number_text(std::string& out, N n) {
  out.push_back('"');
  put_number(out, n);
  out.push_back('"');
}

void put_text_or_null(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    write_json_string(*s, out);
  } else {
    out.append("null");
  }
}

void put_position(std::string& out, const FeedPosition& p) {
  struct Put {
    std::string& out;
    void operator()(const FeedPosition::Partitioned& v) const {
      out.append(R"({"at":"partitioned","partition":)");
      put_number(out, v.partition);
      out.append(R"(,"offset":)");
      put_number_text(out, v.offset);
      out.push_back('}');
    }
    void operator()(const FeedPosition::Sequence& v) const {
      out.append(R"({"at":"sequence","sequence":)");
      put_number_text(out, v.sequence);
      out.push_back('}');
    }
    void operator()(const FeedPosition::Delivery& v) const {
      out.append(R"({"at":"delivery","tag":)");
      put_number_text(out, v.tag);
      out.push_back('}');
    }
    void operator()(const FeedPosition::Unpositioned&) const { out.append(R"({"at":"unpositioned"})"); }
  };
  std::visit(Put{out}, p.value);
}

void put_encoding(std::string& out, const BodyEncoding& e) {
  struct Put {
    std::string& out;
    void operator()(const BodyEncoding::Plain&) const { out.append(R"({"kind":"plain"})"); }
    void operator()(const BodyEncoding::Decoded& v) const {
      out.append(R"({"kind":"decoded","schemaId":)");
      put_number(out, v.schema_id);
      out.push_back('}');
    }
    void operator()(const BodyEncoding::Undecoded& v) const {
      out.append(R"({"kind":"undecoded","schemaId":)");
      put_number(out, v.schema_id);
      out.append(R"(,"fault":)");
      desc::write(out, v.fault);
      out.push_back('}');
    }
  };
  std::visit(Put{out}, e.value);
}

void put_message(std::string& out, const FeedMessage& m) {
  out.append(R"({"position":)");
  put_position(out, m.position);
  out.append(R"(,"timestampMs":)");
  if (m.timestamp_ms) {
    put_number_text(out, *m.timestamp_ms);
  } else {
    out.append("null");
  }
  out.append(R"(,"key":)");
  put_text_or_null(out, m.key);
  out.append(R"(,"headers":[)");
  bool first = true;
  for (const auto& h : m.headers) {
    if (!first) out.push_back(',');
    first = false;
    out.append(R"({"name":)");
    write_json_string(h.name, out);
    out.append(R"(,"value":)");
    write_json_string(h.value, out);
    out.push_back('}');
  }
  out.append(R"(],"body":)");
  put_text_or_null(out, m.body);
  out.append(R"(,"bodyBytes":)");
  put_number(out, m.body_bytes);
  out.append(m.body_truncated ? R"(,"bodyTruncated":true,"encoding":)" : R"(,"bodyTruncated":false,"encoding":)");
  put_encoding(out, m.encoding);
  out.push_back('}');
}

// Room for a message's text: its texts as they are, and the field names,
// numbers and marks around them. Escapes only make it grow once more.
std::size_t size_hint(const FeedMessage& m) {
  std::size_t n = 224;
  if (m.key) n += m.key->size();
  if (m.body) n += m.body->size();
  for (const auto& h : m.headers) n += h.name.size() + h.value.size() + 24;
  return n;
}

}  // namespace

std::vector<std::string> feed_chunk_texts(const FeedChunk& chunk, std::size_t bound) {
  std::vector<std::string> texts;
  const auto* batch = std::get_if<FeedChunk::Messages>(&chunk.value);
  if (!batch) {
    desc::write(texts.emplace_back(), chunk);
    return texts;
  }
  const auto& messages = batch->messages;
  const std::size_t head = 64 + batch->subscription_id.value.size();
  std::size_t next = 0;
  do {
    std::string& out = texts.emplace_back();
    std::size_t hint = head;
    for (std::size_t j = next; j < messages.size() && hint < bound; ++j) hint += size_hint(messages[j]);
    out.reserve(hint);
    out.append(R"({"feed":"messages","data":{"subscriptionId":)");
    write_json_string(batch->subscription_id.value, out);
    out.append(R"(,"messages":[)");
    // Every text takes one message at least, however large.
    for (bool first = true; next < messages.size() && (first || out.size() < bound); first = false) {
      if (!first) out.push_back(',');
      put_message(out, messages[next++]);
    }
    out.append("]}}");
  } while (next < messages.size());
  return texts;
}

std::string feed_chunk_text(const FeedChunk& chunk) {
  return std::move(feed_chunk_texts(chunk, std::numeric_limits<std::size_t>::max()).front());
}

}  // namespace qv::commands
