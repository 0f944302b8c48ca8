#include "qv/tunnel/tls_socket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace qv::tls {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

asio::awaitable<Result<void, SocketFault>> open_tls_socket(tcp::socket& socket, std::optional<TlsStream>& tls,
                                                           const std::string& host, const std::string& port,
                                                           const TlsClientConfig* config,
                                                           std::optional<ServerName> name) {
  tcp::resolver resolver(socket.get_executor());
  auto [rec, endpoints] = co_await resolver.async_resolve(host, port, use_tuple);
  if (rec) co_return err(SocketFault{.step = SocketFault::Step::Resolve, .ec = rec});
  auto [cec, ep] = co_await asio::async_connect(socket, endpoints, use_tuple);
  if (cec) co_return err(SocketFault{.step = SocketFault::Step::Connect, .ec = cec});
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  if (!config) co_return Result<void, SocketFault>{};
  if (!name) {
    auto named = server_name_for_host(host);
    if (!named) co_return err(SocketFault{.step = SocketFault::Step::Name, .message = named.error().message});
    name = std::move(*named);
  }
  SSL* ssl = static_cast<SSL*>(new_tls_connection(*config, *name));
  if (!ssl) co_return err(SocketFault{.step = SocketFault::Step::Setup});
  tls.emplace(socket, ssl);
  auto [hec] = co_await tls->async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (hec) {
    SocketFault f{.step = SocketFault::Step::Handshake, .ec = hec};
    f.verify_result = SSL_get_verify_result(tls->native_handle());
    if (f.verify_result != X509_V_OK) f.verify_text = X509_verify_cert_error_string(f.verify_result);
    co_return err(std::move(f));
  }
  co_return Result<void, SocketFault>{};
}

}  // namespace qv::tls
