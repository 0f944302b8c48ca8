// The driver against the scripted server: opening, statements in chunks,
// cancelling, transactions, the tree, plans and the refusals.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "mssql_test_support.h"
#include "qv/driver/refusal.h"
#include "qv/driver/spare_rows.h"
#include "qv/driver/testing/wide_rows.h"
#include "qv/tds/testing/certs.h"

using namespace mssqltest;

namespace {

Bytes numbers(std::size_t n) {
  Bytes b;
  tok::colmetadata(b, {{"n", tok::type_int4()}});
  for (std::size_t i = 0; i < n; ++i) tok::row(b, {tok::cell_int4(static_cast<std::int32_t>(i))});
  tok::done(b, 0xFD, 0x10, n);
  return b;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// The first packet of an answer that does not end: its columns, and a row.
void begin_endless_answer(PeerConn& p) {
  Bytes head;
  tok::colmetadata(head, {{"n", tok::type_int4()}});
  tok::row(head, {tok::cell_int4(1)});
  p.send_packet(qv::tds::PacketType::TabularResult, 0, head);
}

// Starts an answer, then ends it only after the client's Attention, with
// the acknowledgement in its last packet.
void stall_until_attention(PeerConn& p, const std::string&) {
  begin_endless_answer(p);
  auto pk = p.read_packet();
  ASSERT_TRUE(pk);
  EXPECT_EQ(pk->header.type, qv::tds::PacketType::AttentionSignal);
  p.send_packet(qv::tds::PacketType::TabularResult, 1, answer::attention_ack());
}

// Echoes the probe's own text back, as a server in step does.
void echo_probe(PeerConn& p, const std::string& text) {
  std::string marker = text.substr(8, text.size() - 9);  // select '...'
  p.send_message(answer::texts("", {marker}));
}

std::vector<std::string> ca_folders(const std::filesystem::path& tmp) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(tmp))
    if (e.path().filename().string().starts_with("quorvantel-ca-")) out.push_back(e.path().string());
  return out;
}

}  // namespace

// ---- opening ----

TEST_F(MssqlFixture, OpensWithTheGivenLoginAndSendsNothingMore) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  auto meta = open(std::string("pw"), "quorvantel meta");
  ASSERT_TRUE(meta);
  auto logins = server.logins();
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[0].app_name, "quorvantel work");
  EXPECT_EQ(logins[1].app_name, "quorvantel meta");
  EXPECT_EQ(logins[0].server_name, "127.0.0.1");
  EXPECT_EQ(logins[0].password, "pw");
  EXPECT_EQ(logins[0].user_name, "sa");
  EXPECT_EQ(logins[0].database, "shop");
  EXPECT_FALSE(c->is_closed());
  run(rt, c->close());
  EXPECT_TRUE(c->is_closed());
  run(rt, (*meta)->close());
  server.wait_connections(2);
  EXPECT_TRUE(server.statements().empty());
}

TEST_F(MssqlFixture, LoginFailuresAreWordedForTheWindow) {
  struct Case {
    const char* what;
    std::uint32_t code;
    std::optional<std::string> password;
    int kind;  // 0 Connection not retriable, 1 PasswordNeeded
  };
  for (const Case& c :
       {Case{"refused without password", 18456, std::nullopt, 1}, Case{"refused with password", 18456, "bad", 0},
        Case{"database cannot be opened", 4060, "pw", 0}}) {
    Bytes refusal;
    tok::error(refusal, 0xAA, c.code, "Login failed for user 'sa'.");
    tok::done(refusal, 0xFD, 2, 0);
    server.login_answer(refusal);
    auto opened = open(c.password);
    ASSERT_FALSE(opened) << c.what;
    if (c.kind == 1) {
      EXPECT_TRUE(std::holds_alternative<AppError::PasswordNeeded>(opened.error().value)) << c.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<AppError::Connection>(opened.error().value)) << c.what;
      EXPECT_FALSE(std::get<AppError::Connection>(opened.error().value).retriable) << c.what;
    }
  }
  Bytes routed;
  tok::envchange_routing(routed, "replica.example", 1444);
  tok::done(routed, 0xFD, 0, 0);
  server.login_answer(routed);
  auto opened = open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(message_of(opened.error()),
            "the server asked for this connection to be made to replica.example:1444 instead, and this build does not "
            "follow a redirect");
}

TEST_F(MssqlFixture, CaFilesAreHandedOverPrivatelyAndNeverOutliveTheOpen) {
  auto tmp = std::filesystem::temp_directory_path() / ("qv-mssql-ca-" + std::to_string(::getpid()));
  std::filesystem::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  auto one = qv::tds::testing::make_ca("One");
  auto two = qv::tds::testing::make_ca("Two");
  {
    std::ofstream(tmp / "two.pem") << one.cert_pem << two.cert_pem;
    std::ofstream(tmp / "one.pem") << one.cert_pem;
  }
  auto verify = [&](const char* file) { return TlsMode{TlsMode::Verify{(tmp / file).string()}}; };
  auto two_certs = open(std::string("pw"), "quorvantel work", verify("two.pem"));
  ASSERT_FALSE(two_certs);
  EXPECT_EQ(message_of(two_certs.error()),
            "encryption cannot be set up: this driver takes a CA file that holds one certificate");
  // The server answers that it does not encrypt, which a verified connection
  // refuses after the folder was made.
  auto one_cert = open(std::string("pw"), "quorvantel work", verify("one.pem"));
  ASSERT_FALSE(one_cert);
  EXPECT_TRUE(ca_folders(tmp).empty());
  auto missing = open(std::string("pw"), "quorvantel work", verify("none.pem"));
  ASSERT_FALSE(missing);
  EXPECT_FALSE(std::get<AppError::Connection>(missing.error().value).retriable);
  ::unsetenv("TMPDIR");
  // The refused CA file stopped the open before any login.
  EXPECT_EQ(server.logins().size(), 0u);
  std::filesystem::remove_all(tmp);
}

// ---- statements ----

TEST_F(MssqlFixture, RowsComeInChunksOf500WithColumnsOnTheFirst) {
  server.on("select n from numbers", numbers(1001));
  auto c = open_ok();
  auto d = execute_all(*c, "select n from numbers");
  ASSERT_FALSE(d.error) << message_of(*d.error);
  EXPECT_TRUE(d.end);
  ASSERT_EQ(d.chunks.size(), 3u);
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < d.chunks.size(); ++i) {
    EXPECT_EQ(d.chunks[i].chunk.seq, i);
    EXPECT_EQ(d.chunks[i].chunk.columns.has_value(), i == 0);
    sizes.push_back(d.chunks[i].chunk.rows.size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 1}));
  ASSERT_EQ(d.chunks[0].chunk.columns->size(), 1u);
  EXPECT_EQ((*d.chunks[0].chunk.columns)[0].type_name, "int");
  EXPECT_EQ(d.chunks[2].chunk.rows[0][0], "1000");
  EXPECT_TRUE(server.unknown().empty());
}

TEST_F(MssqlFixture, ShapesOfResults) {
  Bytes exact = numbers(500);
  Bytes two_sets = numbers(2);
  append(two_sets, numbers(3));
  Bytes update;
  tok::done(update, 0xFD, 0x10, 3);
  server.on("select 500", exact);
  server.on("select two", two_sets);
  server.on("update t set a = 1", update);
  server.on("select none", numbers(0));
  server.on("select nope", answer::error(208, "Invalid object name 'nope'."));
  auto c = open_ok();

  auto d = execute_all(*c, "select 500");
  ASSERT_EQ(d.chunks.size(), 1u);
  EXPECT_EQ(d.chunks[0].chunk.rows.size(), 500u);
  EXPECT_TRUE(d.end);

  d = execute_all(*c, "select two");
  ASSERT_EQ(d.chunks.size(), 1u);
  EXPECT_EQ(d.chunks[0].chunk.rows.size(), 2u);
  EXPECT_TRUE(d.end);

  d = execute_all(*c, "update t set a = 1");
  ASSERT_EQ(d.chunks.size(), 1u);
  ASSERT_TRUE(d.chunks[0].chunk.columns);
  EXPECT_TRUE(d.chunks[0].chunk.columns->empty());
  EXPECT_TRUE(d.chunks[0].chunk.rows.empty());
  EXPECT_TRUE(d.end);

  d = execute_all(*c, "select none");
  ASSERT_EQ(d.chunks.size(), 1u);
  EXPECT_EQ(d.chunks[0].chunk.columns->size(), 1u);
  EXPECT_TRUE(d.chunks[0].chunk.rows.empty());

  auto failed = execute(*c, "select nope");
  ASSERT_FALSE(failed);
  ASSERT_TRUE(std::holds_alternative<AppError::Query>(failed.error().value));
  EXPECT_EQ(message_of(failed.error()), "Invalid object name 'nope'.");
  // The connection goes on after a refused statement.
  EXPECT_EQ(execute_all(*c, "select 500").chunks.size(), 1u);
}

