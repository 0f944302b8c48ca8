// The pieces that need no server: addresses, the Basic authorization, the
// bytes of a packed command, failure codes, catalogue names and kinds, the
// search's order, session options and the texts of Arrow values.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "address.h"
#include "catalog.h"
#include "commands.h"
#include "flight_server.h"
#include "qv/arrow/cells.h"
#include "qv/arrow/column_meta.h"
#include "qv/arrow/ipc.h"

namespace qv::driver::flightsql {
namespace {

TEST(FlightAddress, SchemesSecurityAndNames) {
  struct Case {
    std::string host;
    std::uint16_t port;
    bool encrypts;
    std::string uri;
    Security security;
    std::string server_name;
  };
  const Case cases[] = {
      // A capital prefix with TLS off: gRPC's own TLS.
      {"GRPC+TLS://flightsrv", 443, false, "https://flightsrv:443", Security::OwnTls, "flightsrv"},
      {"https://flightsrv", 8443, false, "https://flightsrv:8443", Security::OwnTls, "flightsrv"},
      {"grpc+tcp://flightsrv", 31337, false, "http://flightsrv:31337", Security::Plain, "flightsrv"},
      {"flightsrv", 31337, false, "http://flightsrv:31337", Security::Plain, "flightsrv"},
      // The program's trust: the address never says https.
      {"flightsrv", 443, true, "http://flightsrv:443", Security::SharedTrust, "flightsrv"},
      {"grpc+tls://flightsrv", 443, true, "http://flightsrv:443", Security::SharedTrust, "flightsrv"},
      // Brackets stay in the address and leave the certificate's name.
      {"[::1]", 443, true, "http://[::1]:443", Security::SharedTrust, "::1"},
  };
  for (const auto& c : cases) {
    auto p = plan_address(c.host, c.port, c.encrypts);
    ASSERT_TRUE(p) << c.host;
    EXPECT_EQ(p->uri, c.uri) << c.host;
    EXPECT_EQ(p->security, c.security) << c.host;
    EXPECT_EQ(p->server_name, c.server_name) << c.host;
  }
}

TEST(FlightAddress, RefusedAddresses) {
  auto plain = plan_address("Http://flightsrv", 80, true);
  ASSERT_FALSE(plain);
  auto* c = std::get_if<AppError::Connection>(&plain.error().value);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->message, "the host says plaintext and this connection is set to encrypt; take one of them away");
  EXPECT_FALSE(c->retriable);

  auto twice = plan_address("flightsrv:443", 443, false);
  ASSERT_FALSE(twice);
  c = std::get_if<AppError::Connection>(&twice.error().value);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->message.rfind("that host and port do not make an address: http://flightsrv:443:443 -- ", 0), 0u)
      << c->message;
  EXPECT_FALSE(c->retriable);
}

TEST(FlightAddress, LoopbackHosts) {
  for (const char* h : {"127.0.0.1", "127.1.2.3", "::1", "localhost", "LocalHost", "::ffff:127.0.0.1"})
    EXPECT_TRUE(is_loopback(h)) << h;
  for (const char* h : {"10.0.0.1", "flightsrv", "::2", "localhost.example", "db.localhost", "127.0.0.1.example"})
    EXPECT_FALSE(is_loopback(h)) << h;
}

TEST(FlightHandshake, BasicAuthorization) {
  EXPECT_EQ(basic_authorization("", ""), "Basic Og==");
  EXPECT_EQ(basic_authorization("ann", "s3cret"), "Basic YW5uOnMzY3JldA==");
}

// Guards our .proto files: the field numbers and the type URL must be the
// published ones, or a real server reads another command.
TEST(FlightCommands, PackedStatementQueryBytes) {
  const std::string url = "type.googleapis.com/arrow.flight.protocol.sql.CommandStatementQuery";
  std::string expected;
  expected += '\x0a';
  expected += static_cast<char>(url.size());
  expected += url;
  expected += '\x12';
  expected += '\x10';
  expected += std::string("\x0a\x08select 1\x12\x04tx-1", 16);
  EXPECT_EQ(statement_command("select 1", std::string("tx-1")), expected);
  // Outside a transaction the id is absent, not empty.
  std::string bare = statement_command("select 1", std::nullopt);
  EXPECT_EQ(bare.substr(bare.size() - 12), std::string("\x12\x0a\x0a\x08select 1", 12));
}

