// A scripted SQL Server as a program, for checks with the servers' own
// clients (tedious, FreeTDS's tsql): listens on 127.0.0.1, prints "port N",
// and stops when its standard input ends. It speaks what a server speaks to
// a client of TDS 7.1 to 7.4: PRELOGIN with encryption as the client asks
// (TLS for the whole connection when it asks for it, for the login alone
// when it offers it), LOGIN7 for user "alice" with password "secret", the
// login's answer (LOGINACK with the client's version, the environment
// changes, DONE), and these batches:
//   "select 1"                     one int row
//   "select * from every_type"     one row of every type the driver decodes
//                                  (the max types and xml from TDS 7.2 on,
//                                  date and time types from 7.3 on) and
//                                  one row of nulls
//   "select * from missing"        error 208
//   "waitfor delay '00:10:00'"     waits for an attention, ends the batch's
//                                  response and acknowledges the attention
//   "set ..." and "use ..."        DONE
// On its standard input, "log" prints one line per event ("login VERSION
// ENCRYPTION", "batch TEXT", "attention"), then "end".
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "qv/tds/testing/certs.h"
#include "qv/tds/testing/fake_peer.h"

namespace {

using qv::tds::EncryptionLevel;
using qv::tds::PacketType;
using qv::tds::testing::Bytes;
using qv::tds::testing::PeerConn;
namespace tok = qv::tds::testing::tok;

std::mutex log_m;
std::vector<std::string> events;
void note(std::string e) {
  std::lock_guard l(log_m);
  events.push_back(std::move(e));
}

void put(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) append(out, p);
  return out;
}
Bytes le(std::uint64_t v, int n) {
  Bytes b;
  put(b, v, n);
  return b;
}
Bytes bvarchar(const std::string& s) {
  Bytes u = tok::utf16(s);
  return cat({{static_cast<std::uint8_t>(u.size() / 2)}, u});
}
Bytes usvarchar(const std::string& s) {
  Bytes u = tok::utf16(s);
  return cat({le(u.size() / 2, 2), u});
}
// Latin1_General_CI_AS: code page 1252.
const Bytes kCollation{0x09, 0x04, 0xD0, 0x00, 0x34};
// A value of a 16-bit length; none is NULL.
Bytes short_cell(const std::optional<Bytes>& v) { return v ? cat({le(v->size(), 2), *v}) : Bytes{0xFF, 0xFF}; }
Bytes byte_cell(const std::optional<Bytes>& v) {
  return v ? cat({{static_cast<std::uint8_t>(v->size())}, *v}) : Bytes{0};
}
// A PLP value in two chunks; none is PLP NULL.
Bytes plp_cell(const std::optional<Bytes>& v) {
  if (!v) return le(0xFFFFFFFFFFFFFFFFull, 8);
  std::size_t half = v->size() / 2;
  Bytes out = le(v->size(), 8);
  append(out, le(half, 4));
  out.insert(out.end(), v->begin(), v->begin() + static_cast<std::ptrdiff_t>(half));
  append(out, le(v->size() - half, 4));
  out.insert(out.end(), v->begin() + static_cast<std::ptrdiff_t>(half), v->end());
  append(out, le(0, 4));
  return out;
}
// TEXT, NTEXT and IMAGE: a text pointer, a timestamp, then the value.
Bytes text_cell(const std::optional<Bytes>& v) {
  if (!v) return {0};
  Bytes out{16};
  append(out, Bytes(16, 0xAB));
  append(out, Bytes(8, 0x01));
  append(out, le(v->size(), 4));
  append(out, *v);
  return out;
}
Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// DONE: its row count is 8 bytes from TDS 7.2 on and 4 bytes before.
thread_local std::uint32_t tds_version = 0x74000004;
void done(Bytes& out, std::uint16_t status, std::uint64_t rows) {
  out.push_back(0xFD);
  put(out, status, 2);
  put(out, 0xC1, 2);
  put(out, rows, tds_version >= 0x72090002 ? 8 : 4);
}

struct Column {
  std::string name;
  Bytes type;
  Bytes value;              // the cell of the first row
  Bytes null;               // the cell of the row of nulls
  std::uint32_t since = 0;  // the first TDS version that has the type
};

// 2024-01-02 03:04:05.1234567 (+02:00 for the zoned one).
constexpr std::uint32_t kDays1900 = 45291;   // days from 1900-01-01
constexpr std::uint32_t kDays0001 = 738886;  // days from 0001-01-01
constexpr std::uint64_t kTime100ns = 110451234567ull;
constexpr std::uint32_t k72 = 0x72090002, k73 = 0x730A0003;

