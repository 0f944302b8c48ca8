#include "amqp_link.h"

#include <amqp.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "field_text.h"
#include "messages.h"
#include "qv/broker-rabbit/words.h"

namespace qv::brokers::rabbit {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

timeval timeval_until(SteadyTime deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
  // Zero would mean "no wait at all" to the client; the smallest real wait
  // lets a deadline already passed answer as a time-out.
  if (left.count() < 1) left = std::chrono::microseconds(1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
  tv.tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000);
  return tv;
}

timeval timeval_of(std::chrono::seconds s) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(s.count());
  return tv;
}

std::string_view bytes_view(const amqp_bytes_t& b) {
  return b.len == 0 ? std::string_view() : std::string_view(static_cast<const char*>(b.bytes), b.len);
}

// The verification failure OpenSSL left on this thread, if any, in the TLS
// layer's words; empties the queue.
std::optional<std::string> certificate_failure() {
  std::optional<std::string> found;
  while (unsigned long e = ERR_get_error()) {
    if (!found && ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
      char buf[256];
      ERR_error_string_n(e, buf, sizeof buf);
      found = std::string(kInvalidPeerCertificate) + ": " + buf;
    }
  }
  return found;
}

std::string status_text(int status) {
  switch (status) {
    case AMQP_STATUS_SSL_PEER_VERIFY_FAILED: return std::string(kPeerVerifyFailedText);
    case AMQP_STATUS_SSL_HOSTNAME_VERIFY_FAILED: return std::string(kHostnameVerifyFailedText);
    default: return amqp_error_string2(status);
  }
}

std::string server_close_text(std::string_view words, std::uint16_t code, std::string_view text) {
  return std::string(words) + std::to_string(code) + ", message: " + std::string(text);
}

bool is_timeout(int status) { return status == AMQP_STATUS_TIMEOUT; }

// A reply that was not normal, in the client's words, with the reply code
// of a server's close.
struct ReplyFailure {
  std::string text;
  std::optional<std::uint16_t> channel_close_code;  // the server closed the channel
  bool connection_closed = false;                   // the server closed the connection, or it was lost
  bool timed_out = false;
};

ReplyFailure reply_failure(const amqp_rpc_reply_t& r) {
  ReplyFailure f;
  switch (r.reply_type) {
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
      f.text = status_text(r.library_error);
      f.timed_out = is_timeout(r.library_error);
      f.connection_closed = true;
      break;
    case AMQP_RESPONSE_SERVER_EXCEPTION:
      if (r.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
        const auto* m = static_cast<const amqp_channel_close_t*>(r.reply.decoded);
        f.channel_close_code = m->reply_code;
        f.text = server_close_text(kChannelErrorWords, m->reply_code, bytes_view(m->reply_text));
      } else if (r.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
        const auto* m = static_cast<const amqp_connection_close_t*>(r.reply.decoded);
        f.text = server_close_text(kConnectionErrorWords, m->reply_code, bytes_view(m->reply_text));
        f.connection_closed = true;
      } else {
        f.text = std::string(kUnexpectedMethodText);
        f.connection_closed = true;
      }
      break;
    default:
      f.text = std::string(kNoReplyText);
      f.connection_closed = true;
      break;
  }
  return f;
}

}  // namespace

struct AmqpLink::Native {
  amqp_connection_state_t conn = nullptr;
  ~Native() {
    if (conn) amqp_destroy_connection(conn);
  }
};

AmqpLink::AmqpLink(std::unique_ptr<Native> native) : native_(std::move(native)) {}

AmqpLink::~AmqpLink() = default;

