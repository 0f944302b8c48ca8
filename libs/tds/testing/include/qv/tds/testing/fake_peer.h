// A scripted TDS server for tests and benchmarks: listens on 127.0.0.1:0 and
// runs one script per accepted connection on its own thread. It speaks
// packets, PRELOGIN (malformed too), TLS inside PRELOGIN packets or strict
// TLS (OpenSSL's server side through memory BIOs), decodes LOGIN7 whole, and
// records packet ids and any byte received after a refusal.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv/tds/encode.h"
#include "qv/tds/packet.h"
#include "qv/tds/prelogin.h"
#include "qv/tds/testing/certs.h"

namespace qv::tds::testing {

using Bytes = std::vector<std::uint8_t>;

struct DecodedLogin {
  std::uint32_t length = 0;
  std::uint32_t tds_version = 0;
  std::uint32_t packet_size = 0;
  std::uint8_t option_flags_3 = 0;
  std::uint8_t type_flags = 0;
  std::string host_name, user_name, password, app_name, server_name, database;
};
// Decodes a whole LOGIN7 record, de-scrambling the password.
DecodedLogin decode_login7(const Bytes& b);

struct TlsServerOptions {
  TestCert cert;
  bool wrapped = true;           // inside PRELOGIN packets
  bool split_flights = false;    // each server flight in two PRELOGIN packets
  bool one_byte_writes = false;  // the server's bytes go out one at a time
  bool no_tickets = true;
  bool request_client_cert = false;  // any client certificate is accepted
  // TLS 1.2 at most, as servers of TDS 7.x speak inside PRELOGIN packets:
  // under TLS 1.3 a client finishes its handshake before sending its last
  // flight, which FreeTDS then sends outside any packet.
  bool tls12_only = false;
};

// One accepted connection, as the script sees it. Every call blocks.
class PeerConn {
 public:
  explicit PeerConn(int fd);
  ~PeerConn();

  // Raw bytes.
  bool read_exact(std::uint8_t* p, std::size_t n);
  void write_all(const std::uint8_t* p, std::size_t n);
  // Every byte until the client closes.
  Bytes read_rest();
  void close();

  // Packets, through TLS when it is on. Nothing when the client closed.
  std::optional<Packet> read_packet();
  // The payloads of one message, up to its end-of-message packet.
  std::optional<Bytes> read_message(PacketType* type = nullptr);
  void send_packet(PacketType type, std::uint8_t status, const Bytes& payload, std::uint8_t id = 1);
  // A message cut into packets of at most packet_size bytes.
  void send_message(const Bytes& payload, std::uint32_t packet_size = 4096,
                    PacketType type = PacketType::TabularResult);
  void send_raw(const Bytes& bytes);  // through TLS when on

  // The PRELOGIN exchange: reads the client's, answers with `answer`.
  PreloginRecord read_prelogin();
  void answer_prelogin(const PreloginRecord& answer);
  void send_prelogin_payload(const Bytes& payload);

  // TLS, server side. False when the handshake failed.
  bool tls_accept(const TlsServerOptions& o);
  void tls_off();
  bool tls_on() const;
  // The ALPN protocols the client offered in its ClientHello.
  std::vector<std::string> offered_alpn() const;

  DecodedLogin read_login();

  // Packet ids and types received, in order.
  std::vector<std::pair<PacketType, std::uint8_t>> received;

 private:
  struct Tls;
  bool feed_tls();
  void flush_tls();
  int fd_;
  std::unique_ptr<Tls> tls_;
  Bytes plain_;  // decrypted bytes not yet taken
};

class FakePeer {
 public:
  using Script = std::function<void(PeerConn&)>;
  explicit FakePeer(Script script);
  ~FakePeer();
  std::uint16_t port() const { return port_; }
  // Blocks until `n` connections' scripts have finished.
  void wait_scripts(std::size_t n);

 private:
  void run();
  Script script_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::vector<std::thread> conns_;
  std::mutex m_;
  std::condition_variable cv_;
  std::size_t finished_ = 0;
  bool stopping_ = false;
};

// Token builders: each appends one token to `out`.
namespace tok {
struct Col {
  std::string name;
  Bytes type_info;  // the TYPE_INFO bytes
  std::uint16_t flags = 0x0001;
};
Bytes type_int4();
Bytes type_intn(std::uint8_t len);
Bytes type_nvarchar(std::uint16_t len);
Bytes type_varchar(std::uint16_t len, std::uint32_t info = 0x0409, std::uint8_t sort_id = 52);
Bytes type_numeric(std::uint8_t precision, std::uint8_t scale);
Bytes type_datetime2(std::uint8_t scale);
Bytes type_varbinary_max();
void colmetadata(Bytes& out, const std::vector<Col>& cols);
// A ROW with cells already in wire form.
void row(Bytes& out, const std::vector<Bytes>& cells);
void done(Bytes& out, std::uint8_t token, std::uint16_t status, std::uint64_t rows);
void error(Bytes& out, std::uint8_t token, std::uint32_t code, const std::string& message, std::uint8_t state = 1,
           std::uint8_t cls = 16);
void loginack(Bytes& out, std::uint32_t version = 0x74000004);
void envchange_packet_size(Bytes& out, std::uint32_t nw, std::uint32_t old);
void envchange_begin_tran(Bytes& out, std::uint64_t descriptor);
void envchange_routing(Bytes& out, const std::string& host, std::uint16_t port);
Bytes utf16(const std::string& s);
// Cell forms.
Bytes cell_int4(std::int32_t v);
Bytes cell_intn(std::optional<std::int64_t> v, std::uint8_t width);
Bytes cell_nvarchar(const std::optional<std::string>& s);
Bytes cell_numeric(__int128 v, bool negative_sign_byte = false);
}  // namespace tok

// A login answer: LOGINACK and DONE.
Bytes login_ok();

}  // namespace qv::tds::testing