std::vector<Column> every_type() {
  // The table of a TEXT, NTEXT or IMAGE column: in parts from TDS 7.2 on,
  // one name before.
  Bytes text_table = tds_version >= k72 ? cat({{2}, usvarchar("dbo"), usvarchar("t")}) : usvarchar("dbo.t");
  Bytes varchar_max_type = cat({{0xA7}, le(0xFFFF, 2), kCollation});
  Bytes nvarchar_max_type = cat({{0xE7}, le(0xFFFF, 2), kCollation});
  Bytes variant = cat({{0x38, 0}, le(static_cast<std::uint32_t>(-7), 4)});
  return {
      {"c_tinyint", {0x30}, {0xFF}, {}},
      {"c_smallint", {0x34}, le(static_cast<std::uint16_t>(-2), 2), {}},
      {"c_int", {0x38}, le(static_cast<std::uint32_t>(-3), 4), {}},
      {"c_bigint", {0x7F}, le(9007199254740993ull, 8), {}},
      {"c_bit", {0x32}, {1}, {}},
      {"c_real", {0x3B}, le(0x3FC00000, 4), {}},                                // 1.5
      {"c_float", {0x3E}, le(0xC002000000000000ull, 8), {}},                    // -2.25
      {"c_money", {0x3C}, cat({le(0, 4), le(123456, 4)}), {}},                  // 12.3456
      {"c_smallmoney", {0x7A}, le(static_cast<std::uint32_t>(-15000), 4), {}},  // -1.5
      {"c_datetime", {0x3D}, cat({le(kDays1900, 4), le(11045 * 300, 4)}), {}},
      {"c_smalldatetime", {0x3A}, cat({le(kDays1900, 2), le(184, 2)}), {}},
      {"c_intn", {0x26, 4}, byte_cell(le(42, 4)), {0}},
      {"c_bitn", {0x68, 1}, byte_cell(Bytes{0}), {0}},
      {"c_floatn", {0x6D, 8}, byte_cell(le(0x3FE0000000000000ull, 8)), {0}},   // 0.5
      {"c_moneyn", {0x6E, 8}, byte_cell(cat({le(0, 4), le(50000, 4)})), {0}},  // 5.0000
      {"c_datetimen", {0x6F, 8}, byte_cell(cat({le(kDays1900, 4), le(0, 4)})), {0}},
      {"c_decimal", {0x6A, 17, 38, 4}, byte_cell(cat({{1}, le(123456789, 8), le(0, 8)})), {0}},  // 12345.6789
      {"c_numeric", {0x6C, 5, 9, 2}, byte_cell(cat({{0}, le(350, 4)})), {0}},                    // -3.50
      {"c_uniqueidentifier",
       {0x24, 16},
       byte_cell(Bytes{0xFF, 0x19, 0x96, 0x6F, 0x86, 0x8B, 0x11, 0xD0, 0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF}),
       {0}},
      {"c_varchar", cat({{0xA7}, le(20, 2), kCollation}), short_cell(Bytes{'h', 0xE9, 'l', 'l', 'o'}), short_cell({})},
      {"c_char", cat({{0xAF}, le(5, 2), kCollation}), short_cell(ascii("abc  ")), short_cell({})},
      {"c_nvarchar", cat({{0xE7}, le(40, 2), kCollation}),
       short_cell(tok::utf16("\xC5\xBC\xC3\xB3\xC5\x82w \xE2\x98\x83")), short_cell({})},
      {"c_nchar", cat({{0xEF}, le(8, 2), kCollation}), short_cell(tok::utf16("ab  ")), short_cell({})},
      {"c_varbinary", cat({{0xA5}, le(8, 2)}), short_cell(Bytes{0xDE, 0xAD, 0xBE, 0xEF}), short_cell({})},
      {"c_binary", cat({{0xAD}, le(4, 2)}), short_cell(Bytes{0x01, 0x02, 0x03, 0x04}), short_cell({})},
      {"c_varchar_max", varchar_max_type, plp_cell(ascii(std::string(9000, 'v'))), plp_cell({}), k72},
      {"c_nvarchar_max", nvarchar_max_type, plp_cell(tok::utf16("long \xE2\x98\x83 text")), plp_cell({}), k72},
      {"c_varbinary_max", {0xA5, 0xFF, 0xFF}, plp_cell(Bytes{0xCA, 0xFE}), plp_cell({}), k72},
      {"c_text", cat({{0x23}, le(0x7FFFFFFF, 4), kCollation, text_table}), text_cell(ascii("some text")),
       text_cell({})},
      {"c_ntext", cat({{0x63}, le(0x7FFFFFFF, 4), kCollation, text_table}), text_cell(tok::utf16("some ntext")),
       text_cell({})},
      {"c_image", cat({{0x22}, le(0x7FFFFFFF, 4), text_table}), text_cell(Bytes{0x89, 0x50, 0x4E, 0x47}),
       text_cell({})},
      {"c_xml", {0xF1, 0}, plp_cell(tok::utf16("<a>1</a>")), plp_cell({}), k72},
      // A CLR type as servers send one: its size and names, the value's
      // serialised bytes in parts (the hierarchyid /1/1/).
      {"c_udt",
       cat({{0xF0},
            le(892, 2),
            bvarchar(""),
            bvarchar("sys"),
            bvarchar("hierarchyid"),
            usvarchar("Microsoft.SqlServer.Types.SqlHierarchyId, Microsoft.SqlServer.Types, Version=11.0.0.0, "
                      "Culture=neutral, PublicKeyToken=89845dcd8080cc91")}),
       plp_cell(Bytes{0x5A, 0xC0}), plp_cell({}), k72},
      {"c_sql_variant", cat({{0x62}, le(8016, 4)}), cat({le(variant.size(), 4), variant}), le(0, 4)},
      {"c_date", {0x28}, byte_cell(le(kDays0001, 3)), {0}, k73},
      {"c_time", {0x29, 7}, byte_cell(le(kTime100ns, 5)), {0}, k73},
      {"c_datetime2", {0x2A, 7}, byte_cell(cat({le(kTime100ns, 5), le(kDays0001, 3)})), {0}, k73},
      {"c_datetimeoffset",
       {0x2B, 7},
       byte_cell(cat({le(kTime100ns - 2ull * 3600 * 10000000, 5), le(kDays0001, 3), le(120, 2)})),
       {0},
       k73},
  };
}

