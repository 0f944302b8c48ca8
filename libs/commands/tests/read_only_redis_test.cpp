// Redis on the test server through the statement commands: the guard of a
// read-only connection judges the words the driver sends, quotes and escapes
// taken off, and no connection sends a line after which it could no longer
// answer as before (CLIENT REPLY OFF, RESET, QUIT, MONITOR, HELLO 2). The
// server's own state and its command statistics are read afterwards.
#include "qv/driver-redis/messages.h"
#include "redis_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class RedisReading : public RedisStatementCommands {
 protected:
  // The value the server's command statistics give `command` ("config|set"),
  // or "none" when it was never called nor refused.
  std::string stats_of(const std::string& command) {
    const std::string stats = cli("INFO commandstats");
    const std::string head = "cmdstat_" + command + ":";
    auto at = stats.find(head);
    if (at == std::string::npos) return "none";
    return stats.substr(at + head.size(), stats.find_first_of("\r\n", at) - at - head.size());
  }
};

TEST_F(RedisReading, QuotedSubcommandsAndSilencedRepliesNeverReachTheServer) {
  // The server's state that each line would change.
  ASSERT_EQ(cli("CONFIG SET maxmemory-policy noeviction"), "OK");
  cli("ACL DELUSER intruder");
  cli("DEL st");
  ASSERT_EQ(cli("XGROUP CREATE st grp $ MKSTREAM"), "OK");
  const std::string sha = cli("SCRIPT LOAD \"return 1\"");
  ASSERT_EQ(sha.size(), 40u) << sha;
  ASSERT_EQ(cli("FUNCTION LOAD REPLACE \"#!lua name=qvlib\nredis.register_function('qvf', function() return 1 end)\""),
            "qvlib");
  const std::string acl_before = cli("ACL LIST");
  ASSERT_EQ(cli("CONFIG RESETSTAT"), "OK");

  const std::string ro = open_redis("readOnly");
  const std::string rw = open_redis("readWrite");
  ASSERT_FALSE(ro.empty());
  ASSERT_FALSE(rw.empty());
  struct Case {
    std::string line;
    std::string command;  // as the server's statistics name it
  };
  const Case cases[] = {
      {"CONFIG \"SET\" maxmemory-policy allkeys-lfu", "config|set"},
      {"SCRIPT \"FLUSH\"", "script|flush"},
      {"FUNCTION \"FLUSH\"", "function|flush"},
      {"CLIENT 'KILL' SKIPME yes", "client|kill"},
      {"XGROUP \"DESTROY\" st grp", "xgroup|destroy"},
      {"ACL \"SETUSER\" intruder on >pw ~* +@all", "acl|setuser"},
      {"MODULE \"LOAD\" /tmp/qv-no-such-module.so", "module|load"},
      {"CLUSTER \"RESET\"", "cluster|reset"},
      {"CONFIG \"S\\x45T\" maxmemory-policy allkeys-lfu", "config|set"},
      {"CONFIG 'SET' maxmemory-policy allkeys-lfu", "config|set"},
      {"CONFIG NOSUCH", ""},
  };
  for (const auto& c : cases) {
    auto a = execute(ro, c.line).get();
    EXPECT_EQ(kind_of(a), "Refused") << c.line << ": " << write_json(a.value);
    EXPECT_EQ(message_of(a), std::string(kReadOnlyRefusal)) << c.line;
  }
  // Lines after which the connection could no longer answer as it did
  // (replies switched off, logged out, closed, turned into a stream, or on
  // the older protocol): refused on every connection, saying why, and the
  // session answers the next line, still logged in, on its database and
  // protocol.
  namespace redis = driver::redis;
  struct Unsendable {
    std::string line;
    std::string sentence;
    bool read;  // classed a read: a read-only connection refuses the others first, as writes
  };
  const Unsendable unsendable[] = {
      {"CLIENT REPLY OFF", std::string(redis::kRepliesSilenced), true},
      {"client reply skip", std::string(redis::kRepliesSilenced), true},
      {"CLIENT \"REPLY\" 'OFF'", std::string(redis::kRepliesSilenced), true},
      {"RESET", std::string(redis::kLogsOut), true},
      {"\"reset\"", std::string(redis::kLogsOut), true},
      {"QUIT", std::string(redis::kCloses), true},
      {"HELLO 2", std::string(redis::kOlderProtocol), true},
      {"hello 2 AUTH default " + server->fact("RT_PASSWORD"), std::string(redis::kOlderProtocol), true},
      {"monitor", "MONITOR" + std::string(redis::kStreamsTail), false},
      {"PSYNC ? -1", "PSYNC" + std::string(redis::kStreamsTail), false},
      {"SYNC", "SYNC" + std::string(redis::kStreamsTail), false},
  };
  for (const std::string& session : {ro, rw}) {
    for (const auto& u : unsendable) {
      auto a = execute(session, u.line).get();
      EXPECT_EQ(kind_of(a), "Refused") << u.line << ": " << write_json(a.value);
      EXPECT_EQ(message_of(a), session == ro && !u.read ? std::string(kReadOnlyRefusal) : u.sentence) << u.line;
    }
    // HELLO on the protocol in use stays sendable, and leaves the login as it was.
    EXPECT_EQ(first_cell(session, "HELLO 3 AUTH default " + server->fact("RT_PASSWORD")).value_or("(none)"), "server");
    EXPECT_EQ(first_cell(session, "PING").value_or("(none)"), "PONG");
    const std::string me = first_cell(session, "CLIENT INFO").value_or("(none)");
    EXPECT_NE(me.find(" user=default "), std::string::npos) << me;
    EXPECT_NE(me.find(" db=0 "), std::string::npos) << me;
    EXPECT_NE(me.find(" resp=3"), std::string::npos) << me;
  }
  // A read runs on the read-only connection.
  EXPECT_EQ(first_cell(ro, "\"XLEN\" st").value_or("(none)"), "0");

  // Nothing arrived, and the server is as it was.
  for (const auto& c : cases)
    if (!c.command.empty()) EXPECT_EQ(stats_of(c.command), "none") << c.line;
  EXPECT_EQ(stats_of("client|reply"), "none");
  for (const char* command : {"reset", "quit", "monitor", "sync", "psync"}) EXPECT_EQ(stats_of(command), "none");
  EXPECT_EQ(cli("CONFIG GET maxmemory-policy"), "maxmemory-policy\nnoeviction");
  EXPECT_EQ(cli("ACL LIST"), acl_before);
  EXPECT_EQ(cli("ACL LIST").find("intruder"), std::string::npos);
  EXPECT_EQ(cli("SCRIPT EXISTS " + sha), "1");
  EXPECT_NE(cli("FUNCTION LIST").find("qvlib"), std::string::npos);
  EXPECT_NE(cli("XINFO GROUPS st").find("grp"), std::string::npos);
  const std::string clients = cli("CLIENT LIST");
  EXPECT_NE(clients.find(" name=quorvantel-work "), std::string::npos) << clients;
  EXPECT_NE(clients.find(" name=quorvantel-meta "), std::string::npos) << clients;
  cli("FUNCTION DELETE qvlib");
  cli("DEL st");
}