TEST_F(MssqlFixture, CellsAsTheGridShowsThem) {
  Bytes b;
  tok::colmetadata(b, {{"amount", tok::type_numeric(9, 2)},
                       {"at", tok::type_datetime2(7)},
                       {"id", Bytes{0x24, 16}},
                       {"raw", Bytes{0xA5, 0x40, 0x1F}},
                       {"flag", Bytes{0x68, 1}},
                       {"note", tok::type_nvarchar(4000)}});
  Bytes at{8};
  std::uint64_t inc = (13ull * 3600 + 5 * 60 + 7) * 10000000ull + 1234500;
  for (int k = 0; k < 5; ++k) at.push_back(static_cast<std::uint8_t>(inc >> (8 * k)));
  std::uint32_t day = 738945;
  for (int k = 0; k < 3; ++k) at.push_back(static_cast<std::uint8_t>(day >> (8 * k)));
  Bytes guid{16};
  for (std::uint8_t i = 0; i < 16; ++i) guid.push_back(static_cast<std::uint8_t>(0xA0 + i));
  tok::row(
      b, {tok::cell_numeric(12345), at, guid, Bytes{2, 0, 0x0A, 0x1B}, Bytes{1, 1}, tok::cell_nvarchar(std::nullopt)});
  tok::done(b, 0xFD, 0x10, 1);
  server.on("select cells", b);
  auto c = open_ok();
  auto d = execute_all(*c, "select cells");
  ASSERT_EQ(d.chunks.size(), 1u);
  const auto& row = d.chunks[0].chunk.rows.at(0);
  EXPECT_EQ(row[0], "123.45");
  EXPECT_EQ(row[1], "2024-03-01 13:05:07.1234500");
  ASSERT_TRUE(row[2]);
  EXPECT_EQ(row[2]->size(), 36u);
  EXPECT_EQ(*row[2], "a3a2a1a0-a5a4-a7a6-a8a9-aaabacadaeaf");
  EXPECT_EQ(row[3], "0A1B");
  EXPECT_EQ(row[4], "1");
  EXPECT_EQ(row[5], std::nullopt);
  const auto& cols = *d.chunks[0].chunk.columns;
  EXPECT_EQ(cols[2].type_name, "uniqueidentifier");
  EXPECT_EQ(cols[3].class_, ValueClass::Binary);
  // Bytes count the full texts; NULL counts nothing.
  EXPECT_EQ(d.chunks[0].bytes, 6u + 27u + 36u + 4u + 1u);
}

// Rows wider once written than a window's socket holds (four values of
// 64 KiB of control bytes, six bytes each in JSON) come in several chunks,
// each within the shared builder's bound.
TEST_F(MssqlFixture, WideRowsComeInChunksBoundedInBytes) {
  const std::string cell(65536, '\x01');
  Bytes b;
  tok::colmetadata(
      b,
      {{"a", type_nvarchar_max()}, {"b", type_nvarchar_max()}, {"c", type_nvarchar_max()}, {"d", type_nvarchar_max()}});
  for (int r = 0; r < 20; ++r)
    tok::row(b, {plp_nvarchar_cell(cell), plp_nvarchar_cell(cell), plp_nvarchar_cell(cell), plp_nvarchar_cell(cell)});
  tok::done(b, 0xFD, 0x10, 20);
  server.on("select wide", b);
  auto c = open_ok();
  auto d = execute_all(*c, "select wide");
  ASSERT_FALSE(d.error);
  qv::driver::testing::expect_wide_rows_bounded(d.chunks, 20, 4, cell);
}

TEST_F(MssqlFixture, LongCellsAreCutUnlessWholeValuesAreAsked) {
  std::string exact(65536, 'a');
  std::string over = std::string(65535, 'b') + "\xC3\xA9";  // 65537 bytes, a two-byte letter across the limit
  Bytes b;
  tok::colmetadata(b, {{"t", type_nvarchar_max()}});
  tok::row(b, {plp_nvarchar_cell(exact)});
  tok::row(b, {plp_nvarchar_cell(over)});
  tok::done(b, 0xFD, 0x10, 2);
  server.on("select long", b);
  auto c = open_ok();
  auto d = execute_all(*c, "select long");
  ASSERT_EQ(d.chunks.size(), 1u);
  const auto& chunk = d.chunks[0].chunk;
  EXPECT_EQ(chunk.rows[0][0], exact);
  EXPECT_EQ(chunk.rows[1][0], std::string(65535, 'b'));
  EXPECT_EQ(chunk.truncated, (std::vector<TruncatedCell>{{1, 0, 65537}}));
  EXPECT_EQ(d.chunks[0].bytes, 65536u + 65537u);

  auto whole = execute(*c, "select long", rt::CancelSignal(), true);
  ASSERT_TRUE(whole);
  auto w = drain(rt, **whole);
  ASSERT_EQ(w.chunks.size(), 1u);
  EXPECT_EQ(w.chunks[0].chunk.rows[1][0], over);
  EXPECT_TRUE(w.chunks[0].chunk.truncated.empty());
}

namespace {

// Rows of four columns the grid reads where they lie, a long text cut in
// every 300th row and NULLs here and there; with `typed`, a fifth column,
// always NULL, that only the typed road reads, so that the whole result
// goes that way. A row at `bad_row` carries a text that is not UTF-16.
// The values are those of row `i + from` (its id, name, amount and moment),
// so that two results of different `from` hold texts of other lengths.
Bytes mixed_rows(std::size_t n, bool typed, std::optional<std::size_t> bad_row = std::nullopt, std::size_t from = 0) {
  Bytes b;
  std::vector<tok::Col> cols = {{"id", tok::type_int4()},
                                {"name", tok::type_nvarchar(0xFFFE)},
                                {"amount", tok::type_numeric(12, 2)},
                                {"at", tok::type_datetime2(7)}};
  if (typed) cols.push_back({"f", Bytes{0x6D, 8}});
  tok::colmetadata(b, cols);
  std::string euros;
  for (int i = 0; i < 30000; ++i) euros += "\xE2\x82\xAC";
  for (std::size_t row = 0; row < n; ++row) {
    const std::size_t i = row + from;
    std::vector<Bytes> cells;
    cells.push_back(tok::cell_int4(static_cast<std::int32_t>(i)));
    if (i % 300 == 299) cells.push_back(tok::cell_nvarchar(euros));
    else if (i % 7 == 3) cells.push_back(tok::cell_nvarchar(std::nullopt));
    else cells.push_back(tok::cell_nvarchar("customer \"" + std::to_string(i) + "\""));
    if (bad_row && row == *bad_row) {
      cells.back() = tok::cell_nvarchar("ab");
      cells.back()[4] = 0x00;  // an unpaired high surrogate
      cells.back()[5] = 0xD8;
    }
    cells.push_back(i % 5 == 1 ? Bytes{0} : tok::cell_numeric(static_cast<__int128>(i) * (i % 2 == 0 ? -101 : 101)));
    Bytes at{8};
    std::uint64_t inc = 123456789012ull + i * 9'999'999ull;
    for (int k = 0; k < 5; ++k) at.push_back(static_cast<std::uint8_t>(inc >> (8 * k)));
    std::uint32_t day = 738885 + static_cast<std::uint32_t>(i / 400);
    for (int k = 0; k < 3; ++k) at.push_back(static_cast<std::uint8_t>(day >> (8 * k)));
    cells.push_back(at);
    if (typed) cells.push_back(Bytes{0});
    tok::row(b, cells);
  }
  tok::done(b, 0xFD, 0x10, n);
  return b;
}

}  // namespace

