// The SQL Server mode of session_stream_bench (`session_stream_bench mssql`).
//
// No SQL Server runs here: the scripted server of the driver's tests answers
// one statement with 2,000,000 rows of four columns (int, nvarchar(40),
// numeric(12,2), datetime2(7)) over loopback, read to the end three ways,
// each in a process of its own (with its own scripted server) so that each
// peak memory is that mode's alone:
//   client           the TDS client alone: the batch sent and every row read as typed values
//   client-in-place  the same, the rows received decoded into one kept row, as the driver reads
//   engine           the SQL Server driver under the session pump; every chunk is
//                    written as JSON and acknowledged, as the program does
// `--runs N` runs the three in turn N times and shows each by its median.
// The engine's ratio to the in-place reading is taken within each round, and
// the two take turns at going first (in place then engine, then engine then
// in place, ...), so that neither is always the one to run right after the
// other, on whatever the process before it left warm or busy; `--order
// fixed` keeps the in-place reading first in every round, for comparison.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_process.h"
#include "qv/driver-mssql/mssql.h"
#include "qv/driver-mssql/testing/scripted_server.h"
#include "qv/runtime/runtime.h"
#include "qv/tds/client.h"

using namespace qv;
using namespace qv::bench;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace mt = qv::driver::mssql::testing;
namespace tok = qv::tds::testing::tok;

