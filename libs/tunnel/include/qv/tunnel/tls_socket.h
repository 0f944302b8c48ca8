// The socket of a client that speaks its database's protocol itself (the
// RESP3, CQL and HANA clients), opened in one step: the host resolved, the
// first address that answers connected without delay, and TLS over it with
// the certificate checked when the connection asks for it. What failed comes
// back as a step and its cause, for each client to word in its own sentences.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <optional>
#include <string>

#include "qv/core/result.h"
#include "qv/tunnel/tls.h"

namespace qv::tls {

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>;

struct SocketFault {
  enum class Step {
    Resolve,    // the host has no address (`ec`)
    Connect,    // no address answered (`ec`)
    Name,       // the host is no name a certificate can be checked against (`message`)
    Setup,      // OpenSSL could not make the connection's TLS state
    Handshake,  // the TLS handshake failed (`ec`, and the certificate's verdict)
  };
  Step step = Step::Resolve;
  boost::system::error_code ec;
  std::string message;
  long verify_result = 0;   // X509_V_OK (0) when the certificate was not the cause
  std::string verify_text;  // OpenSSL's words for a verdict other than X509_V_OK
};

// Opens `socket` to host:port, then, when `config` is given, TLS over it in
// `tls`, checked against `name` (none: the host's own, found after
// connecting). Runs on the socket's executor, the client's strand.
boost::asio::awaitable<Result<void, SocketFault>> open_tls_socket(boost::asio::ip::tcp::socket& socket,
                                                                  std::optional<TlsStream>& tls,
                                                                  const std::string& host, const std::string& port,
                                                                  const TlsClientConfig* config,
                                                                  std::optional<ServerName> name);

}  // namespace qv::tls
