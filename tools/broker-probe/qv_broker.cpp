// qv-broker KIND ADDRESS[,...] [--user U] [--vhost V] [--tls off|encrypt|verify[:CA]] [--timeout S] ACTION
//
// Reaches a broker back end directly, before the broker commands do:
//   capabilities
//   children [LEVEL...]                 the TreeNode list, as JSON
//   tail LEVEL [PARTITION] [--from live|earliest|last:N|offset:N] [--count N] [--wait S]
//                                       one compact JSON line per message, then {"lag":...}
//   get QUEUE [--peek N]
// The password, when one is needed, comes from QV_BROKER_PASSWORD. A failure
// prints the error as JSON and exits 1. Every kind goes through the driver
// table, so a kind whose back end this build lacks answers its refusal.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv/broker_kafka/kafka.h"
#if QV_HAVE_NATS
#include "qv/broker-nats/nats.h"
#endif
#if QV_HAVE_RABBIT
#include "qv/broker-rabbit/rabbit.h"
#endif
#include "qv/brokers/connection.h"
#include "qv/core/describe.h"
#include "qv/core/json.h"
#include "qv/runtime/runtime.h"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace {

using namespace qv;
using brokers::FeedStart;

[[noreturn]] void fail(const AppError& e) {
  std::string out;
  desc::write(out, e);
  std::cout << out << std::endl;
  std::exit(1);
}

[[noreturn]] void usage(const std::string& why) { fail(AppError::internal("qv-broker: " + why)); }

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::optional<BrokerKind> kind_of(std::string_view word) {
  if (word == "kafka") return BrokerKind::Kafka;
  if (word == "rabbit" || word == "rabbitmq") return BrokerKind::Rabbit;
  if (word == "nats") return BrokerKind::Nats;
  return std::nullopt;
}

std::vector<Endpoint> endpoints_of(const std::string& list) {
  std::vector<Endpoint> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    auto comma = list.find(',', start);
    std::string one = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    auto colon = one.rfind(':');
    auto port = colon == std::string::npos ? std::nullopt : number(std::string_view(one).substr(colon + 1));
    if (!port || *port > 65535) usage("an address is host:port, [v6 address]:port for IPv6");
    out.push_back(Endpoint{one.substr(0, colon), static_cast<std::uint16_t>(*port)});
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

TlsMode tls_of(const std::string& word) {
  if (word == "off") return TlsMode{TlsMode::Off{}};
  if (word == "encrypt") return TlsMode{TlsMode::Encrypt{}};
  if (word == "verify") return TlsMode{TlsMode::Verify{}};
  if (word.starts_with("verify:")) return TlsMode{TlsMode::Verify{word.substr(7)}};
  usage("--tls takes off, encrypt, verify or verify:CA-FILE");
}

FeedStart start_of(const std::string& word) {
  if (word == "live") return FeedStart{FeedStart::Live{}};
  if (word == "earliest") return FeedStart{FeedStart::Earliest{}};
  if (word.starts_with("last:"))
    if (auto n = number(std::string_view(word).substr(5)); n && *n <= UINT32_MAX)
      return FeedStart{FeedStart::Last{static_cast<std::uint32_t>(*n)}};
  if (word.starts_with("offset:"))
    if (auto n = number(std::string_view(word).substr(7))) return FeedStart{FeedStart::Offset{*n}};
  usage("--from takes live, earliest, last:N or offset:N");
}

// The message as a window is given it: bodies as bytes, never decoded.
std::string message_line(const brokers::BrokerMessage& m) {
  FeedMessage out;
  out.position = brokers::to_feed_position(m.position);
  out.timestamp_ms = m.timestamp_ms;
  out.key = m.key;
  for (const auto& [name, value] : m.headers) out.headers.push_back(FeedHeader{name, value});
  auto body = body_as_bytes(m.body ? std::optional<std::string_view>(*m.body) : std::nullopt);
  out.body = std::move(body.body);
  out.body_bytes = body.body_bytes;
  out.body_truncated = body.body_truncated;
  out.encoding.value = BodyEncoding::Plain{};
  std::string line;
  desc::write(line, out);
  return line;
}

// Runs one operation on the runtime and waits for its answer.
template <class T>
T run_on(rt::Runtime& rt, boost::asio::awaitable<T> a) {
  auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
    co_return std::optional<T>(co_await std::move(inner));
  };
  return std::move(*boost::asio::co_spawn(rt.executor(), wrapped(std::move(a)), boost::asio::use_future).get());
}
void run_on(rt::Runtime& rt, boost::asio::awaitable<void> a) {
  boost::asio::co_spawn(rt.executor(), std::move(a), boost::asio::use_future).get();
}