// A BeginTransaction result counts only under the standard type URL of its
// message; what the failure says follows the decoder.
TEST(FlightCommands, BegunTransactionIdsByTheirWholeTypeUrl) {
  auto any = [](const std::string& url, const std::string& value) {
    std::string out;
    out += '\x0a';
    out += static_cast<char>(url.size());
    out += url;
    out += '\x12';
    out += static_cast<char>(value.size());
    out += value;
    return out;
  };
  const std::string result = std::string("\x0a\x04tx-9", 6);  // transaction_id = "tx-9"
  struct Case {
    std::string body;
    std::optional<std::string> id;
    std::string failure_start;
  };
  const Case cases[] = {
      {any("type.googleapis.com/arrow.flight.protocol.sql.ActionBeginTransactionResult", result), "tx-9", ""},
      {any("example.com/arrow.flight.protocol.sql.ActionBeginTransactionResult", result), std::nullopt,
       "the server answered BeginTransaction with a message of another kind: example.com/"},
      {any("type.googleapis.com/arrow.flight.protocol.sql.ActionEndTransactionRequest", result), std::nullopt,
       "the server answered BeginTransaction with a message of another kind: "},
      {std::string("\xff\xff"), std::nullopt, "the BeginTransaction result is not a protobuf Any"},
  };
  for (const auto& c : cases) {
    auto id = begun_transaction_id(c.body);
    if (c.id) {
      ASSERT_TRUE(id) << id.error();
      EXPECT_EQ(*id, *c.id);
    } else {
      ASSERT_FALSE(id) << c.failure_start;
      EXPECT_EQ(id.error().rfind(c.failure_start, 0), 0u) << id.error();
    }
  }
}

TEST(FlightCommands, TablesCommandFieldPresence) {
  // An empty catalogue is sent; an unset one is absent.
  std::string with_empty = tables_command(std::string(), std::string("public"), false);
  std::string unset = tables_command(std::nullopt, std::string("public"), false);
  EXPECT_EQ(with_empty.size(), unset.size() + 2);
  EXPECT_NE(tables_command(std::nullopt, std::nullopt, true), tables_command(std::nullopt, std::nullopt, false));
}

TEST(FlightFailures, StatusCodes) {
  EXPECT_EQ(flight_status_code(CallFailure{1, "x"}), 1);
  EXPECT_EQ(flight_status_code(CallFailure{std::nullopt, "got Unauthenticated then PermissionDenied"}), 16);
  EXPECT_EQ(flight_status_code(CallFailure{std::nullopt, "PermissionDenied"}), 7);
  EXPECT_EQ(flight_status_code(CallFailure{std::nullopt, "unauthenticated"}), std::nullopt);
  EXPECT_EQ(flight_error(CallFailure{1, "stop"}), AppError::cancelled());
  EXPECT_EQ(flight_error(CallFailure{13, "boom"}), AppError::query("boom"));
  // A socket closed or lost under the call is the connection's failure.
  EXPECT_EQ(flight_error(CallFailure{14, "Socket closed"}), AppError::connection("Socket closed", true));
}

TEST(FlightCatalog, NamesAndKinds) {
  EXPECT_EQ(quote_flight_name("", "public", "orders"), "\"public\".\"orders\"");
  EXPECT_EQ(quote_flight_name("main", "", "a\"b"), "\"main\".\"a\"\"b\"");
  EXPECT_EQ(quote_flight_name("", "", ""), "");
  EXPECT_EQ(table_kind_from_type("  VIEW \t"), NodeKind::View);
  EXPECT_EQ(table_kind_from_type("Materialized view"), NodeKind::MaterializedView);
  EXPECT_EQ(table_kind_from_type("MATERIALIZED  VIEW"), NodeKind::Table);
  EXPECT_EQ(table_kind_from_type("BASE TABLE"), NodeKind::Table);
  EXPECT_EQ(table_kind_from_type(""), NodeKind::Table);
}