// Scripts the server itself runs read-only still reach its administrative
// commands, which the script may name in its arguments, and PFCOUNT stores
// the count it works out in the key. None is sent from a read-only
// connection; a connection that may write changes both, so the roads are real.
TEST_F(RedisReading, ReadOnlyScriptsAndCountsThatChangeTheServerAreNotSent) {
  ASSERT_EQ(cli("CONFIG SET slowlog-log-slower-than 0 slowlog-max-len 4096"), "OK");
  cli("ECHO qv-slow-mark");
  cli("DEL hll");
  ASSERT_EQ(cli("PFADD hll a b c"), "1");
  // The top bit of the header's last byte: the count kept in the key is stale.
  ASSERT_EQ(cli("GETBIT hll 120"), "1");
  const std::string reset = "return redis.call(unpack(ARGV))";
  const std::string sha = cli("SCRIPT LOAD \"" + reset + "\"");
  ASSERT_EQ(sha.size(), 40u) << sha;
  ASSERT_EQ(cli("FUNCTION LOAD REPLACE \"#!lua name=qvro\nredis.register_function{function_name='qvreset', "
                "callback=function() return redis.call('slowlog', 'reset') end, flags={'no-writes'}}\""),
            "qvro");
  ASSERT_EQ(cli("CONFIG RESETSTAT"), "OK");

  const std::string ro = open_redis("readOnly");
  const std::string rw = open_redis("readWrite");
  ASSERT_FALSE(ro.empty());
  ASSERT_FALSE(rw.empty());
  const std::string lines[] = {
      "EVAL_RO \"" + reset + "\" 0 slowlog reset",
      "evalsha_ro " + sha + " 0 slowlog reset",
      "FCALL_RO qvreset 0",
      "PFCOUNT hll",
  };
  for (const auto& line : lines) {
    auto a = execute(ro, line).get();
    EXPECT_EQ(kind_of(a), "Refused") << line << ": " << write_json(a.value);
    EXPECT_EQ(message_of(a), std::string(kReadOnlyRefusal)) << line;
  }
  for (const std::string command : {"eval_ro", "evalsha_ro", "fcall_ro", "pfcount"})
    EXPECT_EQ(stats_of(command), "none") << command;
  EXPECT_NE(cli("SLOWLOG GET -1").find("qv-slow-mark"), std::string::npos);
  EXPECT_EQ(cli("GETBIT hll 120"), "1");

  // From a connection that may write, the server answers them as reads, and
  // both change.
  EXPECT_EQ(first_cell(rw, "PFCOUNT hll").value_or("(none)"), "3");
  EXPECT_EQ(cli("GETBIT hll 120"), "0");
  EXPECT_EQ(first_cell(rw, lines[0]).value_or("(none)"), "OK");
  EXPECT_EQ(cli("SLOWLOG GET -1").find("qv-slow-mark"), std::string::npos);
  cli("CONFIG SET slowlog-log-slower-than 10000 slowlog-max-len 128");
  cli("FUNCTION DELETE qvro");
  cli("DEL hll");
}

