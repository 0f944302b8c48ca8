#include "tls_channel.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "qv/driver-postgres/messages.h"
#include "qv/driver/loopback_peer.h"
#include "qv/runtime/runtime.h"

namespace qv::driver::postgres {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Socket = asio::generic::stream_protocol::socket;
using Tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

namespace {

// The protocol's request for TLS: length 8, then the code 80877103.
constexpr std::array<unsigned char, 8> kTlsRequest = {0, 0, 0, 8, 0x04, 0xd2, 0x16, 0x2f};
constexpr std::size_t kCopyBlock = 64 * 1024;

// The stream as a socket of its own family (a socket pair's end or TCP).
Result<Socket, std::string> adopt(const asio::any_io_executor& ex, OwnedFd fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return err(std::strerror(errno));
  const int family = addr.ss_family;
  Socket s(ex);
  boost::system::error_code ec;
  s.assign(asio::generic::stream_protocol(family, family == AF_UNIX ? 0 : IPPROTO_TCP), fd.get(), ec);
  if (ec) return err(ec.message());
  (void)fd.release();
  return s;
}

template <class S>
void shut(S& s) {
  boost::system::error_code ignored;
  s.shutdown(S::shutdown_both, ignored);
}

// Copies one way until the source ends or the sink refuses; then both are
// shut, which ends the other way too.
template <class From, class To>
asio::awaitable<void> copy(From& from, To& to) {
  std::vector<char> buf(kCopyBlock);
  for (;;) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(buf), kTuple);
    if (n > 0) {
      auto [wec, written] = co_await asio::async_write(to, asio::buffer(buf.data(), n), kTuple);
      if (wec) break;
    }
    if (ec) break;
  }
  shut(from);
  shut(to);
}

}  // namespace

// The listening side until libpq connects: its socket and the timer that
// ends the wait, on the strand that also carries the copying.
struct LoopbackSide::Gate {
  explicit Gate(asio::any_io_executor strand) : strand(strand), acceptor(strand), timer(strand) {}
  asio::any_io_executor strand;
  Tcp::acceptor acceptor;
  asio::steady_timer timer;
  std::uint16_t port = 0;
};

LoopbackSide::~LoopbackSide() {
  // Ends a wait nobody answered; after the accept this changes nothing.
  asio::post(gate_->strand, [g = gate_] { g->timer.cancel(); });
}

std::uint16_t LoopbackSide::port() const { return gate_->port; }

namespace {

// Takes the first connection of this user's own socket, then copies; any
// other is closed and the wait goes on. Nothing more is taken.
asio::awaitable<void> accept_then_copy(std::shared_ptr<LoopbackSide::Gate> gate, std::shared_ptr<Socket> channel) {
  for (;;) {
    auto peer = std::make_shared<Tcp::socket>(gate->strand);
    auto first = co_await (gate->acceptor.async_accept(*peer, kTuple) || gate->timer.async_wait(kTuple));
    if (first.index() == 1 || std::get<0>(std::get<0>(first))) break;
    boost::system::error_code ec;
    auto from = peer->remote_endpoint(ec);
    if (ec || !from.address().is_loopback() || !peer_is_own_user(from.port(), gate->port)) continue;
    gate->acceptor.close(ec);
    peer->set_option(Tcp::no_delay(true), ec);
    co_await (copy(*peer, *channel) && copy(*channel, *peer));
    co_return;
  }
  shut(*channel);
}

}  // namespace

Result<std::unique_ptr<LoopbackSide>, std::string> offer_on_loopback(rt::Runtime& rt, OwnedFd channel,
                                                                     std::chrono::steady_clock::time_point deadline) {
  auto gate = std::make_shared<LoopbackSide::Gate>(rt.make_strand());
  auto adopted = adopt(gate->strand, std::move(channel));
  if (!adopted) return err(adopted.error());
  boost::system::error_code ec;
  const Tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
  gate->acceptor.open(loopback.protocol(), ec);
  if (!ec) gate->acceptor.bind(loopback, ec);
  if (!ec) gate->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) gate->port = gate->acceptor.local_endpoint(ec).port();
  if (ec) return err(ec.message());
  gate->timer.expires_at(deadline);
  asio::co_spawn(gate->strand, accept_then_copy(gate, std::make_shared<Socket>(std::move(*adopted))), asio::detached);
  return std::make_unique<LoopbackSide>(std::move(gate));
}