TEST_F(MssqlFixture, RowsViewedWhereTheyLieMakeTheChunksOfTheTypedRoad) {
  server.on("select viewed", mixed_rows(1200, false));
  server.on("select typed", mixed_rows(1200, true));
  auto c = open_ok();
  auto viewed = execute_all(*c, "select viewed");
  auto typed = execute_all(*c, "select typed");
  ASSERT_FALSE(viewed.error) << message_of(*viewed.error);
  ASSERT_FALSE(typed.error) << message_of(*typed.error);
  EXPECT_TRUE(viewed.end && typed.end);
  ASSERT_EQ(viewed.chunks.size(), 3u);
  ASSERT_EQ(typed.chunks.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& v = viewed.chunks[i];
    auto t = typed.chunks[i];
    for (auto& row : t.chunk.rows) {
      ASSERT_EQ(row.size(), 5u);
      EXPECT_EQ(row.back(), std::nullopt);
      row.pop_back();
    }
    EXPECT_EQ(v.chunk.seq, t.chunk.seq);
    EXPECT_EQ(v.chunk.rows, t.chunk.rows) << "chunk " << i;
    EXPECT_EQ(v.chunk.truncated, t.chunk.truncated) << "chunk " << i;
    EXPECT_EQ(v.bytes, t.bytes) << "chunk " << i;
  }
  // The long texts are cut on a character boundary and report their size.
  const auto& first = viewed.chunks[0].chunk;
  EXPECT_EQ(first.truncated.front(), (TruncatedCell{299, 1, 90000}));
  EXPECT_EQ(first.rows[299][1]->size(), 65535u);
  EXPECT_EQ(first.rows[7][1], "customer \"7\"");
  EXPECT_EQ(first.rows[3][1], std::nullopt);
  EXPECT_TRUE(server.unknown().empty());
}

