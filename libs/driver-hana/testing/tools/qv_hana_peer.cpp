// The fake HANA server as a program, for checks from other processes:
// listens on 127.0.0.1, prints "port N", logs in user "alice" with password
// "secret", and stops when its standard input ends. It answers
// "select 1 from dummy" with one row (also with the program's page window
// appended) and "select id, name, amount, born from numbers" with 100 rows
// over several fetches (ids 0 to 99, names "name N", amounts N.25 and days
// from 2000-01-01 on). Options:
//   --tls CERT KEY     speaks TLS with that PEM certificate and key
//   --methods A,B      the login methods it accepts, in its preference order
// On its standard input, "messages" prints what it was sent, one
// "message CONNECTION TYPE TEXT" line each, "offer OFFERED CHOSEN" per
// login, then "end".
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "qv/driver-hana/testing/fake_peer.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out.empty() ? "-" : out;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fake = qv::hana::testing;
  using qv::hana::TypeCode;
  using qv::hana::Value;
  fake::PeerOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--tls" && i + 2 < argc) {
      options.tls = true;
      options.cert_pem = slurp(argv[++i]);
      options.key_pem = slurp(argv[++i]);
    } else if (a == "--methods" && i + 1 < argc) {
      options.methods.clear();
      std::stringstream list(argv[++i]);
      for (std::string m; std::getline(list, m, ',');) options.methods.push_back(m);
    } else {
      std::fprintf(stderr, "usage: qv-hana-peer [--tls CERT KEY] [--methods A,B]\n");
      return 2;
    }
  }
  fake::FakePeer peer(options);
  fake::FakeRows one;
  one.columns = {{TypeCode::Int, "1"}};
  one.count = 1;
  one.row = [](std::size_t) { return fake::FakeRow{Value(std::int32_t{1})}; };
  peer.script("select 1 from dummy", fake::FakeReply{.result_sets = {one}});
  fake::FakeRows numbers;
  numbers.columns = {{TypeCode::Int, "ID", 0, "APP", "NUMBERS"},
                     {TypeCode::NVarChar, "NAME", 0, "APP", "NUMBERS"},
                     {TypeCode::Decimal, "AMOUNT", 2, "APP", "NUMBERS"},
                     {TypeCode::DayDate, "BORN", 0, "APP", "NUMBERS"}};
  numbers.count = 100;
  numbers.row = [](std::size_t i) {
    auto n = static_cast<std::int32_t>(i);
    return fake::FakeRow{Value(n), Value(qv::hana::Text{"name " + std::to_string(i)}),
                         Value(qv::hana::Decimal{false, std::to_string(i * 100 + 25), 2}),
                         // 2000-01-01 is day 730121 from 0001-01-01, Julian before 1582-10-15.
                         Value(qv::hana::DayDate{static_cast<std::int32_t>(730121 + i)})};
  };
  peer.script("select id, name, amount, born from numbers", fake::FakeReply{.result_sets = {numbers}});
  std::printf("port %u\n", static_cast<unsigned>(peer.port()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "messages") {
      for (const auto& m : peer.messages())
        std::printf("message %u %d %s\n", m.connection, static_cast<int>(m.type), m.statement.c_str());
      for (const auto& o : peer.login_offers())
        std::printf("offer %s %s\n", joined(o.offered).c_str(), o.chosen.empty() ? "-" : o.chosen.c_str());
      std::printf("end\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