Bytes every_type_answer(std::uint32_t version) {
  std::vector<Column> cols;
  for (auto& c : every_type())
    if (version >= c.since) cols.push_back(std::move(c));
  Bytes out{0x81};
  put(out, cols.size(), 2);
  for (const auto& c : cols) {
    put(out, 0, tds_version >= 0x72090002 ? 4 : 2);  // user type: 4 bytes from TDS 7.2 on
    // Fixed-length types are the NOT NULL columns; the others are nullable.
    put(out, c.null.empty() ? 0x0000 : 0x0001, 2);
    append(out, c.type);
    append(out, bvarchar(c.name));
  }
  out.push_back(0xD1);
  for (const auto& c : cols) append(out, c.value);
  // The row of nulls: the NOT NULL columns repeat their value.
  out.push_back(0xD1);
  for (const auto& c : cols) append(out, c.null.empty() ? c.value : c.null);
  done(out, 0x10, 2);
  return out;
}

Bytes envchange(std::uint8_t type, const std::string& now, const std::string& old) {
  Bytes body = cat({{type}, bvarchar(now), bvarchar(old)});
  return cat({{0xE3}, le(body.size(), 2), body});
}

Bytes login_answer(std::uint32_t version, std::uint32_t packet_size) {
  Bytes out = envchange(1, "master", "");
  // The SQL collation (type 7): five bytes of Latin1_General_CI_AS.
  Bytes coll = cat({{7, 5}, kCollation, {0}});
  append(out, cat({{0xE3}, le(coll.size(), 2), coll}));
  append(out, envchange(2, "us_english", ""));
  Bytes ack = cat({{1},
                   {static_cast<std::uint8_t>(version >> 24), static_cast<std::uint8_t>(version >> 16),
                    static_cast<std::uint8_t>(version >> 8), static_cast<std::uint8_t>(version)},
                   bvarchar("Microsoft SQL Server"),
                   {16, 0, 0x03, 0xE8}});
  append(out, cat({{0xAD}, le(ack.size(), 2), ack}));
  append(out, envchange(4, std::to_string(packet_size), "4096"));
  done(out, 0, 0);
  return out;
}

Bytes error_answer(std::uint32_t code, const std::string& message, std::uint8_t cls) {
  Bytes out;
  tok::error(out, 0xAA, code, message, 1, cls);
  done(out, 0x02, 0);
  return out;
}

std::string batch_text(const Bytes& payload) {
  // ALL_HEADERS lead the batch from TDS 7.2 on.
  std::size_t skip = 0;
  if (tds_version >= 0x72090002) {
    if (payload.size() < 4) return {};
    skip = payload[0] | (payload[1] << 8) | (payload[2] << 16) | (static_cast<std::size_t>(payload[3]) << 24);
  }
  std::string out;
  // UTF-16LE of the statements here is ASCII.
  for (std::size_t i = skip; i + 1 < payload.size(); i += 2) out.push_back(static_cast<char>(payload[i]));
  // A batch is read whatever white space surrounds it (tsql ends each with a line feed).
  auto space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!out.empty() && space(out.back())) out.pop_back();
  std::size_t lead = 0;
  while (lead < out.size() && space(out[lead])) ++lead;
  return out.substr(lead);
}