TEST(FlightSearch, MatchesOrdersAndLimits) {
  std::vector<FlightTableRow> rows = {
      {"b", "s", "orders", "TABLE"}, {"a", "s", "orders", "VIEW"},           {"a", "s", "Orders", "TABLE"},
      {"a", "s", "axb", "TABLE"},    {"a", "s", "a_b", "MATERIALIZED VIEW"}, {"", "orders_schema", "t", "TABLE"},
  };
  auto hits = search_hits(rows, "ORD", 10);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].path.value, (std::vector<std::string>{"a", "s", "Orders"}));
  EXPECT_EQ(hits[1].path.value, (std::vector<std::string>{"a", "s", "orders"}));
  EXPECT_EQ(hits[1].kind, NodeKind::View);
  EXPECT_EQ(hits[2].path.value, (std::vector<std::string>{"b", "s", "orders"}));
  EXPECT_EQ(hits[0].detail, "a.s");
  EXPECT_EQ(hits[0].qualified, "\"a\".\"s\".\"Orders\"");
  auto pattern = search_hits(rows, "a_b", 10);
  ASSERT_EQ(pattern.size(), 1u);
  EXPECT_EQ(pattern[0].kind, NodeKind::MaterializedView);
  EXPECT_EQ(search_hits(rows, "ord", 1).size(), 1u);
  EXPECT_TRUE(search_hits(rows, "", 0).empty());
  auto no_catalog = search_hits(rows, "t", 10);
  EXPECT_EQ(no_catalog.back().detail, ".orders_schema");
}

TEST(FlightSessionOptions, CatalogAndSchemaBothNeeded) {
  using qvtest::flight::session_options_body;
  auto both = session_schema_of(session_options_body({{"catalog", "main"}, {"schema", "public"}}));
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, (std::pair<std::string, std::string>{"main", "public"}));
  EXPECT_FALSE(session_schema_of(session_options_body({{"schema", "public"}})));
  EXPECT_FALSE(session_schema_of(session_options_body({{"catalog", ""}, {"schema", "public"}})));
  std::string list = session_options_body({{"catalog", "main"}}) +
                     qvtest::flight::session_options_with_list("schema", {"public", "x"});
  EXPECT_FALSE(session_schema_of(list));
  EXPECT_FALSE(session_schema_of("\xff\xff\xff"));
}

// ---- cells ----------------------------------------------------------------------------

