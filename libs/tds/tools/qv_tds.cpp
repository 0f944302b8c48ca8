// qv-tds: a probe of the TDS client.
//   qv-tds batch [--host H] --port P [--user U] [--encryption off|on|not-supported|required|strict]
//                [--trust-cert] [--ca FILE [--ca-only]] [--app NAME] [--database D] [--packet-size N] SQL...
//   qv-tds decode   (one server answer, packets with headers, on standard input)
// The password comes from QV_TDS_PASSWORD, never from an argument. Prints one
// JSON line per result set header, per row, per batch end, or the error.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "qv/core/json.h"
#include "qv/runtime/runtime.h"
#include "qv/tds/client.h"
#include "qv/tds/decode.h"
#include "qv/tds/packet.h"

namespace asio = boost::asio;
using namespace qv::tds;

namespace {

// The project's one JSON string writing; bytes that are not UTF-8 go out
// as they stand, as the server sent them.
std::string json_string(const std::string& s) {
  std::string o;
  qv::write_json_string_verbatim(s, o);
  return o;
}

void print_header(const ResultSetHeader& h) {
  std::string s = "{\"set\":" + std::to_string(h.result_index) + ",\"columns\":[";
  for (std::size_t i = 0; i < h.columns->size(); ++i) {
    if (i) s += ",";
    const auto& c = (*h.columns)[i];
    s += "{\"name\":" + json_string(c.name) + ",\"kind\":" + json_string(result_column_type_name(c.column_type)) + "}";
  }
  std::cout << s << "]}\n";
}

void print_row(std::size_t set, const std::vector<ColumnValue>& cells) {
  std::string s = "{\"set\":" + std::to_string(set) + ",\"row\":[";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) s += ",";
    s += json_string(value_text(cells[i]));
  }
  std::cout << s << "]}\n";
}

int fail(const TdsError& e) {
  std::cout << "{\"error\":" << json_string(e.display()) << "}\n";
  return 1;
}

int usage() {
  std::cerr
      << "usage: qv-tds batch [--host H] --port P [--user U] [--encryption off|on|not-supported|required|strict]\n"
         "                    [--trust-cert] [--ca FILE [--ca-only]] [--app NAME] [--database D]\n"
         "                    [--packet-size N] SQL...\n"
         "       qv-tds decode < answer\n"
         "The password is read from QV_TDS_PASSWORD.\n";
  return 2;
}

int decode_mode() {
  std::vector<std::uint8_t> in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  PacketDecoder pd;
  if (!in.empty()) {
    std::memcpy(pd.prepare(in.size()), in.data(), in.size());
    pd.commit(in.size());
  }
  TokenDecoder dec;
  for (;;) {
    auto p = pd.next_at_end();
    if (!p) return fail(p.error());
    if (!*p) break;
    dec.buffer().append(std::move((*p)->payload));
    dec.set_answer_read((*p)->header.status == kStatusEom);
  }
  Columns cols;
  std::optional<std::size_t> index;
  for (;;) {
    auto step = dec.next(true);
    if (auto* e = std::get_if<TdsError>(&step)) return fail(*e);
    if (!std::holds_alternative<ServerToken>(step)) break;
    auto& t = std::get<ServerToken>(step);
    if (auto* m = std::get_if<TokColMetaData>(&t)) {
      auto c = std::make_shared<std::vector<ResultColumn>>();
      for (const auto& col : m->meta->columns) c->push_back({col.col_name, column_type_of(col.base.ty)});
      cols = c;
      index = index ? *index + 1 : 0;
      print_header({cols, *index});
    } else if (auto* r = std::get_if<TokenRow>(&t)) {
      print_row(index.value_or(0), r->data);
    }
  }
  std::cout << "{\"end\":true}\n";
  return 0;
}

struct BatchArgs {
  std::string host = "127.0.0.1";
  int port = -1;
  Config cfg;
  std::vector<std::string> sql;
};

asio::awaitable<int> run_batches(BatchArgs a) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver res(ex);
  asio::ip::tcp::socket sock(ex);
  boost::system::error_code ec;
  auto eps = res.resolve(a.host, std::to_string(a.port), ec);
  if (!ec) asio::connect(sock, eps, ec);
  if (ec) co_return fail(TdsError::io(IoKind::Other, ec.message()));
  auto client = co_await TdsClient::connect(std::move(a.cfg), std::move(sock));
  if (!client) co_return fail(client.error());
  for (const auto& sql : a.sql) {
    auto stream = co_await client->send_sql_batch(sql);
    if (!stream) co_return fail(stream.error());
    for (;;) {
      auto item = co_await stream->next();
      if (!item) co_return fail(item.error());
      if (!*item) break;
      if (auto* h = std::get_if<ResultSetHeader>(&**item)) print_header(*h);
      else {
        auto& r = std::get<ResultRow>(**item);
        print_row(r.result_index, r.cells);
      }
    }
    std::cout << "{\"end\":true}\n" << std::flush;
  }
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string mode = argv[1];
  if (mode == "decode") return decode_mode();
  if (mode != "batch") return usage();
  BatchArgs a;
  std::optional<std::string> user;
  bool trust = false, ca_only = false;
  std::optional<std::string> ca;
  for (int i = 2; i < argc; ++i) {
    std::string s = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (s == "--host") a.host = value();
    else if (s == "--port") a.port = std::atoi(value().c_str());
    else if (s == "--user") user = value();
    else if (s == "--encryption") {
      std::string e = value();
      if (e == "off") a.cfg.encryption = EncryptionLevel::Off;
      else if (e == "on") a.cfg.encryption = EncryptionLevel::On;
      else if (e == "not-supported") a.cfg.encryption = EncryptionLevel::NotSupported;
      else if (e == "required") a.cfg.encryption = EncryptionLevel::Required;
      else if (e == "strict") a.cfg.encryption = EncryptionLevel::Strict;
      else return usage();
    } else if (s == "--trust-cert") trust = true;
    else if (s == "--ca") ca = value();
    else if (s == "--ca-only") ca_only = true;
    else if (s == "--app") a.cfg.application_name = value();
    else if (s == "--database") a.cfg.database = value();
    else if (s == "--packet-size")
      a.cfg.packet_size = static_cast<std::uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
    else if (s.rfind("--", 0) == 0) return usage();
    else a.sql.push_back(s);
  }
  if (a.port <= 0 || a.port > 65535 || (ca_only && !ca) || (trust && ca)) return usage();
  a.cfg.host = a.host;
  if (trust) a.cfg.trust_cert();
  if (ca) {
    if (ca_only) a.cfg.trust_cert_ca_only(*ca);
    else a.cfg.trust_cert_ca(*ca);
  }
  if (user) {
    const char* pw = std::getenv("QV_TDS_PASSWORD");
    a.cfg.credentials = Credentials::sql_login(*user, pw ? pw : "");
  }
  qv::rt::Runtime rt({1, 1});
  rt.start();
  int code = asio::co_spawn(rt.executor(), run_batches(std::move(a)), asio::use_future).get();
  std::cout.flush();
  rt.stop();
  return code;
}