void serve(PeerConn& p, const qv::tds::testing::TestCert& cert) {
  auto asked = p.read_prelogin();
  auto answer = qv::tds::new_prelogin_record();
  answer.version = 0x10000FA0;  // 16.0.4000
  answer.encryption = asked.encryption == EncryptionLevel::NotSupported ? EncryptionLevel::NotSupported
                      : asked.encryption == EncryptionLevel::Off        ? EncryptionLevel::Off
                                                                        : EncryptionLevel::On;
  p.answer_prelogin(answer);
  if (answer.encryption != EncryptionLevel::NotSupported) {
    qv::tds::testing::TlsServerOptions o;
    o.cert = cert;
    o.tls12_only = true;
    if (!p.tls_accept(o)) {
      std::string seen;
      for (auto& [t, id] : p.received) seen += " " + std::to_string(static_cast<int>(t));
      note("tls-refused after packets" + seen);
      return;
    }
  }
  auto login = p.read_login();
  if (login.length == 0) return;
  tds_version = login.tds_version;
  if (answer.encryption == EncryptionLevel::Off) p.tls_off();
  char version[16];
  std::snprintf(version, sizeof version, "%08x", login.tds_version);
  note(std::string("login ") + version + " " + qv::tds::encryption_level_name(answer.encryption));
  if (login.user_name != "alice" || login.password != "secret") {
    p.send_message(error_answer(18456, "Login failed for user '" + login.user_name + "'.", 14));
    return;
  }
  std::uint32_t packet_size = login.packet_size ? login.packet_size : 4096;
  p.send_message(login_answer(login.tds_version, packet_size), packet_size);
  for (;;) {
    PacketType type{};
    auto m = p.read_message(&type);
    if (!m) return;
    if (type == PacketType::AttentionSignal) {
      // An attention with nothing running is acknowledged all the same.
      note("attention");
      Bytes ack;
      done(ack, 0x20, 0);
      p.send_message(ack, packet_size);
      continue;
    }
    std::string text = batch_text(*m);
    note("batch " + text);
    Bytes out;
    if (text == "select 1") {
      out = {0x81, 1, 0};
      put(out, 0, tds_version >= 0x72090002 ? 4 : 2);
      append(out, cat({le(0, 2), {0x38}, bvarchar("")}));
      tok::row(out, {tok::cell_int4(1)});
      done(out, 0x10, 1);
    } else if (text == "select * from every_type") {
      out = every_type_answer(login.tds_version);
    } else if (text == "select * from missing") {
      out = error_answer(208, "Invalid object name 'missing'.", 16);
    } else if (text == "waitfor delay '00:10:00'") {
      // Runs until the client's attention, which ends it.
      auto attention = p.read_message(&type);
      if (!attention) return;
      note(type == PacketType::AttentionSignal ? "attention" : "not-an-attention");
      // The interrupted batch's response ends first, then the acknowledgement
      // follows in a message of its own: tedious reads the two apart.
      Bytes ended;
      done(ended, 0, 0);
      p.send_message(ended, packet_size);
      done(out, 0x20, 0);
    } else if (text.starts_with("set ") || text.starts_with("SET ") || text.starts_with("use ")) {
      done(out, 0, 0);
    } else {
      out = error_answer(102, "Incorrect syntax near '" + text.substr(0, 20) + "'.", 15);
    }
    p.send_message(out, packet_size);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The certificate the TLS of every connection presents: for localhost and
  // 127.0.0.1, signed by a CA written to the file named by --ca (when given)
  // for the clients to trust.
  auto ca = qv::tds::testing::make_ca("qv TDS peer CA");
  auto leaf = qv::tds::testing::make_leaf(ca, {.dns = {"localhost"}, .ips = {"127.0.0.1"}});
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--ca") == 0)
      if (FILE* f = std::fopen(argv[i + 1], "w")) {
        std::fputs(ca.cert_pem.c_str(), f);
        std::fclose(f);
      }
  qv::tds::testing::FakePeer peer([&leaf](PeerConn& p) { serve(p, leaf); });
  std::printf("port %u\n", static_cast<unsigned>(peer.port()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "log") {
      std::lock_guard l(log_m);
      for (const auto& e : events) std::printf("%s\n", e.c_str());
      std::printf("end\n");
      std::fflush(stdout);
    }
  }
  std::_Exit(0);
}