// A transaction begun while the connection could write holds the writes it
// queued; marking the connection read-only then must not let EXEC run them.
// A transaction that queued only reads still runs, and DISCARD lets the
// queued writes go.
TEST_F(RedisReading, WritesQueuedBeforeTheMarkAreNotExecutedAfterIt) {
  cli("DEL queued");
  ASSERT_EQ(cli("SET seen kept"), "OK");
  const std::string id = save_redis("readWrite");
  ASSERT_FALSE(id.empty());
  const std::string session = open_session(id);
  ASSERT_FALSE(session.empty());
  ASSERT_EQ(first_cell(session, "MULTI").value_or("(none)"), "OK");
  ASSERT_EQ(first_cell(session, "SET queued 1").value_or("(none)"), "QUEUED");
  ASSERT_EQ(cli("CONFIG RESETSTAT"), "OK");

  window = "connections";
  save_redis("readOnly", id);
  window = "main";
  auto a = execute(session, "EXEC").get();
  EXPECT_EQ(kind_of(a), "Refused") << write_json(a.value);
  EXPECT_EQ(message_of(a), std::string(kReadOnlyRefusal));
  EXPECT_EQ(stats_of("exec"), "none");
  EXPECT_EQ(first_cell(session, "DISCARD").value_or("(none)"), "OK");
  EXPECT_EQ(cli("EXISTS queued"), "0");

  ASSERT_EQ(first_cell(session, "MULTI").value_or("(none)"), "OK");
  ASSERT_EQ(first_cell(session, "GET seen").value_or("(none)"), "QUEUED");
  auto ran = read(session, "EXEC");
  ASSERT_EQ(ran.kind, shell::CallAnswer::Kind::Ok) << write_json(ran.value);
  auto reading = from_json<Reading>(ran.value);
  ASSERT_TRUE(reading && !reading->chunks.empty());
  const auto& rows = std::get<RowChunk>(reading->chunks[0].value).rows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1].value_or("(none)"), "kept");
  EXPECT_EQ(cli("EXISTS queued"), "0");
  cli("DEL seen");
}

}  // namespace