Result<std::unique_ptr<AmqpLink>, LinkFailure> AmqpLink::open(const LinkSettings& s, SteadyTime deadline) {
  auto native = std::make_unique<Native>();
  native->conn = amqp_new_connection();
  if (!native->conn) return err(LinkFailure{std::string(kNoClientText), false});
  amqp_connection_state_t conn = native->conn;

  amqp_socket_t* socket = nullptr;
  if (s.tls) {
    socket = amqp_ssl_socket_new(conn);
    if (socket) {
      amqp_ssl_socket_set_verify_peer(socket, s.tls->verify ? 1 : 0);
      amqp_ssl_socket_set_verify_hostname(socket, s.tls->verify ? 1 : 0);
      if (s.tls->verify && !s.tls->ca_file.empty()) {
        const int rc = amqp_ssl_socket_set_cacert(socket, s.tls->ca_file.c_str());
        if (rc != AMQP_STATUS_OK) return err(LinkFailure{status_text(rc), false});
      }
    }
  } else {
    socket = amqp_tcp_socket_new(conn);
  }
  if (!socket) return err(LinkFailure{std::string(kNoSocketText), false});

  ERR_clear_error();
  timeval tv = timeval_until(deadline);
  const int opened = amqp_socket_open_noblock(socket, s.host.c_str(), s.port, &tv);
  if (opened != AMQP_STATUS_OK) {
    if (is_timeout(opened) || std::chrono::steady_clock::now() >= deadline) return err(LinkFailure{"", true});
    if (s.tls && s.tls->verify) {
      if (auto cert = certificate_failure()) return err(LinkFailure{*cert, false});
    }
    return err(LinkFailure{status_text(opened), false});
  }

  tv = timeval_until(deadline);
  amqp_set_handshake_timeout(conn, &tv);
  amqp_set_rpc_timeout(conn, &tv);
  amqp_table_entry_t name_entry{};
  name_entry.key = amqp_cstring_bytes("connection_name");
  name_entry.value.kind = AMQP_FIELD_KIND_UTF8;
  name_entry.value.value.bytes = amqp_cstring_bytes(s.connection_name.c_str());
  amqp_table_t properties{1, &name_entry};
  const amqp_rpc_reply_t login =
      amqp_login_with_properties(conn, s.virtual_host.c_str(), 0, AMQP_DEFAULT_FRAME_SIZE, s.heartbeat_secs,
                                 &properties, AMQP_SASL_METHOD_PLAIN, s.username.c_str(), s.password.c_str());
  if (login.reply_type != AMQP_RESPONSE_NORMAL) {
    auto f = reply_failure(login);
    if (f.timed_out || std::chrono::steady_clock::now() >= deadline) return err(LinkFailure{"", true});
    return err(LinkFailure{f.text, false});
  }

  // From here on every request is bounded by the request time-out.
  tv = timeval_of(s.request_timeout);
  amqp_set_rpc_timeout(conn, &tv);
  std::unique_ptr<AmqpLink> link(new AmqpLink(std::move(native)));
  link->settings_ = s;
  // The probe channel: a login the server accepted can still be refused a
  // channel (a virtual host being deleted, a channel limit of zero).
  const amqp_channel_t ch = ++link->last_channel_;
  amqp_channel_open(conn, ch);
  const amqp_rpc_reply_t opened_ch = amqp_get_rpc_reply(conn);
  if (opened_ch.reply_type != AMQP_RESPONSE_NORMAL) return err(LinkFailure{reply_failure(opened_ch).text, false});
  (void)amqp_channel_close(conn, ch, AMQP_REPLY_SUCCESS);
  return link;
}