// Every back end this build has; the table refuses the others in words.
void install_back_ends(brokers::BrokerDriverTable& table, rt::Runtime& runtime) {
  table.install(broker_kafka::make_kafka_driver(runtime));
#if QV_HAVE_NATS
  table.install(brokers::nats::make_nats_broker_driver(runtime));
#endif
#if QV_HAVE_RABBIT
  table.install(brokers::rabbit::make_rabbit_broker_driver(runtime));
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 3) usage("usage: qv-broker KIND ADDRESS[,...] [options] ACTION ...");
  auto kind = kind_of(args[0]);
  if (!kind) usage("the kind is kafka, rabbit or nats");
  auto config = std::make_shared<BrokerConfig>();
  config->kind = *kind;
  config->name = "qv-broker";
  config->endpoints = endpoints_of(args[1]);
  std::chrono::milliseconds timeout = std::chrono::seconds(10);
  std::size_t i = 2;
  for (; i + 1 < args.size() && args[i].starts_with("--"); i += 2) {
    const auto& opt = args[i];
    const auto& val = args[i + 1];
    if (opt == "--user") config->username = val;
    else if (opt == "--vhost") config->virtual_host = val;
    else if (opt == "--tls") config->tls = tls_of(val);
    else if (opt == "--timeout") {
      auto s = number(val);
      if (!s) usage("--timeout takes whole seconds");
      timeout = std::chrono::seconds(std::clamp<std::uint64_t>(*s, 1, 300));
    } else usage("unknown option " + opt);
  }
  if (i >= args.size()) usage("no action");
  const std::string action = args[i++];
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());

  rt::Runtime runtime;
  runtime.start();
  brokers::BrokerDriverTable table;
  install_back_ends(table, runtime);
  auto driver = table.broker_driver_for(*kind);
  if (!driver) fail(driver.error());

  brokers::BrokerConnectParams params;
  if (const char* pw = std::getenv("QV_BROKER_PASSWORD"); pw && !config->username.empty())
    params.password = secrets::SecretText(std::string(pw));
  params.config = config;
  params.connect_timeout = timeout;
  auto opened = run_on(runtime, (*driver)->connect_broker(params, std::nullopt));
  if (!opened) fail(opened.error());
  auto& connection = **opened;
  int status = 0;

  if (action == "capabilities") {
    auto caps = connection.capabilities();
    std::string out = "{\"duties\":[";
    const char* names[] = {"replay", "read", "nonDestructiveRead", "lag", "topology"};
    for (std::size_t d = 0; d < caps.duties.size(); ++d)
      out += (d ? ",\"" : "\"") + std::string(names[static_cast<int>(caps.duties[d])]) + "\"";
    out += "],\"slowConsumerDrops\":" + std::string(caps.slow_consumer_drops ? "true" : "false") + "}";
    std::cout << out << std::endl;
  } else if (action == "children") {
    auto nodes = run_on(runtime, connection.children(ObjectPath{rest}));
    if (!nodes) fail(nodes.error());
    std::string out;
    desc::write(out, *nodes);
    std::cout << out << std::endl;
  } else if (action == "tail") {
    FeedStart from;
    std::optional<std::uint64_t> count;
    std::uint64_t wait_s = 5;
    std::vector<std::string> levels;
    for (std::size_t r = 0; r < rest.size(); ++r) {
      if (rest[r] == "--from" && r + 1 < rest.size()) from = start_of(rest[++r]);
      else if (rest[r] == "--count" && r + 1 < rest.size()) count = number(rest[++r]);
      else if (rest[r] == "--wait" && r + 1 < rest.size()) wait_s = number(rest[++r]).value_or(5);
      else levels.push_back(rest[r]);
    }
    const SubscriptionId id{"qv-broker"};
    auto feed = run_on(runtime, connection.subscribe(from, id, ObjectPath{levels}));
    if (!feed) fail(feed.error());
    // The wait bounds the whole tail: once it has passed, what came is what
    // is printed.
    rt::CancelSignal stop;
    std::jthread timer([stop, wait_s](std::stop_token token) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait_s);
      while (!token.stop_requested() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      stop.cancel();
    });
    std::uint64_t seen = 0;
    while (!count || seen < *count) {
      auto item = feed->next_blocking(stop);
      if (!item) break;
      if (!*item) {
        if (std::holds_alternative<AppError::Cancelled>(item->error().value)) break;
        fail(item->error());
      }
      std::cout << message_line(**item) << '\n';
      ++seen;
    }
    timer.request_stop();
    auto lag = run_on(runtime, connection.lag(id));
    if (!lag) fail(lag.error());
    std::cout << "{\"lag\":" << (*lag ? "\"" + std::to_string(**lag) + "\"" : std::string("null")) << "}" << std::endl;
  } else if (action == "get") {
    std::uint32_t peek = 0;
    std::vector<std::string> levels;
    for (std::size_t r = 0; r < rest.size(); ++r) {
      if (rest[r] == "--peek" && r + 1 < rest.size()) peek = static_cast<std::uint32_t>(number(rest[++r]).value_or(1));
      else levels.push_back(rest[r]);
    }
    auto got = run_on(runtime, connection.get(ObjectPath{levels}, peek));
    if (!got) fail(got.error());
    for (const auto& m : *got) std::cout << message_line(m) << '\n';
  } else {
    usage("the action is capabilities, children, tail or get");
  }
  run_on(runtime, connection.close());
  std::cout.flush();
  return status;
}
