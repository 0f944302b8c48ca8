#include "rabbit_node.h"

#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <stdlib.h>

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

namespace qv::rabbittest {

namespace {

std::unique_ptr<Node>& slot() {
  static std::unique_ptr<Node> n;
  return n;
}
bool& tried() {
  static bool t = false;
  return t;
}

std::string script() { return std::string(QV_SOURCE_DIR) + "/scripts/rabbit-test-server"; }

void check(const amqp_rpc_reply_t& r, const char* what) {
  if (r.reply_type != AMQP_RESPONSE_NORMAL) throw std::runtime_error(std::string("publisher: ") + what);
}

amqp_connection_state_t as_conn(void* p) { return static_cast<amqp_connection_state_t>(p); }

}  // namespace

bool Node::close_connections() const {
  return std::system((script + " close-connections " + where() + " >/dev/null 2>&1").c_str()) == 0;
}

bool Node::memory_alarm(bool on) const {
  const std::string command = script + " memory-alarm " + where() + (on ? " on" : " off") + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

namespace {
long node_pid(const Node& n) {
  std::ifstream in(n.fact("RQ_ROOT") + "/node.pid");
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return 0;
  return pid;
}

bool signal_node(const Node& n, int sig) {
  long pid = node_pid(n);
  return pid > 0 && ::kill(static_cast<pid_t>(pid), sig) == 0;
}

// Whether every thread of the process has stopped: kill() returns before a
// busy node's threads reach the stop, and one of them could still answer.
bool all_threads_stopped(long pid) {
  std::error_code ec;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", ec);
  if (ec) return false;
  for (const auto& t : tasks) {
    std::ifstream stat(t.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    char state = line[close + 2];
    if (state != 'T' && state != 't') return false;
  }
  return true;
}
}  // namespace

bool Node::pause() const {
  long pid = node_pid(*this);
  if (pid <= 0 || ::kill(static_cast<pid_t>(pid), SIGSTOP) != 0) return false;
  // The stop is an event the kernel reports; wait for it, bounded so that a
  // node that never stops fails the test rather than hanging it.
  for (int i = 0; i < 100000; ++i) {
    if (all_threads_stopped(pid)) return true;
    std::this_thread::yield();
  }
  return false;
}
bool Node::resume() const { return signal_node(*this, SIGCONT); }

Node* node() {
  if (tried()) return slot().get();
  tried() = true;
  if (!std::filesystem::exists("/usr/lib/rabbitmq/bin/rabbitmq-server")) return nullptr;
  auto n = std::make_unique<Node>();
  n->script = script();
  if (!n->make_dir("qv-rabbittest")) return nullptr;
  if (!n->start("", {"RQ_PORT"})) {
    n->stop(true);
    return nullptr;
  }
  slot() = std::move(n);
  return slot().get();
}

void NodeEnv::TearDown() {
  if (auto& n = slot()) {
    n->stop();
    n.reset();
  }
}

Publisher::Publisher(const Node& node) {
  auto conn = amqp_new_connection();
  conn_ = conn;
  amqp_socket_t* s = amqp_tcp_socket_new(conn);
  if (!s || amqp_socket_open(s, "127.0.0.1", node.port()) != AMQP_STATUS_OK)
    throw std::runtime_error("publisher: no socket");
  check(amqp_login(conn, "/", 0, AMQP_DEFAULT_FRAME_SIZE, 0, AMQP_SASL_METHOD_PLAIN, node.fact("RQ_USER").c_str(),
                   node.fact("RQ_PASSWORD").c_str()),
        "login");
  amqp_channel_open(conn, 1);
  check(amqp_get_rpc_reply(conn), "channel");
  // Confirms: a publish is answered once the queue holds the message, so that
  // a count or a read from another connection that follows sees it.
  amqp_confirm_select(conn, 1);
  check(amqp_get_rpc_reply(conn), "confirm.select");
}

Publisher::~Publisher() {
  auto conn = as_conn(conn_);
  (void)amqp_channel_close(conn, 1, AMQP_REPLY_SUCCESS);
  (void)amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
  amqp_destroy_connection(conn);
}

void Publisher::fresh_queue(const std::string& queue, bool durable, bool auto_delete) {
  auto conn = as_conn(conn_);
  amqp_queue_delete(conn, 1, amqp_cstring_bytes(queue.c_str()), 0, 0);
  check(amqp_get_rpc_reply(conn), "queue.delete");
  amqp_queue_declare(conn, 1, amqp_cstring_bytes(queue.c_str()), 0, durable ? 1 : 0, 0, auto_delete ? 1 : 0,
                     amqp_empty_table);
  check(amqp_get_rpc_reply(conn), "queue.declare");
}

void Publisher::fresh_quorum_queue(const std::string& queue, std::int64_t delivery_limit) {
  auto conn = as_conn(conn_);
  amqp_queue_delete(conn, 1, amqp_cstring_bytes(queue.c_str()), 0, 0);
  check(amqp_get_rpc_reply(conn), "queue.delete");
  amqp_table_entry_t args[2];
  args[0].key = amqp_cstring_bytes("x-queue-type");
  args[0].value.kind = AMQP_FIELD_KIND_UTF8;
  args[0].value.value.bytes = amqp_cstring_bytes("quorum");
  args[1].key = amqp_cstring_bytes("x-delivery-limit");
  args[1].value.kind = AMQP_FIELD_KIND_I64;
  args[1].value.value.i64 = delivery_limit;
  amqp_queue_declare(conn, 1, amqp_cstring_bytes(queue.c_str()), 0, 1, 0, 0, amqp_table_t{2, args});
  check(amqp_get_rpc_reply(conn), "queue.declare");
}

void Publisher::bind_fanout(const std::string& queue) {
  auto conn = as_conn(conn_);
  amqp_queue_bind(conn, 1, amqp_cstring_bytes(queue.c_str()), amqp_cstring_bytes("amq.fanout"), amqp_empty_bytes,
                  amqp_empty_table);
  check(amqp_get_rpc_reply(conn), "queue.bind");
}

void Publisher::publish(const std::string& queue, const Outgoing& m) {
  auto conn = as_conn(conn_);
  amqp_basic_properties_t props{};
  if (m.timestamp) {
    props._flags |= AMQP_BASIC_TIMESTAMP_FLAG;
    props.timestamp = *m.timestamp;
  }
  // One entry of every field type, listed out of name order.
  static amqp_field_value_t array_items[2];
  static amqp_table_entry_t inner[1];
  static amqp_table_entry_t entries[12];
  static unsigned char raw[3] = {0, 7, 255};
  if (m.with_headers) {
    auto entry = [](const char* key, amqp_field_value_t v) { return amqp_table_entry_t{amqp_cstring_bytes(key), v}; };
    amqp_field_value_t v{};
    array_items[0].kind = AMQP_FIELD_KIND_I32;
    array_items[0].value.i32 = 1;
    array_items[1].kind = AMQP_FIELD_KIND_UTF8;
    array_items[1].value.bytes = amqp_cstring_bytes("two");
    v = {};
    v.kind = AMQP_FIELD_KIND_BOOLEAN;
    v.value.boolean = 1;
    inner[0] = entry("k", v);
    int i = 0;
    v = {};
    v.kind = AMQP_FIELD_KIND_UTF8;
    v.value.bytes = amqp_cstring_bytes("2");
    entries[i++] = entry("b", v);
    v = {};
    v.kind = AMQP_FIELD_KIND_BOOLEAN;
    v.value.boolean = 1;
    entries[i++] = entry("a", v);
    v = {};
    v.kind = AMQP_FIELD_KIND_I64;
    v.value.i64 = -42;
    entries[i++] = entry("i64", v);
    v = {};
    v.kind = AMQP_FIELD_KIND_I8;
    v.value.i8 = -8;
    entries[i++] = entry("i8", v);
    v = {};
    v.kind = AMQP_FIELD_KIND_F64;
    v.value.f64 = 1.5;
    entries[i++] = entry("f64", v);
    v = {};
    v.kind = AMQP_FIELD_KIND_DECIMAL;
    v.value.decimal = {2, 12345};
    entries[i++] = entry("dec", v);
    v = {};
    v.kind = AMQP_FIELD_KIND_TIMESTAMP;
    v.value.u64 = 1700000000;
    entries[i++] = entry("ts", v);
    v = {};
    v.kind = AMQP_FIELD_KIND_ARRAY;
    v.value.array = {2, array_items};
    entries[i++] = entry("arr", v);
    v = {};
    v.kind = AMQP_FIELD_KIND_ARRAY;
    v.value.array = {0, nullptr};
    entries[i++] = entry("arr0", v);
    v = {};
    v.kind = AMQP_FIELD_KIND_TABLE;
    v.value.table = {1, inner};
    entries[i++] = entry("tab", v);
    v = {};
    v.kind = AMQP_FIELD_KIND_VOID;
    entries[i++] = entry("void", v);
    v = {};
    v.kind = AMQP_FIELD_KIND_BYTES;
    v.value.bytes = {3, raw};
    entries[i++] = entry("raw", v);
    props._flags |= AMQP_BASIC_HEADERS_FLAG;
    props.headers = {i, entries};
  }
  const std::string key = m.exchange.empty() && m.routing_key.empty() ? queue : m.routing_key;
  const amqp_bytes_t body{m.body.size(), const_cast<char*>(m.body.data())};
  if (amqp_basic_publish(conn, 1, amqp_cstring_bytes(m.exchange.c_str()), amqp_cstring_bytes(key.c_str()), 0, 0, &props,
                         body) != AMQP_STATUS_OK)
    throw std::runtime_error("publisher: publish");
  amqp_frame_t frame;
  if (amqp_simple_wait_frame(conn, &frame) != AMQP_STATUS_OK || frame.frame_type != AMQP_FRAME_METHOD ||
      frame.payload.method.id != AMQP_BASIC_ACK_METHOD)
    throw std::runtime_error("publisher: no confirm");
}

std::uint32_t Publisher::depth(const std::string& queue) {
  auto conn = as_conn(conn_);
  auto* ok = amqp_queue_declare(conn, 1, amqp_cstring_bytes(queue.c_str()), 1, 0, 0, 0, amqp_empty_table);
  check(amqp_get_rpc_reply(conn), "queue.declare passive");
  return ok->message_count;
}

std::vector<std::pair<std::string, std::string>> expected_headers() {
  return {{"a", "true"},
          {"arr", "[ 1, two ]"},
          {"arr0", "[ ]"},
          {"b", "2"},
          {"dec", "Decimal(2, 12345)"},
          {"f64", "1.5"},
          {"i64", "-42"},
          {"i8", "-8"},
          {"raw", "[0, 7, 255]"},
          {"tab", "{ k: true }"},
          {"ts", "1700000000"},
          {"void", "()"}};
}

}  // namespace qv::rabbittest