void AmqpLink::service() {
  if (!open_) return;
  amqp_connection_state_t conn = native_->conn;
  for (;;) {
    amqp_frame_t frame{};
    timeval zero{0, 0};
    const int rc = amqp_simple_wait_frame_noblock(conn, &frame, &zero);
    if (rc == AMQP_STATUS_TIMEOUT) return;  // nothing waiting; a due heartbeat was sent
    if (rc != AMQP_STATUS_OK) {
      open_ = false;
      return;
    }
    if (frame.frame_type == AMQP_FRAME_METHOD && frame.channel == 0 &&
        frame.payload.method.id == AMQP_CONNECTION_CLOSE_METHOD) {
      amqp_connection_close_ok_t ok{};
      (void)amqp_send_method(conn, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
      open_ = false;
      return;
    }
    // Anything else between gets (connection.blocked, a late frame of a
    // channel already closed) carries nothing for a reader.
    amqp_maybe_release_buffers(conn);
  }
}

namespace {

// The failure `r` on channel `ch`, with the close the server waits for sent
// (or the channel closed, when it is still open); `open` is the link's.
AppError close_after(amqp_connection_state_t conn, bool& open_, const amqp_rpc_reply_t& r, amqp_channel_t ch,
                     bool channel_open) {
  ReplyFailure f = reply_failure(r);
  if (f.channel_close_code) {
    // The server closed the channel: it waits for our close-ok.
    amqp_channel_close_ok_t ok{};
    (void)amqp_send_method(conn, ch, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
  } else if (f.connection_closed) {
    if (r.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION) {
      amqp_connection_close_ok_t ok{};
      (void)amqp_send_method(conn, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
    }
    open_ = false;
  } else if (channel_open) {
    (void)amqp_channel_close(conn, ch, AMQP_REPLY_SUCCESS);
  }
  if (f.timed_out) open_ = false;  // a silent server: the connection cannot be trusted to be in step
  return describe_channel_error(f.channel_close_code, f.text);
}

}  // namespace

Result<bool, AppError> AmqpLink::counts_deliveries(const std::string& queue) {
  // A queue that counts every delivery of a message (a quorum queue, which
  // drops or dead-letters a message delivered more often than its limit)
  // counts a message put back as one: a peek would use its deliveries up.
  // Such a queue refuses a consumer under a prefetch shared by the channel
  // before it delivers anything, and the server closes the whole connection
  // to say so: it is asked on a connection of its own. Any other queue takes
  // the consumer, and what it delivered goes back in place as the
  // connection closes, as a peek's messages do.
  auto asking = open(settings_, std::chrono::steady_clock::now() + settings_.request_timeout);
  if (!asking) {
    if (asking.error().timed_out) return err(AppError::connection(std::string(kTimeoutText), true));
    return err(AppError::connection(asking.error().text, true));
  }
  AmqpLink& other = **asking;
  amqp_connection_state_t conn = other.native_->conn;
  auto ask = [&]() -> Result<bool, AppError> {
    // A queue deleted as its last consumer goes is deleted as the asking
    // consumer goes when nobody else consumes from it, with all it holds.
    // Such a queue is never one that counts deliveries (those are durable
    // and outlive their consumers), so it is not asked.
    auto life = other.deleted_with_last_consumer(queue);
    if (!life) return err(std::move(life).error());
    if (*life == true) return false;
    if (!*life) {
      // The server would not say: the consumer is safe only beside others.
      auto consumers = other.consumer_count(queue);
      if (!consumers) return err(std::move(consumers).error());
      if (*consumers == 0) return err(AppError::internal(std::string(kPeekAutoDeleteUnknownText)));
    }
    const amqp_channel_t ch = ++other.last_channel_;
    amqp_channel_open(conn, ch);
    amqp_rpc_reply_t r = amqp_get_rpc_reply(conn);
    if (r.reply_type != AMQP_RESPONSE_NORMAL) return err(close_after(conn, other.open_, r, ch, false));
    amqp_basic_qos(conn, ch, 0, 1, 1);
    r = amqp_get_rpc_reply(conn);
    if (r.reply_type != AMQP_RESPONSE_NORMAL) return err(close_after(conn, other.open_, r, ch, true));
    const amqp_bytes_t queue_bytes{queue.size(), const_cast<char*>(queue.data())};
    amqp_basic_consume(conn, ch, queue_bytes, amqp_empty_bytes, 0, 0, 0, amqp_empty_table);
    r = amqp_get_rpc_reply(conn);
    if (r.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION && r.reply.id == AMQP_CONNECTION_CLOSE_METHOD &&
        static_cast<const amqp_connection_close_t*>(r.reply.decoded)->reply_code == AMQP_NOT_IMPLEMENTED) {
      amqp_connection_close_ok_t ok{};
      (void)amqp_send_method(conn, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
      other.open_ = false;
      return true;
    }
    if (r.reply_type != AMQP_RESPONSE_NORMAL) return err(close_after(conn, other.open_, r, ch, true));
    return false;
  };
  auto answer = ask();
  // Closed in good order whatever the answer, unless the server closed it.
  other.close();
  return answer;
}

Result<std::optional<bool>, AppError> AmqpLink::deleted_with_last_consumer(const std::string& queue) {
  // Asked without a consumer: a declaration is compared with the queue's own
  // properties, durability and auto-delete first, and the server names the
  // first that differs. Its length limit is text, which no queue can be
  // made with, so it is refused whatever the queue is, and a missing queue
  // is never made; nothing of the queue changes.
  amqp_connection_state_t conn = native_->conn;
  const amqp_bytes_t queue_bytes{queue.size(), const_cast<char*>(queue.data())};
  amqp_table_entry_t limit{};
  limit.key = amqp_cstring_bytes("x-max-length");
  limit.value.kind = AMQP_FIELD_KIND_UTF8;
  limit.value.value.bytes = amqp_cstring_bytes("none");
  bool durable = false;
  for (int round = 0; round < 2; ++round) {
    const amqp_channel_t ch = ++last_channel_;
    amqp_channel_open(conn, ch);
    amqp_rpc_reply_t r = amqp_get_rpc_reply(conn);
    if (r.reply_type != AMQP_RESPONSE_NORMAL) return err(close_after(conn, open_, r, ch, false));
    amqp_queue_declare(conn, ch, queue_bytes, 0, durable ? 1 : 0, 0, 0, amqp_table_t{1, &limit});
    r = amqp_get_rpc_reply(conn);
    if (r.reply_type == AMQP_RESPONSE_NORMAL) {
      (void)amqp_channel_close(conn, ch, AMQP_REPLY_SUCCESS);
      return std::optional<bool>(false);
    }
    ReplyFailure f = reply_failure(r);
    if (!f.channel_close_code) return err(close_after(conn, open_, r, ch, true));
    amqp_channel_close_ok_t ok{};
    (void)amqp_send_method(conn, ch, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
    // A missing queue (404) or one another connection holds as its own (405)
    // cannot be deleted by a consumer of ours, since none can be made.
    if (*f.channel_close_code == AMQP_NOT_FOUND || *f.channel_close_code == AMQP_RESOURCE_LOCKED)
      return std::optional<bool>(false);
    if (*f.channel_close_code != AMQP_PRECONDITION_FAILED) return std::optional<bool>();
    if (f.text.find("inequivalent arg 'auto_delete'") != std::string::npos) return std::optional<bool>(true);
    // Durability and auto-delete matched, and the limit was the first to
    // differ: the queue is kept when its consumers go.
    if (f.text.find("'x-max-length'") != std::string::npos) return std::optional<bool>(false);
    // Any other wording is not understood: the caller takes the safe side.
    if (f.text.find("inequivalent arg 'durable'") == std::string::npos) return std::optional<bool>();
    durable = !durable;
  }
  return std::optional<bool>();
}

Result<std::uint32_t, AppError> AmqpLink::consumer_count(const std::string& queue) {
  amqp_connection_state_t conn = native_->conn;
  const amqp_channel_t ch = ++last_channel_;
  amqp_channel_open(conn, ch);
  amqp_rpc_reply_t r = amqp_get_rpc_reply(conn);
  if (r.reply_type != AMQP_RESPONSE_NORMAL) return err(close_after(conn, open_, r, ch, false));
  const amqp_bytes_t queue_bytes{queue.size(), const_cast<char*>(queue.data())};
  const auto* ok = amqp_queue_declare(conn, ch, queue_bytes, 1, 0, 0, 0, amqp_empty_table);
  r = amqp_get_rpc_reply(conn);
  if (r.reply_type != AMQP_RESPONSE_NORMAL || !ok) return err(close_after(conn, open_, r, ch, true));
  const std::uint32_t n = ok->consumer_count;
  (void)amqp_channel_close(conn, ch, AMQP_REPLY_SUCCESS);
  return n;
}

Result<std::vector<BrokerMessage>, AppError> AmqpLink::take(const std::string& queue, std::uint32_t count, bool peek,
                                                            std::size_t byte_budget) {
  amqp_connection_state_t conn = native_->conn;
  // A channel number of its own for every get, so that a channel the server
  // has not finished closing is never opened again.
  auto next_channel = [&]() -> amqp_channel_t {
    if (last_channel_ >= 65535 || last_channel_ >= std::max<int>(1, amqp_get_channel_max(conn))) last_channel_ = 0;
    return ++last_channel_;
  };
  if (peek) {
    auto counting = counts_deliveries(queue);
    if (!counting) return err(std::move(counting).error());
    if (*counting) return err(AppError::internal(std::string(kPeekCountsText)));
  }
  const amqp_channel_t ch = next_channel();

  auto fail = [&](const amqp_rpc_reply_t& r, bool channel_open) {
    return close_after(conn, open_, r, ch, channel_open);
  };

  amqp_channel_open(conn, ch);
  const amqp_rpc_reply_t opened = amqp_get_rpc_reply(conn);
  if (opened.reply_type != AMQP_RESPONSE_NORMAL) return err(fail(opened, false));

  const std::uint32_t n = peek ? count : 1;
  std::vector<BrokerMessage> taken;
  std::uint64_t last_tag = 0;
  bool any = false;
  std::size_t bytes = 0;
  const amqp_bytes_t queue_bytes{queue.size(), const_cast<char*>(queue.data())};
  for (std::uint32_t i = 0; i < n; ++i) {
    const amqp_rpc_reply_t got = amqp_basic_get(conn, ch, queue_bytes, 0);
    if (got.reply_type != AMQP_RESPONSE_NORMAL) return err(fail(got, true));
    if (got.reply.id == AMQP_BASIC_GET_EMPTY_METHOD) break;
    const auto* ok = static_cast<const amqp_basic_get_ok_t*>(got.reply.decoded);
    BrokerMessage m;
    m.key = std::string(bytes_view(ok->routing_key));
    m.position.value = MessagePosition::Delivery{ok->delivery_tag};
    last_tag = ok->delivery_tag;
    any = true;
    amqp_message_t msg{};
    const amqp_rpc_reply_t read = amqp_read_message(conn, ch, &msg, 0);
    if (read.reply_type != AMQP_RESPONSE_NORMAL) return err(fail(read, true));
    const amqp_basic_properties_t& p = msg.properties;
    if (p._flags & AMQP_BASIC_TIMESTAMP_FLAG) m.timestamp_ms = timestamp_ms_of(p.timestamp);
    if (p._flags & AMQP_BASIC_HEADERS_FLAG) {
      for (int h = 0; h < p.headers.num_entries; ++h) {
        const auto& e = p.headers.entries[h];
        m.headers.emplace_back(std::string(bytes_view(e.key)), field_text(e.value));
      }
      sort_headers(m.headers);
    }
    m.body = std::string(bytes_view(msg.body));
    amqp_destroy_message(&msg);
    amqp_maybe_release_buffers_on_channel(conn, ch);
    bytes += m.body->size();
    // A peek stays within the byte budget of a feed: the message that would
    // pass it is not answered (unless it is the only one), but it was read
    // on this channel and goes back with the others.
    if (bytes > byte_budget && !taken.empty()) break;
    taken.push_back(std::move(m));
    if (bytes >= byte_budget) break;
  }

  if (any) {
    const int settled = peek ? amqp_basic_nack(conn, ch, last_tag, 1, 1) : amqp_basic_ack(conn, ch, last_tag, 1);
    if (settled != AMQP_STATUS_OK) {
      open_ = false;
      return err(describe_channel_error(std::nullopt, status_text(settled)));
    }
  }
  const amqp_rpc_reply_t closed = amqp_channel_close(conn, ch, AMQP_REPLY_SUCCESS);
  if (closed.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION ||
      (closed.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION && closed.reply.id == AMQP_CONNECTION_CLOSE_METHOD)) {
    // The answer stands; the connection is gone for the next one.
    open_ = false;
  }
  return taken;
}

void AmqpLink::close() {
  if (!open_) return;
  open_ = false;
  (void)amqp_connection_close(native_->conn, AMQP_REPLY_SUCCESS);
}

}  // namespace qv::brokers::rabbit