namespace {

constexpr const char* kStatement = "select id, name, amount, placed from bench_rows";

// The whole answer, already cut into packets, so the server only writes.
mt::Bytes wire_answer(std::uint64_t rows) {
  mt::Bytes b;
  tok::colmetadata(b, {{"id", tok::type_int4()},
                       {"name", tok::type_nvarchar(80)},
                       {"amount", tok::type_numeric(12, 2)},
                       {"placed", tok::type_datetime2(7)}});
  for (std::uint64_t i = 0; i < rows; ++i) {
    b.push_back(0xD1);
    auto id = tok::cell_int4(static_cast<std::int32_t>(i));
    b.insert(b.end(), id.begin(), id.end());
    auto n = tok::cell_nvarchar("customer name number " + std::to_string(i));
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
  auto packets = qv::tds::split_message(qv::tds::PacketType::TabularResult, 1, b.data(), b.size(), 4096);
  mt::Bytes all;
  for (auto& p : packets) all.insert(all.end(), p.begin(), p.end());
  return all;
}

void script(mt::ScriptedServer& server, std::uint64_t rows) {
  auto wire = std::make_shared<mt::Bytes>(wire_answer(rows));
  server.on(kStatement, mt::Handler([wire](mt::PeerConn& p, const std::string&) { p.send_raw(*wire); }));
}

// `in_place`: rows already received are decoded into one kept row, as the
// driver reads them; otherwise every row comes as a typed ResultRow.
Measure run_client(std::uint64_t rows, bool in_place) {
  mt::ScriptedServer server;
  script(server, rows);
  rt::Runtime runtime({1, 1});
  runtime.start();
  auto read_all = [&]() -> asio::awaitable<Measure> {
    auto exec = co_await asio::this_coro::executor;
    asio::ip::tcp::socket s(exec);
    s.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    qv::tds::Config c;
    c.host = "127.0.0.1";
    c.encryption = qv::tds::EncryptionLevel::NotSupported;
    c.handshake_timeout.reset();
    c.command_timeout.reset();
    c.credentials = qv::tds::Credentials::sql_login("sa", "pw");
    auto client = co_await qv::tds::TdsClient::connect(std::move(c), std::move(s));
    if (!client) co_return failed(client.error().display());
    Measure m;
    const auto start = Clock::now();
    auto stream = co_await client->send_sql_batch(kStatement);
    if (!stream) co_return failed(stream.error().display());
    std::vector<qv::tds::ColumnValue> cells;
    bool header_seen = false;
    for (;;) {
      if (in_place && header_seen && stream->next_row_into(cells)) {
        if (++m.rows == 500) m.first_ms = ms_since(start);
        continue;
      }
      auto item = co_await stream->next();
      if (!item) co_return failed(item.error().display());
      if (!*item) break;
      if (std::holds_alternative<qv::tds::ResultSetHeader>(**item)) header_seen = true;
      if (std::holds_alternative<qv::tds::ResultRow>(**item)) {
        if (++m.rows == 500) m.first_ms = ms_since(start);
      }
    }
    m.seconds = ms_since(start) / 1000;
    co_return m;
  };
  Measure m = asio::co_spawn(runtime.executor(), read_all(), asio::use_future).get();
  runtime.stop();
  m.peak_kb = own_peak_kb();
  return m;
}

Measure run_engine_mode(std::uint64_t rows) {
  mt::ScriptedServer server;
  script(server, rows);
  auto cfg = std::make_shared<ConnectionConfig>();
  cfg->id = ConnectionId{"bench"};
  cfg->kind = DbKind::Mssql;
  cfg->host = "127.0.0.1";
  cfg->port = server.port();
  cfg->username = "sa";
  cfg->tls = TlsMode{TlsMode::Off{}};
  driver::ConnectRequest req;
  req.config = cfg;
  req.application_name = "quorvantel bench";
  req.password.emplace("pw");
  Measure m = run_engine([](rt::Runtime& rt) { return driver::mssql::make_mssql_driver(rt); }, req, kStatement);
  m.peak_kb = own_peak_kb();
  return m;
}

}  // namespace

int mssql_stream_bench(int argc, char** argv) {
  std::uint64_t rows = 2'000'000;
  int runs = 1;
  std::string mode;
  bool alternate = true;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rows" && i + 1 < argc) rows = std::stoull(argv[++i]);
    else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::stoi(argv[++i]));
    else if (a == "--mode" && i + 1 < argc) mode = argv[++i];
    else if (a == "--order" && i + 1 < argc &&
             (std::string_view(argv[i + 1]) == "alternate" || std::string_view(argv[i + 1]) == "fixed"))
      alternate = std::string_view(argv[++i]) == "alternate";
    else {
      std::fprintf(stderr, "usage: session_stream_bench mssql [--rows N] [--runs N] [--order alternate|fixed]\n");
      return 2;
    }
  }
  if (mode == "client" || mode == "client-in-place") {
    std::printf("%s\n", run_client(rows, mode == "client-in-place").line().c_str());
    return 0;
  }
  if (mode == "engine") {
    std::printf("%s\n", run_engine_mode(rows).line().c_str());
    return 0;
  }

  const std::map<std::string, const char*> labels = {{"client", "TDS client alone (typed rows)"},
                                                     {"client-in-place", "TDS client, rows in place"},
                                                     {"engine", "engine (driver + pump, acks)"}};
  const std::vector<std::string> modes_run = {"client", "client-in-place", "engine"};
  const std::vector<std::string> engine_first = {"client", "engine", "client-in-place"};
  int status = 0;
  // Rounds of every mode in turn, so that a machine whose speed drifts
  // slows each mode alike; each mode is shown by its median round. Every
  // round keeps the modes in `modes_run`'s places, whatever order they ran in.
  std::vector<std::vector<Named>> rounds;
  std::vector<bool> engine_went_first;
  for (int r = 0; r < runs; ++r) {
    const bool flip = alternate && r % 2 == 1;
    auto round =
        run_modes({"mssql", "--rows", std::to_string(rows)}, flip ? engine_first : modes_run, rows, labels, status);
    if (flip) std::swap(round[1], round[2]);
    rounds.push_back(std::move(round));
    engine_went_first.push_back(flip);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  std::vector<Named> results;
  for (std::size_t j = 0; j < modes_run.size(); ++j) {
    std::vector<const Named*> of_mode;
    for (const auto& round : rounds) of_mode.push_back(&round[j]);
    std::sort(of_mode.begin(), of_mode.end(),
              [](const Named* a, const Named* b) { return a->m.seconds < b->m.seconds; });
    results.push_back(*of_mode[of_mode.size() / 2]);
  }
  std::printf(
      "scripted SQL Server over loopback, %s rows of four columns (int, nvarchar(40), numeric(12,2), "
      "datetime2(7)), read to the end%s\n\n",
      grouped(rows).c_str(), runs > 1 ? (", each mode's median of " + std::to_string(runs) + " rounds").c_str() : "");
  print_rows(results, RatioColumn{"vs client", labels.at("client")});
  // The driver reads rows in place, so the client's own in-place reading is
  // the fair floor as well; the ratio is taken within each round.
  std::vector<double> ratios, in_place_first, engine_first_ratios;
  for (std::size_t r = 0; r < rounds.size(); ++r) {
    const double in_place = rounds[r][1].m.failure.empty() ? rounds[r][1].m.seconds : 0;
    const double engine = rounds[r][2].m.failure.empty() ? rounds[r][2].m.seconds : 0;
    if (in_place <= 0 || engine <= 0) continue;
    ratios.push_back(in_place / engine);
    (engine_went_first[r] ? engine_first_ratios : in_place_first).push_back(in_place / engine);
  }
  if (!ratios.empty()) {
    std::printf("\nengine vs the client's in-place reading:");
    if (ratios.size() > 1) {
      for (double r : ratios) std::printf(" %.2f", r);
      std::printf("; median");
    }
    std::printf(" %.2f\n", median(ratios));
    // The rounds of each order apart: a gap between them is the order's own weight.
    if (!engine_first_ratios.empty())
      std::printf("  rounds with the in-place reading first: median %.2f of %zu; the engine first: %.2f of %zu\n",
                  median(in_place_first), in_place_first.size(), median(engine_first_ratios),
                  engine_first_ratios.size());
  }
  std::printf(
      "\npeak RSS: the mode's own process, the scripted server and its prepared answer included in both.\n"
      "goal: the engine at least 0.9 times as fast as the client's in-place reading.\n");
  return status;
}