std::string fixture_bytes(const std::string& name) {
  std::ifstream in(std::string(QV_FLIGHT_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Column {
  ColumnMeta meta;
  std::vector<std::optional<std::string>> cells;
};

std::vector<Column> columns_of(const std::string& name) {
  auto stream = arrow::read_ipc_stream(fixture_bytes(name));
  EXPECT_TRUE(stream) << (stream ? "" : stream.error().description);
  std::vector<Column> out;
  if (!stream) return out;
  const auto& b = stream->batches.at(0);
  for (const auto& col : b.columns()) {
    Column c;
    c.meta = arrow::arrow_column_meta(col.field());
    auto f = arrow::CellFormatter::make(col);
    EXPECT_TRUE(f) << (f ? "" : f.error());
    if (f)
      for (std::int64_t r = 0; r < b.rows(); ++r) c.cells.push_back(f->text(r));
    out.push_back(std::move(c));
  }
  return out;
}

TEST(FlightCells, TextsAndTypes) {
  auto cols = columns_of("cells.arrows");
  ASSERT_EQ(cols.size(), 7u);
  auto texts = [&](std::size_t i) {
    std::vector<std::string> t;
    for (auto& c : cols[i].cells) t.push_back(c.value_or("<null>"));
    return t;
  };
  EXPECT_EQ(texts(0), (std::vector<std::string>{"0.1", "100.0", "1e-7"}));
  EXPECT_EQ(cols[0].meta.type_name, "Float64");
  EXPECT_EQ(cols[0].meta.class_, ValueClass::Number);
  EXPECT_EQ(texts(1), (std::vector<std::string>{"1e13", "1.5", "-2.0"}));
  EXPECT_EQ(texts(2), (std::vector<std::string>{"PT1.5S", "PT3600S", "P0D"}));
  EXPECT_EQ(cols[2].meta.type_name, "Duration(ms)");
  EXPECT_EQ(cols[2].meta.class_, ValueClass::Temporal);
  EXPECT_EQ(texts(3), (std::vector<std::string>{"1 years 2 mons", "0 years 0 mons", "-1 years 11 mons"}));
  EXPECT_EQ(texts(4)[0], "2024-05-06T20:34:56+08:00");
  EXPECT_EQ(texts(4)[2], "2024-05-06T20:34:56.500+08:00");
  EXPECT_EQ(cols[4].meta.type_name, "Timestamp(ns, \"+08:00\")");
  EXPECT_EQ(texts(5), (std::vector<std::string>{"0.005", "12.345", "0.000"}));
  EXPECT_EQ(cols[5].meta.type_name, "Decimal128(10, 3)");
  EXPECT_EQ(cols[5].meta.class_, ValueClass::Number);
  EXPECT_EQ(texts(6), (std::vector<std::string>{"green", "red", "green"}));
  EXPECT_EQ(cols[6].meta.type_name, "Dictionary(Int32, Utf8)");
  EXPECT_EQ(cols[6].meta.class_, ValueClass::Text);
}

// A map's type text says whether the stream declared its keys sorted.
TEST(FlightCells, MapsTellTheirKeysSortedOrNot) {
  auto cols = columns_of("maps.arrows");
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[0].meta.type_name,
            "Map(\"entries\": non-null Struct(\"key\": non-null Utf8, \"value\": non-null Int32), sorted)");
  EXPECT_EQ(cols[1].meta.type_name,
            "Map(\"entries\": non-null Struct(\"key\": non-null Utf8, \"value\": non-null Int32), unsorted)");
  for (const auto& c : cols) {
    EXPECT_EQ(c.meta.class_, ValueClass::Other);
    EXPECT_EQ(c.cells, (std::vector<std::optional<std::string>>{"{a: 1, b: 2}"}));
  }
}

// A stream read one message at a time has the expansion allowance of the
// whole stream, not one renewed with each message: a server that sends one
// delta dictionary again and again, each copy joining the whole dictionary,
// is refused once the copies outgrow what its bytes allow.
TEST(FlightIpc, RepeatedDeltaDictionariesAreBoundedByTheWholeStream) {
  auto framed = [](const qvtest::flight::Message& m) {
    std::size_t padded = (m.header.size() + 7) / 8 * 8;
    std::string out("\xFF\xFF\xFF\xFF", 4);
    for (int k = 0; k < 4; ++k) out += static_cast<char>((padded >> (8 * k)) & 0xFF);
    out += m.header;
    out.append(padded - m.header.size(), '\0');
    out += m.body;
    return out;
  };
  arrow::IpcMessageReader reader;
  std::optional<std::string> delta;
  bool batch_seen = false;
  for (const auto& m : qvtest::flight::fixture("dictionary-deltas.arrows")) {
    auto r = reader.read(framed(m));
    ASSERT_TRUE(r) << r.error().description;
    if (*r) batch_seen = true;
    else if (batch_seen && !delta) delta = framed(m);
  }
  ASSERT_TRUE(delta);
  // The whole stream's allowance is spent after about 420 copies; a reader
  // that renews it with each message takes every one of these.
  constexpr int kReplays = 600;
  int read = 0;
  std::optional<arrow::IpcError> refused;
  for (; read < kReplays && !refused; ++read)
    if (auto r = reader.read(*delta); !r) refused = r.error();
  ASSERT_TRUE(refused) << read << " copies read";
  EXPECT_EQ(refused->fault, arrow::IpcFault::BadBatch);
  EXPECT_EQ(refused->description, "a dictionary grows past what this reader holds");
}

// A zone that names UTC is offset zero; any other named zone is written as
// the instant it stores, in UTC.
TEST(FlightCells, NamedZonesReadAsTheInstantInUtc) {
  for (const char* file : {"zone-utc.arrows", "zone-named.arrows"}) {
    auto cols = columns_of(file);
    ASSERT_EQ(cols.size(), 1u) << file;
    EXPECT_EQ(cols[0].cells.at(0), "1970-01-01T00:00:00Z") << file;
  }
}

}  // namespace
}  // namespace qv::driver::flightsql