asio::awaitable<CancelSent> send_in_clear(OwnedFd stream, std::string message,
                                          std::shared_ptr<std::atomic<bool>> written) {
  auto ex = co_await asio::this_coro::executor;
  auto socket = adopt(ex, std::move(stream));
  if (!socket) co_return CancelSent{false, socket.error()};
  auto [wec, n] = co_await asio::async_write(*socket, asio::buffer(message), kTuple);
  if (wec) co_return CancelSent{n > 0, wec.message()};
  written->store(true);
  boost::system::error_code ignored;
  socket->shutdown(Socket::shutdown_send, ignored);
  // The server closes once it has read the request; whatever else it might
  // send is not read as an answer. A link that breaks first leaves it
  // unknown whether the request arrived.
  std::array<char, 64> sink{};
  CancelSent out{true, std::nullopt};
  for (;;) {
    auto [rec, got] = co_await socket->async_read_some(asio::buffer(sink), kTuple);
    if (rec == asio::error::eof) break;
    if (rec) {
      out.failure = rec.message();
      break;
    }
  }
  shut(*socket);
  co_return out;
}

asio::awaitable<CancelSent> send_in_tls(OwnedFd stream, const ChannelTls& t, std::string message,
                                        std::shared_ptr<std::atomic<bool>> written) {
  auto ex = co_await asio::this_coro::executor;
  auto socket = adopt(ex, std::move(stream));
  if (!socket) co_return CancelSent{false, socket.error()};
  SSL* ssl = static_cast<SSL*>(tls::new_tls_connection(*t.config, t.name));
  if (!ssl) co_return CancelSent{false, std::string(kTlsStateNotMade)};
  asio::ssl::stream<Socket> tls(std::move(*socket), ssl);

  // The protocol's TLS request on the plain stream and the server's one-byte
  // answer, then the handshake.
  auto [wec, sent] = co_await asio::async_write(tls.next_layer(), asio::buffer(kTlsRequest), kTuple);
  if (wec) co_return CancelSent{false, std::string(kCouldNotSendTlsRequest) + wec.message()};
  char answer = 0;
  auto [rec, got] = co_await asio::async_read(tls.next_layer(), asio::buffer(&answer, 1), kTuple);
  if (rec == asio::error::eof) co_return CancelSent{false, std::string(kServerClosedUnexpectedly)};
  if (rec) co_return CancelSent{false, std::string(kCouldNotReceive) + rec.message()};
  if (answer == 'N') co_return CancelSent{false, std::string(kServerDoesNotSupportSsl)};
  if (answer != 'S') co_return CancelSent{false, std::string(kInvalidSslResponse) + answer};
  auto [hec] = co_await tls.async_handshake(asio::ssl::stream_base::client, kTuple);
  if (hec) {
    const long verdict = SSL_get_verify_result(tls.native_handle());
    ERR_clear_error();
    if (verdict != X509_V_OK)
      co_return CancelSent{false, std::string(kSslError) + X509_verify_cert_error_string(verdict)};
    if (hec == asio::ssl::error::stream_truncated || hec == asio::error::eof)
      co_return CancelSent{false, std::string(kSslEofDetected)};
    co_return CancelSent{false, std::string(kSslError) + hec.message()};
  }

  auto [mec, n] = co_await asio::async_write(tls, asio::buffer(message), kTuple);
  if (mec) co_return CancelSent{n > 0, mec.message()};
  written->store(true);
  // The server reads the request and closes its side, which ends the
  // shut-down's wait for its answer (with or without its own close_notify).
  auto [sec] = co_await tls.async_shutdown(kTuple);
  shut(tls.next_layer());
  if (sec && sec != asio::error::eof && sec != asio::ssl::error::stream_truncated)
    co_return CancelSent{true, sec.message()};
  co_return CancelSent{true, std::nullopt};
}

}  // namespace qv::driver::postgres