TEST_F(MssqlFixture, RowsViewedIntoStorageGivenBackReadAsTheTypedRoad) {
  // A chunk is filled into the storage of one given back, over the texts
  // that chunk left: texts longer, shorter and as long as those before read
  // as the typed road reads them.
  server.on("select short", mixed_rows(1200, false));
  server.on("select long", mixed_rows(1200, false, std::nullopt, 70'000));
  server.on("select short typed", mixed_rows(1200, true));
  server.on("select long typed", mixed_rows(1200, true, std::nullopt, 70'000));
  auto c = open_ok();
  const auto rows_of = [&](const std::string& sql) {
    auto d = execute_all(*c, sql);
    EXPECT_FALSE(d.error) << sql;
    EXPECT_TRUE(d.end) << sql;
    std::vector<std::vector<Row>> rows;
    for (auto& chunk : d.chunks) rows.push_back(std::move(chunk.chunk.rows));
    return rows;
  };
  // The typed road's rows first, kept, so that every viewed read below
  // fills storage the viewed read before it gave back.
  auto short_typed = rows_of("select short typed");
  auto long_typed = rows_of("select long typed");
  for (auto* chunks : {&short_typed, &long_typed})
    for (auto& rows : *chunks)
      for (auto& row : rows) row.pop_back();
  ASSERT_EQ(short_typed.size(), 3u);
  ASSERT_EQ(long_typed.size(), 3u);
  EXPECT_NE(short_typed[0][1][0], long_typed[0][1][0]);
  for (const char* sql : {"select long", "select short", "select long", "select short", "select short"}) {
    auto viewed = rows_of(sql);
    const auto& typed = std::string_view(sql) == "select long" ? long_typed : short_typed;
    ASSERT_EQ(viewed.size(), typed.size()) << sql;
    for (std::size_t i = 0; i < viewed.size(); ++i) EXPECT_EQ(viewed[i], typed[i]) << sql << ", chunk " << i;
    for (auto& rows : viewed) driver::give_back_rows(std::move(rows));
  }
}

namespace {

Bytes le_bytes(std::uint64_t v, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}

Bytes cat_bytes(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An instant: days since 0001-01-01, seconds of the day, and 100 ns below
// the second.
struct DateEdge {
  std::uint32_t days;
  std::uint64_t seconds;
  std::uint64_t ticks;
};

// A date, times and datetime2s of every scale 0-7, a datetime and a
// smalldatetime, the rows taking `edges` in turn.
Bytes date_time_rows(std::size_t n, bool typed, const std::vector<DateEdge>& edges) {
  Bytes b;
  std::vector<tok::Col> cols = {{"d", Bytes{0x28}}};
  for (std::uint8_t s = 0; s <= 7; ++s) cols.push_back({"t" + std::to_string(s), Bytes{0x29, s}});
  for (std::uint8_t s = 0; s <= 7; ++s) cols.push_back({"dt2_" + std::to_string(s), Bytes{0x2A, s}});
  cols.push_back({"dt", Bytes{0x3D}});
  cols.push_back({"sdt", Bytes{0x3A}});
  if (typed) cols.push_back({"f", Bytes{0x6D, 8}});
  tok::colmetadata(b, cols);
  static constexpr std::uint64_t kPow10[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
  for (std::size_t row = 0; row < n; ++row) {
    const DateEdge& e = edges[row % edges.size()];
    std::vector<Bytes> cells;
    Bytes date{3};
    for (auto x : le_bytes(e.days, 3)) date.push_back(x);
    cells.push_back(date);
    for (int pass = 0; pass < 2; ++pass)
      for (int s = 0; s <= 7; ++s) {
        const int width = s <= 2 ? 3 : s <= 4 ? 4 : 5;
        const std::uint64_t inc = e.seconds * kPow10[s] + e.ticks / kPow10[7 - s];
        Bytes cell{static_cast<std::uint8_t>(width + (pass == 1 ? 3 : 0))};
        for (auto x : le_bytes(inc, width)) cell.push_back(x);
        if (pass == 1)
          for (auto x : le_bytes(e.days, 3)) cell.push_back(x);
        cells.push_back(cell);
      }
    // datetime and smalldatetime count their days from 1900-01-01 and reach
    // 1753 and 2079 at most: the edge's day is brought into their ranges.
    const std::int64_t from_1900 = static_cast<std::int64_t>(e.days) - 693595;
    const std::int64_t dt_days = std::clamp<std::int64_t>(from_1900, -53690, 2958463);
    cells.push_back(cat_bytes(le_bytes(static_cast<std::uint32_t>(dt_days), 4),
                              le_bytes(e.seconds * 300 + e.ticks * 3 / 100000, 4)));
    const std::int64_t sdt_days = std::clamp<std::int64_t>(from_1900, 0, 65535);
    cells.push_back(cat_bytes(le_bytes(static_cast<std::uint64_t>(sdt_days), 2), le_bytes(e.seconds / 60, 2)));
    if (typed) cells.push_back(Bytes{0});
    tok::row(b, cells);
  }
  tok::done(b, 0xFD, 0x10, n);
  return b;
}

}  // namespace

TEST_F(MssqlFixture, DatesAndTimesViewedAtTheirEdgesReadAsTheTypedRoad) {
  // Year 1 and 9999, midnight and the day's last tick, whole seconds and
  // fractions ending in zeros: texts of changing lengths, each chunk
  // written over the texts of the one before.
  const std::vector<DateEdge> edges = {
      {0, 0, 0},                    // 0001-01-01 00:00:00
      {3652058, 86399, 9'999'999},  // 9999-12-31 23:59:59.9999999
      {738945, 47107, 0},           // a whole second
      {738945, 47107, 1'200'000},   // .12 and zeros
      {693595, 60, 5},              // 1900-01-01, 100 ns past a minute
      {730119, 43200, 5'000'000},   // 2000-01-01 noon and a half
      {3652058, 0, 1},              // the last day's first tick
  };
  server.on("select viewed", date_time_rows(1300, false, edges));
  server.on("select typed", date_time_rows(1300, true, edges));
  auto c = open_ok();
  std::vector<Row> typed_rows;
  for (int round = 0; round < 3; ++round) {
    auto viewed = execute_all(*c, "select viewed");
    auto typed = execute_all(*c, "select typed");
    ASSERT_FALSE(viewed.error) << message_of(*viewed.error);
    ASSERT_FALSE(typed.error) << message_of(*typed.error);
    ASSERT_EQ(viewed.chunks.size(), typed.chunks.size());
    ASSERT_GE(viewed.chunks.size(), 2u);
    for (std::size_t i = 0; i < viewed.chunks.size(); ++i) {
      auto& t = typed.chunks[i].chunk.rows;
      for (auto& row : t) row.pop_back();
      EXPECT_EQ(viewed.chunks[i].chunk.rows, t) << "round " << round << ", chunk " << i;
      if (round == 0 && i == 0) typed_rows = t;
      driver::give_back_rows(std::move(viewed.chunks[i].chunk.rows));
    }
  }
  ASSERT_GE(typed_rows.size(), 2u);
  const Row& first = typed_rows[0];
  EXPECT_EQ(first[0], "0001-01-01");
  EXPECT_EQ(first[1], "00:00:00");
  EXPECT_EQ(first[9], "0001-01-01 00:00:00");
  EXPECT_EQ(first[17], "1753-01-01 00:00:00");
  EXPECT_EQ(first[18], "1900-01-01 00:00:00");
  const Row& last = typed_rows[1];
  EXPECT_EQ(last[0], "9999-12-31");
  EXPECT_EQ(last[1], "23:59:59");
  EXPECT_EQ(last[4], "23:59:59.999");
  EXPECT_EQ(last[8], "23:59:59.9999999");
  EXPECT_EQ(last[9], "9999-12-31 23:59:59");
  EXPECT_EQ(last[13], "9999-12-31 23:59:59.9999");
  EXPECT_EQ(last[16], "9999-12-31 23:59:59.9999999");
  EXPECT_EQ(last[17], "9999-12-31 23:59:59.997");
  EXPECT_EQ(last[18], "2079-06-06 23:59:00");
  EXPECT_EQ(typed_rows[3][3], "13:05:07.12");
  EXPECT_EQ(typed_rows[3][8], "13:05:07.1200000");
  EXPECT_EQ(typed_rows[2][16], "2024-03-01 13:05:07");
}

TEST_F(MssqlFixture, ATextThatIsNotUtf16FailsTheStatementOnEitherRoad) {
  server.on("select viewed", mixed_rows(700, false, 650));
  server.on("select typed", mixed_rows(700, true, 650));
  server.on("select 500", numbers(500));
  auto c = open_ok();
  for (const char* sql : {"select viewed", "select typed"}) {
    auto d = execute_all(*c, sql);
    ASSERT_TRUE(d.error) << sql;
    EXPECT_NE(message_of(*d.error).find("nvarchar: invalid UTF-16 sequence"), std::string::npos) << sql;
    // The chunk before the faulty row was handed out; the one holding it not.
    EXPECT_EQ(d.chunks.size(), 1u) << sql;
    EXPECT_FALSE(d.end) << sql;
  }
}

TEST_F(MssqlFixture, ANodePathAndAClosedConnectionAreRefusedAtOnce) {
  auto c = open_ok();
  StatementRequest r;
  r.request_id = "r";
  r.source.value = StatementSource::Node{ObjectPath{{"shop"}}};
  auto byPath = run(rt, c->execute_query(r));
  ASSERT_FALSE(byPath);
  EXPECT_EQ(message_of(byPath.error()), std::string(kNodeByPath));
  run(rt, c->close());
  auto closed = execute(*c, "select 1");
  ASSERT_FALSE(closed);
  EXPECT_EQ(message_of(closed.error()), "this connection is closed");
  auto tx = run(rt, c->transaction_state());
  ASSERT_FALSE(tx);
  EXPECT_EQ(message_of(tx.error()), "this connection is closed");
  run(rt, c->close());  // a second close is harmless
}

// ---- cancelling ----

TEST_F(MssqlFixture, ACancelledStatementLeavesTheConnectionInStep) {
  server.on("waitfor delay '00:00:30'", Handler(stall_until_attention));
  server.on_prefix("select 'quorvantel in step ", echo_probe);
  server.on("select 1", answer::ints("", {1}));
  auto c = open_ok();
  rt::CancelSignal cancel;
  StatementRequest r;
  r.request_id = "r1";
  r.source.value = StatementSource::Sql{"waitfor delay '00:00:30'"};
  r.cancel = cancel;
  // execute_query answers once the batch is written and the answer began,
  // so the cancel meets the reader while it reads.
  auto s = run(rt, c->execute_query(r));
  ASSERT_TRUE(s);
  cancel.cancel();
  auto d = drain(rt, **s);
  ASSERT_TRUE(d.error);
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(d.error->value)) << message_of(*d.error);
  EXPECT_FALSE(c->is_closed());
  auto after = execute_all(*c, "select 1");
  ASSERT_EQ(after.chunks.size(), 1u);
  EXPECT_EQ(after.chunks[0].chunk.rows.at(0)[0], "1");
  auto texts = server.statements();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_TRUE(texts[1].starts_with("select 'quorvantel in step "));
  EXPECT_TRUE(server.unknown().empty());
}

TEST_F(MssqlFixture, ACancelBeforeTheReaderStartsSendsNothing) {
  auto c = open_ok();
  rt::CancelSignal cancel;
  cancel.cancel();
  auto s = execute(*c, "select 1", cancel);
  ASSERT_TRUE(s);
  auto d = drain(rt, **s);
  ASSERT_TRUE(d.error);
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(d.error->value));
  EXPECT_TRUE(server.statements().empty());
}

TEST_F(MssqlFixture, AnUnacknowledgedAttentionClosesTheConnection) {
  use_fake_clock();
  std::promise<void> attention;
  server.on("waitfor delay '00:00:30'", Handler([&](PeerConn& p, const std::string&) {
              begin_endless_answer(p);
              auto pk = p.read_packet();
              EXPECT_TRUE(pk && pk->header.type == qv::tds::PacketType::AttentionSignal);
              attention.set_value();
              p.read_rest();
            }));
  auto c = open_ok();
  rt::CancelSignal cancel;
  auto s = execute(*c, "waitfor delay '00:00:30'", cancel);
  ASSERT_TRUE(s);
  cancel.cancel();
  attention.get_future().wait();
  ASSERT_TRUE(fake->wait_for_sleepers(1));
  fake->advance(std::chrono::seconds(15));
  auto d = drain(rt, **s);
  ASSERT_TRUE(d.error);
  EXPECT_EQ(message_of(*d.error), std::string(kOutOfStep));
  EXPECT_TRUE(c->is_closed());
  auto next = execute(*c, "select 1");
  ASSERT_FALSE(next);
  EXPECT_EQ(message_of(next.error()), "this connection is closed");
}

TEST_F(MssqlFixture, AProbeThatDoesNotComeBackIntactClosesTheConnection) {
  server.on("waitfor delay '00:00:30'", Handler(stall_until_attention));
  // The right text, but in two rows.
  server.on_prefix("select 'quorvantel in step ", Handler([](PeerConn& p, const std::string& text) {
                     std::string marker = text.substr(8, text.size() - 9);
                     p.send_message(answer::texts("", {marker, marker}));
                   }));
  auto c = open_ok();
  rt::CancelSignal cancel;
  StatementRequest r;
  r.request_id = "r1";
  r.source.value = StatementSource::Sql{"waitfor delay '00:00:30'"};
  r.cancel = cancel;
  // execute_query answers once the batch is written and the answer began,
  // so the cancel meets the reader while it reads.
  auto s = run(rt, c->execute_query(r));
  ASSERT_TRUE(s);
  cancel.cancel();
  auto d = drain(rt, **s);
  ASSERT_TRUE(d.error);
  EXPECT_EQ(message_of(*d.error), std::string(kOutOfStep));
  EXPECT_TRUE(c->is_closed());
}

// ---- transactions ----

TEST_F(MssqlFixture, TransactionsFollowTheServersCount) {
  int count = 0;
  server.on("select @@trancount",
            Handler([&](PeerConn& p, const std::string&) { p.send_message(answer::ints("", {count})); }));
  server.on("begin transaction; select @@trancount", Handler([&](PeerConn& p, const std::string&) {
              ++count;
              p.send_message(answer::ints("", {count}));
            }));
  server.on(
      "commit transaction; select @@trancount", Handler([&](PeerConn& p, const std::string&) {
        if (count == 0) {
          p.send_message(answer::error(3902, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."));
          return;
        }
        --count;
        p.send_message(answer::ints("", {count}));
      }));
  auto c = open_ok();
  auto idle = run(rt, c->transaction_state());
  ASSERT_TRUE(idle);
  EXPECT_EQ(*idle, (TxStatus{TxState::Idle, std::nullopt}));
  auto begun = run(rt, c->transaction_verb(TxCommand::Begin));
  ASSERT_TRUE(begun);
  EXPECT_EQ(begun->before, TxState::Idle);
  EXPECT_EQ(begun->after.state, TxState::Open);
  auto nested = run(rt, c->transaction_verb(TxCommand::Begin));
  EXPECT_EQ(nested->before, TxState::Open);
  auto inner = run(rt, c->transaction_verb(TxCommand::Commit));
  EXPECT_EQ(inner->after.state, TxState::Open);
  auto outer = run(rt, c->transaction_verb(TxCommand::Commit));
  EXPECT_EQ(outer->after.state, TxState::Idle);
  auto none = run(rt, c->transaction_verb(TxCommand::Commit));
  ASSERT_FALSE(none);
  EXPECT_EQ(message_of(none.error()), "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
}

// ---- the tree ----

TEST_F(MssqlFixture, TreeLevelsSendTheCatalogueQueries) {
  Bytes dbs;
  tok::colmetadata(dbs, {{"name", tok::type_nvarchar(256)}, {"state_desc", tok::type_nvarchar(120)}});
  tok::row(dbs, {tok::cell_nvarchar("sales]2024"), tok::cell_nvarchar("ONLINE")});
  tok::row(dbs, {tok::cell_nvarchar("old"), tok::cell_nvarchar("OFFLINE")});
  tok::done(dbs, 0xFD, 0x10, 2);
  server.on(std::string(sql::kDatabases), dbs);
  Bytes schemas;
  tok::colmetadata(schemas, {{"name", tok::type_nvarchar(256)}, {"d", tok::type_nvarchar(4000)}});
  tok::row(schemas, {tok::cell_nvarchar("dbo"), tok::cell_nvarchar(std::nullopt)});
  tok::row(schemas, {tok::cell_nvarchar("Dbo"), tok::cell_nvarchar("")});
  tok::done(schemas, 0xFD, 0x10, 2);
  server.on(
      "select s.name, (select cast(p.value as nvarchar(max)) from [sales]]2024].sys.extended_properties p where "
      "p.class = 1 and p.major_id = s.schema_id and p.minor_id = 0 and p.name = N'MS_Description') from "
      "[sales]]2024].sys.schemas s order by s.name",
      schemas);
  auto c = open_ok();
  auto top = run(rt, c->children(ObjectPath{}, false));
  ASSERT_TRUE(top) << message_of(top.error());
  ASSERT_EQ(top->size(), 2u);
  EXPECT_EQ((*top)[0].qualified, "[sales]]2024]");
  EXPECT_EQ((*top)[0].detail, std::nullopt);
  EXPECT_EQ((*top)[1].detail, "OFFLINE");
  auto level = run(rt, c->children(ObjectPath{{"sales]2024"}}, false));
  ASSERT_TRUE(level) << message_of(level.error());
  ASSERT_EQ(level->size(), 2u);
  EXPECT_EQ((*level)[0].badges, (std::vector<NodeBadge>{NodeBadge::DefaultSchema}));
  EXPECT_TRUE((*level)[1].badges.empty());
  EXPECT_EQ((*level)[1].comment, std::nullopt);

  auto folders = run(rt, c->children(ObjectPath{{"shop", "dbo"}}, false));
  ASSERT_EQ(folders->size(), 5u);
  EXPECT_EQ((*folders)[3].path, (ObjectPath{{"shop", "dbo", "sequences"}}));
  auto wrong = run(rt, c->children(ObjectPath{{"shop", "dbo", "functions"}}, false));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(message_of(wrong.error()), "no such folder: functions");
  auto keys = run(rt, c->children(ObjectPath{{"shop", "dbo", "tables", "t", "keys"}}, false));
  EXPECT_EQ(message_of(keys.error()), "no tree level at depth 5");
  auto six = run(rt, c->children(ObjectPath{{"shop", "dbo", "tables", "t", "columns", "x"}}, false));
  EXPECT_EQ(message_of(six.error()), "no tree level at depth 6");
  auto view = run(rt, c->children(ObjectPath{{"shop", "dbo", "views", "v"}}, false));
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->empty());
  EXPECT_TRUE(server.unknown().empty());
}

TEST_F(MssqlFixture, ObjectsColumnsAndOutline) {
  std::string objects =
      "select o.name, o.type, (select sum(p.row_count) from [shop].sys.dm_db_partition_stats p where p.object_id = "
      "o.object_id and p.index_id in (0, 1)), (select cast(p.value as nvarchar(max)) from "
      "[shop].sys.extended_properties p where p.class = 1 and p.major_id = o.object_id and p.minor_id = 0 and p.name = "
      "N'MS_Description') from [shop].sys.objects o join [shop].sys.schemas s on s.schema_id = o.schema_id where "
      "s.name = N'o''brien' and o.type in ('P', 'FN', 'IF', 'TF', 'AF') order by o.name";
  Bytes routines;
  tok::colmetadata(routines, {{"name", tok::type_nvarchar(256)},
                              {"type", tok::type_nvarchar(4)},
                              {"rows", tok::type_intn(8)},
                              {"d", tok::type_nvarchar(4000)}});
  tok::row(routines, {tok::cell_nvarchar("total"), tok::cell_nvarchar("AF"), tok::cell_intn(std::nullopt, 8),
                      tok::cell_nvarchar("sums")});
  tok::row(routines, {tok::cell_nvarchar("tidy"), tok::cell_nvarchar("P "), tok::cell_intn(std::nullopt, 8),
                      tok::cell_nvarchar(std::nullopt)});
  tok::done(routines, 0xFD, 0x10, 2);
  server.on(objects, routines);

  auto column_row = [](Bytes& b, const char* table, const char* column, const char* type, std::int16_t len,
                       bool nullable, bool identity, bool computed, bool pk) {
    tok::row(b,
             {tok::cell_nvarchar("dbo"), tok::cell_nvarchar(table), tok::cell_nvarchar(column), tok::cell_int4(1),
              tok::cell_nvarchar(type), Bytes{2, static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8)},
              Bytes{1, 0}, Bytes{1, 0}, Bytes{1, nullable}, Bytes{1, identity}, Bytes{1, computed},
              tok::cell_nvarchar(std::nullopt), Bytes{1, pk}});
  };
  auto column_answer = [&](auto fill) {
    Bytes b;
    tok::colmetadata(b, {{"s", tok::type_nvarchar(256)},
                         {"o", tok::type_nvarchar(256)},
                         {"c", tok::type_nvarchar(256)},
                         {"id", tok::type_int4()},
                         {"t", tok::type_nvarchar(256)},
                         {"len", tok::type_intn(2)},
                         {"p", tok::type_intn(1)},
                         {"sc", tok::type_intn(1)},
                         {"n", Bytes{0x68, 1}},
                         {"i", Bytes{0x68, 1}},
                         {"g", Bytes{0x68, 1}},
                         {"d", tok::type_nvarchar(4000)},
                         {"pk", Bytes{0x68, 1}}});
    fill(b);
    tok::done(b, 0xFD, 0x10, 0);
    return b;
  };
  server.on(columns_query_head("shop") + " where s.name = N'dbo' and o.name = N'orders' order by c.column_id",
            column_answer([&](Bytes& b) {
              column_row(b, "orders", "id", "int", 4, false, true, false, true);
              column_row(b, "orders", "a]b", "nvarchar", 100, true, false, true, false);
            }));
  server.on(columns_query_head("shop") + " where s.name = N'dbo' and o.type = 'U' order by o.name, c.column_id",
            column_answer([&](Bytes& b) {
              column_row(b, "lines", "n", "int", 4, false, false, false, false);
              column_row(b, "orders", "id", "int", 4, false, true, false, true);
              column_row(b, "orders", "note", "varchar", -1, true, false, false, false);
            }));
  auto c = open_ok();
  auto found = run(rt, c->children(ObjectPath{{"shop", "o'brien", "routines"}}, false));
  ASSERT_TRUE(found) << message_of(found.error());
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].kind, NodeKind::Aggregate);
  EXPECT_EQ((*found)[0].comment, "sums");
  EXPECT_EQ((*found)[0].approx_rows, std::nullopt);
  EXPECT_EQ((*found)[1].kind, NodeKind::Procedure);
  EXPECT_EQ((*found)[1].qualified, "[o'brien].[tidy]");
  EXPECT_FALSE((*found)[1].has_children);

  auto cols = run(rt, c->children(ObjectPath{{"shop", "dbo", "views", "orders", "columns"}}, false));
  ASSERT_TRUE(cols) << message_of(cols.error());
  ASSERT_EQ(cols->size(), 2u);
  EXPECT_EQ((*cols)[0].badges,
            (std::vector<NodeBadge>{NodeBadge::PrimaryKey, NodeBadge::NotNull, NodeBadge::Identity}));
  EXPECT_EQ((*cols)[0].detail, "int");
  EXPECT_EQ((*cols)[1].qualified, "[a]]b]");
  EXPECT_EQ((*cols)[1].detail, "nvarchar(50)");
  EXPECT_EQ((*cols)[1].badges, (std::vector<NodeBadge>{NodeBadge::Generated}));

  auto outline = run(rt, c->outline(ObjectPath{{"shop", "dbo"}}));
  ASSERT_TRUE(outline) << message_of(outline.error());
  ASSERT_EQ(outline->size(), 2u);
  EXPECT_EQ((*outline)[1].path, (ObjectPath{{"shop", "dbo", "tables", "orders", "columns"}}));
  ASSERT_EQ((*outline)[1].nodes.size(), 2u);
  EXPECT_EQ((*outline)[1].nodes[1].detail, "varchar(max)");
  auto wrong = run(rt, c->outline(ObjectPath{{"shop"}}));
  EXPECT_EQ(message_of(wrong.error()), "a batch is asked of a schema");
  EXPECT_TRUE(server.unknown().empty());
}

TEST_F(MssqlFixture, SearchSendsTheDatabaseListThenOneCombinedQuery) {
  server.on(std::string(sql::kSearchDatabases), answer::texts("name", {"shop"}));
  auto combined = [](const std::string& pattern) {
    return "select top (5) db, sch, obj, ty from (select db, sch, obj, ty from (select top (5) N'shop' as db, s.name "
           "as "
           "sch, o.name as obj, o.type as ty from [shop].sys.objects o join [shop].sys.schemas s on s.schema_id = "
           "o.schema_id where o.type in ('U', 'V') and lower(o.name) like lower(" +
           pattern + ") escape '\\' order by s.name, o.name) as d0 ) as found order by db, sch, obj";
  };
  Bytes hits;
  tok::colmetadata(hits, {{"db", tok::type_nvarchar(256)},
                          {"sch", tok::type_nvarchar(256)},
                          {"obj", tok::type_nvarchar(256)},
                          {"ty", tok::type_nvarchar(4)}});
  tok::row(hits, {tok::cell_nvarchar("shop"), tok::cell_nvarchar("dbo"), tok::cell_nvarchar("a_b"),
                  tok::cell_nvarchar("V ")});
  tok::done(hits, 0xFD, 0x10, 1);
  server.on(combined("N'%a\\_b%'"), hits);
  server.on(combined("N'%50\\%%'"), numbers(0));
  auto c = open_ok();
  auto found = run(rt, c->search("a_b", 5));
  ASSERT_TRUE(found) << message_of(found.error());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].kind, NodeKind::View);
  EXPECT_EQ((*found)[0].path, (ObjectPath{{"shop", "dbo", "views", "a_b"}}));
  EXPECT_EQ((*found)[0].detail, "shop.dbo");
  auto none = run(rt, c->search("50%", 5));
  ASSERT_TRUE(none) << message_of(none.error());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(server.unknown().empty());
}

// ---- plans ----

TEST_F(MssqlFixture, PlansAreReadBetweenTheSwitches) {
  const std::string doc =
      R"(<ShowPlanXML xmlns="http://schemas.microsoft.com/sqlserver/2004/07/showplan"><RelOp PhysicalOp="Clustered Index Scan" EstimateRows="12.5" AvgRowSize="11"><RunTimeInformation><RunTimeCountersPerThread ActualRows="600" ActualElapsedms="12"/><RunTimeCountersPerThread ActualRows="400" ActualElapsedms="15"/></RunTimeInformation></RelOp></ShowPlanXML>)";
  for (auto s : {sql::kShowplanOn, sql::kShowplanOff, sql::kStatisticsOn, sql::kStatisticsOff})
    server.on(std::string(s), answer::done());
  Bytes analysed = numbers(1);
  append(analysed, answer::long_text("Microsoft SQL Server 2005 XML Showplan", doc));
  server.on("select * from orders", analysed);
  server.on("select * from", answer::error(102, "Incorrect syntax near 'from'."));
  auto c = open_ok();

  auto plan = run(rt, c->explain("select * from orders", true));
  ASSERT_TRUE(plan) << message_of(plan.error());
  EXPECT_TRUE(plan->executed);
  EXPECT_EQ(plan->root.rows, "1000");
  EXPECT_EQ(plan->root.millis, 15.0);

  auto refused = run(rt, c->explain("select * from", false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(message_of(refused.error()), "Incorrect syntax near 'from'.");

  auto estimate = run(rt, c->estimate("select * from orders"));
  ASSERT_TRUE(estimate) << message_of(estimate.error());
  EXPECT_EQ(*estimate, (PlanEstimate{13, 11}));
  auto no_estimate = run(rt, c->estimate("select * from"));
  ASSERT_TRUE(no_estimate);
  EXPECT_EQ(*no_estimate, std::nullopt);

  EXPECT_EQ(server.statements(),
            (std::vector<std::string>{"set statistics xml on", "select * from orders", "set statistics xml off",
                                      "set showplan_xml on", "select * from", "set showplan_xml off",
                                      "set showplan_xml on", "select * from orders", "set showplan_xml off",
                                      "set showplan_xml on", "select * from", "set showplan_xml off"}));
}

// ---- what needs no round trip ----

TEST_F(MssqlFixture, RefusalsAndLocalAnswersNeedNoRoundTrip) {
  auto c = open_ok();
  auto members = run(rt, c->type_members(ObjectPath{}));
  ASSERT_FALSE(members);
  EXPECT_TRUE(std::holds_alternative<AppError::Internal>(members.error().value));
  EXPECT_EQ(message_of(members.error()),
            "this build's SQL Server driver does not answer the members of a type; it is absent from the driver's "
            "duties, and a caller that reached this asked without looking");
  auto ddl = run(rt, c->render_ddl(DdlChange{}));
  auto exec = run(rt, c->execute_ddl(DdlChange{}));
  EXPECT_EQ(message_of(ddl.error()), message_of(exec.error()));
  EXPECT_EQ(message_of(run(rt, c->cancel_session("1", {})).error()),
            "this build's SQL Server driver does not answer stopping another session's statement; it is absent from "
            "the driver's duties, and a caller that reached this asked without looking");
  run(rt, c->close());
  EXPECT_EQ(c->variant(), std::nullopt);
  EXPECT_EQ(c->release(), std::nullopt);
  EXPECT_EQ(*run(rt, c->database_bytes()), std::nullopt);
  EXPECT_TRUE(run(rt, c->read_settings())->empty());
  EXPECT_TRUE(run(rt, c->write_settings({})));
  auto made = run(rt, driver->create_file("x"));
  ASSERT_FALSE(made);
  EXPECT_TRUE(std::holds_alternative<AppError::Refused>(made.error().value));
  EXPECT_TRUE(server.statements().empty());
}

// ---- snapshots ----

TEST_F(MssqlFixture, SnapshotGroupsColumnsIndexesAndConstraints) {
  auto texts = snapshot_statements("shop", "it's");
  EXPECT_NE(texts[0].find("where s.name = N'it''s'"), std::string::npos);
  Bytes cols;
  tok::colmetadata(cols, {{"o", tok::type_nvarchar(256)},
                          {"td", tok::type_nvarchar(120)},
                          {"c", tok::type_nvarchar(256)},
                          {"t", tok::type_nvarchar(256)},
                          {"len", tok::type_intn(2)},
                          {"p", tok::type_intn(1)},
                          {"s", tok::type_intn(1)},
                          {"n", Bytes{0x68, 1}},
                          {"id", tok::type_int4()},
                          {"def", tok::type_nvarchar(4000)}});
  auto col = [&](const char* table, const char* kind, const char* name, const char* type, std::int16_t len,
                 bool nullable, std::int32_t id, std::optional<std::string> def) {
    tok::row(cols,
             {tok::cell_nvarchar(table), tok::cell_nvarchar(kind), tok::cell_nvarchar(name), tok::cell_nvarchar(type),
              Bytes{2, static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8)}, Bytes{1, 0}, Bytes{1, 0},
              Bytes{1, nullable}, tok::cell_int4(id), tok::cell_nvarchar(def)});
  };
  col("lines", "USER_TABLE", "order_id", "int", 4, false, 1, std::nullopt);
  col("lines", "USER_TABLE", "qty", "int", 4, false, 2, "((0))");
  col("recent", "VIEW", "order_id", "int", 4, true, 1, std::nullopt);
  tok::done(cols, 0xFD, 0x10, 3);
  Bytes idx;
  tok::colmetadata(idx, {{"o", tok::type_nvarchar(256)},
                         {"i", tok::type_nvarchar(256)},
                         {"u", Bytes{0x68, 1}},
                         {"c", tok::type_nvarchar(256)}});
  tok::row(idx,
           {tok::cell_nvarchar("lines"), tok::cell_nvarchar("pk_lines"), Bytes{1, 1}, tok::cell_nvarchar("order_id")});
  tok::row(idx, {tok::cell_nvarchar("lines"), tok::cell_nvarchar("pk_lines"), Bytes{1, 1}, tok::cell_nvarchar("qty")});
  tok::row(idx, {tok::cell_nvarchar("sysobj"), tok::cell_nvarchar("x"), Bytes{1, 0}, tok::cell_nvarchar("y")});
  tok::done(idx, 0xFD, 0x10, 3);
  Bytes cons;
  tok::colmetadata(cons, {{"t", tok::type_nvarchar(256)},
                          {"n", tok::type_nvarchar(256)},
                          {"k", tok::type_nvarchar(4)},
                          {"ord", tok::type_int4()},
                          {"c", tok::type_nvarchar(256)}});
  tok::row(cons, {tok::cell_nvarchar("lines"), tok::cell_nvarchar("ck_whole"), tok::cell_nvarchar("CK"),
                  tok::cell_int4(0), tok::cell_nvarchar(std::nullopt)});
  tok::row(cons, {tok::cell_nvarchar("lines"), tok::cell_nvarchar("pk_lines"), tok::cell_nvarchar("PK"),
                  tok::cell_int4(1), tok::cell_nvarchar("order_id")});
  tok::row(cons, {tok::cell_nvarchar("lines"), tok::cell_nvarchar("pk_lines"), tok::cell_nvarchar("PK"),
                  tok::cell_int4(2), tok::cell_nvarchar("qty")});
  tok::done(cons, 0xFD, 0x10, 3);
  auto shop = snapshot_statements("shop", "dbo");
  server.on(shop[0], cols);
  server.on(shop[1], idx);
  server.on(shop[2], cons);
  auto c = open_ok();
  auto snap = run(rt, c->snapshot(ObjectPath{{"shop", "dbo"}}));
  ASSERT_TRUE(snap) << message_of(snap.error());
  ASSERT_EQ(snap->tables.size(), 2u);
  const auto& lines = snap->tables[0];
  EXPECT_EQ(lines.columns[1].default_value, "((0))");
  EXPECT_FALSE(lines.columns[1].nullable);
  EXPECT_EQ(lines.columns[1].position, 2u);
  ASSERT_EQ(lines.indexes.size(), 1u);
  EXPECT_EQ(lines.indexes[0].columns, (std::vector<std::string>{"order_id", "qty"}));
  ASSERT_EQ(lines.constraints.size(), 2u);
  EXPECT_EQ(lines.constraints[0].kind, "check");
  EXPECT_TRUE(lines.constraints[0].columns.empty());
  EXPECT_EQ(lines.constraints[1].columns, (std::vector<std::string>{"order_id", "qty"}));
  EXPECT_EQ(snap->tables[1].kind, NodeKind::View);
  EXPECT_EQ(message_of(run(rt, c->snapshot(ObjectPath{{"shop"}})).error()), "a snapshot is taken of a schema");
}

TEST_F(MssqlFixture, DiagramOfTablesAndTheirForeignKeys) {
  auto q = diagram_statements("shop", "dbo");
  Bytes cols;
  tok::colmetadata(cols, {{"o", tok::type_nvarchar(256)},
                          {"c", tok::type_nvarchar(256)},
                          {"t", tok::type_nvarchar(256)},
                          {"len", tok::type_intn(2)},
                          {"p", tok::type_intn(1)},
                          {"s", tok::type_intn(1)},
                          {"n", Bytes{0x68, 1}},
                          {"pk", tok::type_int4()}});
  tok::row(cols, {tok::cell_nvarchar("lines"), tok::cell_nvarchar("order_id"), tok::cell_nvarchar("int"),
                  Bytes{2, 4, 0}, Bytes{1, 10}, Bytes{1, 0}, Bytes{1, 0}, tok::cell_int4(1)});
  tok::row(cols, {tok::cell_nvarchar("lines"), tok::cell_nvarchar("note"), tok::cell_nvarchar("nvarchar"),
                  Bytes{2, 100, 0}, Bytes{1, 0}, Bytes{1, 0}, Bytes{1, 1}, tok::cell_int4(0)});
  tok::done(cols, 0xFD, 0x10, 2);
  Bytes keys;
  tok::colmetadata(keys, {{"fk", tok::type_nvarchar(256)},
                          {"ps", tok::type_nvarchar(256)},
                          {"pt", tok::type_nvarchar(256)},
                          {"pc", tok::type_nvarchar(256)},
                          {"rs", tok::type_nvarchar(256)},
                          {"rt", tok::type_nvarchar(256)},
                          {"rc", tok::type_nvarchar(256)}});
  for (auto [p, r] : {std::pair{"order_id", "id"}, std::pair{"shop_id", "shop"}})
    tok::row(keys,
             {tok::cell_nvarchar("fk_order"), tok::cell_nvarchar("dbo"), tok::cell_nvarchar("lines"),
              tok::cell_nvarchar(p), tok::cell_nvarchar("sales"), tok::cell_nvarchar("orders"), tok::cell_nvarchar(r)});
  tok::done(keys, 0xFD, 0x10, 2);
  server.on(q[0], cols);
  server.on(q[1], keys);
  auto c = open_ok();
  auto d = run(rt, c->diagram(ObjectPath{{"shop", "dbo"}}));
  ASSERT_TRUE(d) << message_of(d.error());
  ASSERT_EQ(d->tables.size(), 1u);
  EXPECT_EQ(d->tables[0].name, "dbo.lines");
  EXPECT_EQ(d->tables[0].path, (std::vector<std::string>{"shop", "dbo", "tables", "lines"}));
  EXPECT_TRUE(d->tables[0].columns[0].primary_key);
  EXPECT_EQ(d->tables[0].columns[1].type_name, "nvarchar(50)");
  EXPECT_TRUE(d->tables[0].columns[1].nullable);
  ASSERT_EQ(d->links.size(), 1u);
  EXPECT_EQ(d->links[0].to, "sales.orders");
  EXPECT_EQ(d->links[0].from_columns, (std::vector<std::string>{"order_id", "shop_id"}));
  EXPECT_EQ(d->links[0].to_columns, (std::vector<std::string>{"id", "shop"}));
  EXPECT_EQ(message_of(run(rt, c->diagram(ObjectPath{{"shop", "dbo", "x"}})).error()),
            "a diagram is drawn of a schema");
}

TEST_F(MssqlFixture, DumpPlanOfOneTable) {
  const std::string cols_q =
      "select c.name, t.name, c.max_length, c.precision, c.scale, c.is_nullable, cc.definition, d.definition from "
      "[shop].sys.columns c join [shop].sys.objects o on o.object_id = c.object_id join [shop].sys.schemas s on "
      "s.schema_id = o.schema_id join [shop].sys.types t on t.user_type_id = c.user_type_id left join "
      "[shop].sys.computed_columns cc on cc.object_id = c.object_id and cc.column_id = c.column_id left join "
      "[shop].sys.default_constraints d on d.object_id = c.default_object_id where s.name = N'sales' and o.name = "
      "N'orders' and o.type = 'U' and c.generated_always_type = 0 and t.name <> 'timestamp' order by c.column_id";
  Bytes cols;
  tok::colmetadata(cols, {{"c", tok::type_nvarchar(256)},
                          {"t", tok::type_nvarchar(256)},
                          {"len", tok::type_intn(2)},
                          {"p", tok::type_intn(1)},
                          {"s", tok::type_intn(1)},
                          {"n", Bytes{0x68, 1}},
                          {"cc", tok::type_nvarchar(4000)},
                          {"d", tok::type_nvarchar(4000)}});
  auto col = [&](const char* name, const char* type, std::int16_t len, std::uint8_t p, std::uint8_t sc, bool nullable,
                 std::optional<std::string> computed, std::optional<std::string> def) {
    tok::row(cols, {tok::cell_nvarchar(name), tok::cell_nvarchar(type),
                    Bytes{2, static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8)}, Bytes{1, p},
                    Bytes{1, sc}, Bytes{1, nullable}, tok::cell_nvarchar(computed), tok::cell_nvarchar(def)});
  };
  col("id", "int", 4, 10, 0, false, std::nullopt, std::nullopt);
  col("qty", "int", 4, 10, 0, false, std::nullopt, "((1))");
  col("price", "decimal", 9, 10, 2, false, std::nullopt, std::nullopt);
  col("note", "nvarchar", 400, 0, 0, true, std::nullopt, std::nullopt);
  col("photo", "varbinary", -1, 0, 0, true, std::nullopt, std::nullopt);
  col("total", "decimal", 17, 38, 2, true, "([qty]*[price])", std::nullopt);
  tok::done(cols, 0xFD, 0x10, 6);
  server.on(cols_q, cols);
  server.on(
      "select c.name from [shop].sys.indexes i join [shop].sys.objects o on o.object_id = i.object_id join "
      "[shop].sys.schemas s on s.schema_id = o.schema_id join [shop].sys.index_columns ic on ic.object_id = "
      "i.object_id and ic.index_id = i.index_id and ic.is_included_column = 0 join [shop].sys.columns c on "
      "c.object_id = ic.object_id and c.column_id = ic.column_id where s.name = N'sales' and o.name = N'orders' "
      "and i.is_primary_key = 1 order by ic.key_ordinal",
      answer::texts("name", {"id"}));
  auto c = open_ok();
  auto plan = run(rt, c->dump_plan(ObjectPath{{"shop", "sales", "tables", "orders"}}));
  ASSERT_TRUE(plan) << message_of(plan.error());
  ASSERT_EQ(plan->relations.size(), 1u);
  const auto& r = plan->relations[0];
  EXPECT_EQ(r.create_sql,
            "create table [sales].[orders] (\n  [id] int not null,\n  [qty] int not null default ((1)),\n  [price] "
            "decimal(10, 2) not null,\n  [note] nvarchar(200),\n  [photo] varbinary(max),\n  [total] as "
            "([qty]*[price]),\n  primary key ([id])\n)");
  EXPECT_EQ(r.select, "select [id], [qty], [price], [note], [photo], N'uuuux' from [shop].[sales].[orders]");
  EXPECT_EQ(r.columns.size(), 5u);
  EXPECT_EQ(r.row_form, kMarkerColumn);
  EXPECT_EQ(message_of(run(rt, c->dump_plan(ObjectPath{{"shop", "sales", "tables"}})).error()),
            "a dump needs a table, a schema or a database, and that is neither");
  EXPECT_TRUE(server.unknown().empty());
}

TEST_F(MssqlFixture, TheCapabilityRowListsItsThirteenDutiesInOrder) {
  auto c = open_ok();
  auto caps = c->capabilities();
  EXPECT_EQ(caps, driver->kind_capabilities());
  EXPECT_TRUE(caps.transactions);
  EXPECT_EQ(caps.duties, (std::vector<Duty>{Duty::Edit, Duty::Dump, Duty::InsertScript, Duty::Search, Duty::Cancel,
                                            Duty::Explain, Duty::Diagram, Duty::Estimate, Duty::Load, Duty::Snapshot,
                                            Duty::Usages, Duty::Sessions, Duty::EndSession}));
}

TEST_F(MssqlFixture, AnAbandonedExplainStillSwitchesThePlansOff) {
  std::promise<void> statement_arrived;
  std::promise<void> release;
  auto released = release.get_future().share();
  server.on(std::string(sql::kShowplanOn), answer::done());
  server.on(std::string(sql::kShowplanOff), answer::done());
  server.on("select slow", Handler([&](PeerConn& p, const std::string&) {
              statement_arrived.set_value();
              released.wait();
              p.send_message(answer::done());
            }));
  server.on("select 1", answer::ints("", {1}));
  auto c = open_ok();
  boost::asio::cancellation_signal abandon;
  auto wrapped = [](boost::asio::awaitable<Result<QueryPlan, AppError>> inner) -> boost::asio::awaitable<bool> {
    (void)co_await std::move(inner);
    co_return true;
  };
  // The signal is emitted on the coroutine's own strand: a cancellation slot
  // is not safe to touch from another thread while the coroutine runs.
  auto strand = rt.make_strand();
  auto f = boost::asio::co_spawn(strand, wrapped(c->explain("select slow", false)),
                                 boost::asio::bind_cancellation_slot(abandon.slot(), boost::asio::use_future));
  statement_arrived.get_future().wait();
  boost::asio::post(strand, [&] { abandon.emit(boost::asio::cancellation_type::terminal); });
  try {
    (void)f.get();
  } catch (...) {
  }
  release.set_value();
  // The next statement waits for the switch-off and runs as a statement.
  auto d = execute_all(*c, "select 1");
  ASSERT_EQ(d.chunks.size(), 1u);
  EXPECT_EQ(d.chunks[0].chunk.rows.at(0)[0], "1");
  EXPECT_EQ(server.statements(),
            (std::vector<std::string>{"set showplan_xml on", "select slow", "set showplan_xml off", "select 1"}));
}

TEST_F(MssqlFixture, AHandshakeThatNeverEndsIsBoundedByTheConnectTimeOut) {
  use_fake_clock();
  std::promise<void> prelogin;
  qv::tds::testing::FakePeer silent([&](PeerConn& p) {
    p.read_prelogin();
    prelogin.set_value();
    p.read_rest();
  });
  ConnectRequest req;
  req.config = config_for(silent.port());
  req.connect_timeout = std::chrono::seconds(10);
  req.application_name = "quorvantel work";
  auto f = start(rt, driver->open_connection(req, std::nullopt));
  prelogin.get_future().wait();
  ASSERT_TRUE(fake->wait_for_sleepers(1));
  fake->advance(std::chrono::seconds(10));
  auto opened = f.get();
  ASSERT_FALSE(opened);
  EXPECT_EQ(message_of(opened.error()), "the server did not answer within 10 seconds");
  EXPECT_TRUE(std::get<AppError::Connection>(opened.error().value).retriable);
}
