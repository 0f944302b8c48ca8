// Rows per second through the TDS client: the fake peer serves 2,000,000 rows
// of (int, nvarchar(40), numeric(12,2), datetime2(7)) over loopback, read as
// result items; in the same run the same bytes are read raw from a socket.
// Prints rows and MB per second of both and their ratio. The first argument
// changes the row count.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qv/runtime/runtime.h"
#include "qv/tds/client.h"
#include "qv/tds/testing/fake_peer.h"

namespace asio = boost::asio;
using namespace qv::tds;
using namespace qv::tds::testing;

namespace {

Bytes make_answer(std::size_t rows) {
  Bytes b;
  tok::colmetadata(b, {{"id", tok::type_int4()},
                       {"name", tok::type_nvarchar(80)},
                       {"amount", tok::type_numeric(12, 2)},
                       {"at", tok::type_datetime2(7)}});
  for (std::size_t i = 0; i < rows; ++i) {
    b.push_back(0xD1);
    auto id = tok::cell_int4(static_cast<std::int32_t>(i));
    b.insert(b.end(), id.begin(), id.end());
    std::string name = "customer name number " + std::to_string(i);
    auto n = tok::cell_nvarchar(name);
    b.insert(b.end(), n.begin(), n.end());
    std::uint64_t cents = 123456 + i;
    b.insert(b.end(), {9, 1});
    for (int k = 0; k < 8; ++k) b.push_back(static_cast<std::uint8_t>(cents >> (8 * k)));
    b.push_back(8);
    std::uint64_t inc = 123456789012ull + i;
    for (int k = 0; k < 5; ++k) b.push_back(static_cast<std::uint8_t>(inc >> (8 * k)));
    std::uint32_t day = 738885;
    for (int k = 0; k < 3; ++k) b.push_back(static_cast<std::uint8_t>(day >> (8 * k)));
  }
  tok::done(b, 0xFD, 0x10, rows);
  return b;
}

Bytes as_packets(const Bytes& payload) {
  auto pks = split_message(PacketType::TabularResult, 1, payload.data(), payload.size(), 4096);
  Bytes all;
  for (auto& p : pks) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// CPU time of the calling thread: the runtime's one worker runs the client.
double thread_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
  Bytes wire = as_packets(make_answer(rows));
  double mb = static_cast<double>(wire.size()) / 1e6;

  FakePeer peer([&](PeerConn& p) {
    p.read_prelogin();
    PreloginRecord r = new_prelogin_record();
    r.encryption = EncryptionLevel::NotSupported;
    p.answer_prelogin(r);
    p.read_login();
    p.send_message(login_ok());
    p.read_message();
    p.write_all(wire.data(), wire.size());
    p.read_rest();
  });
  FakePeer raw_peer([&](PeerConn& p) {
    std::uint8_t go;
    if (p.read_exact(&go, 1)) p.write_all(wire.data(), wire.size());
    p.read_rest();
  });

  qv::rt::Runtime rt({1, 1});
  rt.start();
  double client_cpu = 0;
  auto client_run = [&]() -> asio::awaitable<std::pair<std::size_t, double>> {
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::socket s(ex);
    s.connect({asio::ip::make_address("127.0.0.1"), peer.port()});
    Config cfg;
    cfg.encryption = EncryptionLevel::NotSupported;
    cfg.command_timeout.reset();
    auto client = co_await TdsClient::connect(std::move(cfg), std::move(s));
    if (!client) {
      std::fprintf(stderr, "connect: %s\n", client.error().display().c_str());
      co_return std::pair<std::size_t, double>{0, 0};
    }
    auto t0 = std::chrono::steady_clock::now();
    double cpu0 = thread_cpu_seconds();
    auto stream = co_await client->send_sql_batch("select id, name, amount, at from bench");
    std::size_t n = 0;
    if (stream) {
      for (;;) {
        auto item = co_await stream->next();
        if (!item || !*item) break;
        n += std::holds_alternative<ResultRow>(**item);
      }
    }
    client_cpu = thread_cpu_seconds() - cpu0;
    co_return std::pair<std::size_t, double>{n, seconds_since(t0)};
  };
  auto raw_run = [&]() -> asio::awaitable<double> {
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::socket s(ex);
    s.connect({asio::ip::make_address("127.0.0.1"), raw_peer.port()});
    std::uint8_t go = 1;
    auto t0 = std::chrono::steady_clock::now();
    co_await asio::async_write(s, asio::buffer(&go, 1), asio::use_awaitable);
    std::vector<std::uint8_t> buf(65536);
    std::size_t got = 0;
    while (got < wire.size()) got += co_await s.async_read_some(asio::buffer(buf), asio::use_awaitable);
    co_return seconds_since(t0);
  };
  auto [n, client_s] = asio::co_spawn(rt.executor(), client_run(), asio::use_future).get();
  double raw_s = asio::co_spawn(rt.executor(), raw_run(), asio::use_future).get();
  rt.stop();
  if (n != rows) {
    std::fprintf(stderr, "read %zu rows of %zu\n", n, rows);
    return 1;
  }
  std::printf("rows: %zu, wire bytes: %.1f MB\n", rows, mb);
  std::printf("client: %.3f s, %.0f rows/s, %.1f MB/s\n", client_s, rows / client_s, mb / client_s);
  std::printf("client CPU: %.3f s, %.0f rows per CPU second\n", client_cpu, rows / client_cpu);
  std::printf("raw socket: %.3f s, %.0f rows/s, %.1f MB/s\n", raw_s, rows / raw_s, mb / raw_s);
  std::printf("client / raw: %.3f of the raw rate\n", raw_s / client_s);
  return 0;
}
