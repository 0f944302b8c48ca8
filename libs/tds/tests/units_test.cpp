// Small pieces: PRELOGIN answers, packet framing, configuration, texts,
// certificate files, RPC requests and the probe's decode mode.
#include <gtest/gtest.h>

#include "tds_temp.h"

#include <cstdio>
#include <fstream>

#include "qv/tds/certs.h"
#include "qv/tds/client.h"
#include "qv/tds/encode.h"
#include "qv/tds/packet.h"
#include "qv/tds/prelogin.h"
#include "qv/tds/testing/certs.h"
#include "qv/tds/testing/fake_peer.h"

using namespace qv::tds;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A PRELOGIN answer from (token, data) options.
Bytes prelogin_of(const std::vector<std::pair<std::uint8_t, Bytes>>& opts) {
  Bytes table, data;
  std::size_t off = opts.size() * 5 + 1;
  for (auto& [t, d] : opts) {
    table.insert(table.end(), {t, static_cast<std::uint8_t>(off >> 8), static_cast<std::uint8_t>(off),
                               static_cast<std::uint8_t>(d.size() >> 8), static_cast<std::uint8_t>(d.size())});
    data.insert(data.end(), d.begin(), d.end());
    off += d.size();
  }
  table.push_back(0xFF);
  table.insert(table.end(), data.begin(), data.end());
  return table;
}

std::string prelogin_outcome(const Bytes& b) {
  auto r = decode_prelogin(b.data(), b.size());
  if (!r) return r.error().display();
  return std::string(encryption_level_name(r->encryption)) + " instance=" + r->instance.value_or("-");
}

}  // namespace

TEST(TdsUnits, PreloginAnswers) {
  struct Case {
    Bytes answer;
    std::string outcome;
  };
  const std::string eof = "An error occurred during the attempt of performing I/O: failed to fill whole buffer";
  const Case cases[] = {
      {{}, eof},
      {{0x01, 0x00, 0x06, 0x00, 0x01, 0x04}, eof},  // no terminator
      {prelogin_of({{0x01, {4}}}), "Strict instance=-"},
      {prelogin_of({{0x01, {5}}}), "Protocol error: invalid encryption value: 5"},
      {prelogin_of({{0x03, {}}}), "NotSupported instance=-"},
      {prelogin_of({{0x03, Bytes(8, 0)}}), "Protocol error: prelogin: invalid threadid length: 8"},
      {prelogin_of({{0x08, {0}}}), "Protocol error: unsupported prelogin token: 8"},
      {prelogin_of({{0x02, {0x01, 0x00}}}), "NotSupported instance=\x01"},
      {prelogin_of({{0x02, {0x01}}}), eof},
      {{0x01, 0x00, 0x40, 0x00, 0x01, 0xFF}, eof},                     // offset past the end
      {{0x01, 0x00, 0x06, 0x00, 0x09, 0xFF, 0x00}, "Off instance=-"},  // wrong length, data fits
  };
  for (const auto& c : cases) EXPECT_EQ(prelogin_outcome(c.answer), c.outcome);
  PreloginRecord answer = new_prelogin_record();
  answer.instance = "\x01";
  EXPECT_EQ(check_instance(std::string("SQLEXPRESS"), answer).error().display(),
            "Protocol error: server rejected the requested instance \"SQLEXPRESS\" (INSTOPT validity byte was "
            "non-zero, got \"\\u{1}\")");
  EXPECT_TRUE(check_instance(std::nullopt, answer));
  EXPECT_EQ(*negotiate_encryption(EncryptionLevel::Off, EncryptionLevel::Required), EncryptionLevel::On);
}

TEST(TdsUnits, PacketFraming) {
  struct Case {
    Bytes bytes;
    std::string outcome;
  };
  const Case cases[] = {
      {{0x04, 0x01, 0x00, 0x08, 0, 0, 1}, "more"},
      {{0x04, 0x01, 0x00, 0x08, 0, 0, 1, 0}, "packet 0"},
      {{0x04, 0x01, 0x00, 0x04, 0, 0, 1, 0}, "Protocol error: Invalid packet length"},
      {{0x04, 0x01, 0x10, 0x00, 0, 0, 1, 0, 1, 2}, "more"},
      {{0x05, 0x01, 0x00, 0x08, 0, 0, 1, 0}, "Protocol error: header: invalid packet type: 5"},
      {{0x04, 0x09, 0x00, 0x08, 0, 0, 1, 0}, "Protocol error: header: invalid packet status"},
      {{0x04, 0x02, 0x00, 0x08, 0, 0, 1, 0}, "Protocol error: header: invalid packet status"},
  };
  for (const auto& c : cases) {
    PacketDecoder d;
    std::memcpy(d.prepare(c.bytes.size()), c.bytes.data(), c.bytes.size());
    d.commit(c.bytes.size());
    auto r = d.next();
    std::string got = !r ? r.error().display() : *r ? "packet " + std::to_string((*r)->payload.size()) : "more";
    EXPECT_EQ(got, c.outcome);
  }
  PacketDecoder two;
  Bytes b{0x04, 0x00, 0x00, 0x09, 0, 0, 1, 0, 7, 0x04, 0x01, 0x00, 0x08, 0, 0, 2, 0, 0x04};
  std::memcpy(two.prepare(b.size()), b.data(), b.size());
  two.commit(b.size());
  EXPECT_EQ((*two.next())->payload, Bytes{7});
  EXPECT_EQ((*two.next())->header.id, 2);
  auto last = two.next_at_end();
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().display(),
            "An error occurred during the attempt of performing I/O: bytes remaining on stream");
}

TEST(TdsUnits, ConfigTextsAndRequests) {
  Config c;
  EXPECT_EQ(c.encryption, EncryptionLevel::Required);
  EXPECT_EQ(c.handshake_timeout, std::chrono::seconds(15));
  EXPECT_EQ(c.command_timeout, std::chrono::seconds(30));
  c.trust_cert_ca("/a.pem");
  EXPECT_THROW(c.trust_cert(), std::logic_error);
  Config d;
  d.trust_cert();
  EXPECT_THROW(d.trust_cert_ca_only("/a.pem"), std::logic_error);
  EXPECT_EQ(duration_text(std::chrono::seconds(30)), "30s");
  EXPECT_EQ(duration_text(std::chrono::milliseconds(1500)), "1.5s");
  EXPECT_EQ(duration_text(std::chrono::milliseconds(250)), "250ms");
  EXPECT_EQ(duration_text(std::chrono::microseconds(1250)), "1.25ms");
  EXPECT_EQ(duration_text(std::chrono::minutes(2)), "120s");

  auto rpc = encode_rpc_request(10, 0, {}, 0);
  ASSERT_TRUE(rpc);
  ASSERT_EQ(rpc->size(), 28u);
  EXPECT_EQ(Bytes(rpc->begin() + 22, rpc->end()), (Bytes{0xFF, 0xFF, 0x0A, 0x00, 0x00, 0x00}));
  std::vector<RpcParam> long_name;
  long_name.push_back({std::string(256, 'p'), 0, value_i32(1)});
  auto refused = encode_rpc_request(10, 0, std::move(long_name), 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Protocol error: string is too long for a B_VARCHAR (256 UTF-16 code units, max 255)");
  EXPECT_EQ(TdsError::routing("h", 1).display(), "Server requested a connection to an alternative address: `h:1`");
}

TEST(TdsUnits, CertificateFiles) {
  auto ca = qv::tds::testing::make_ca();
  std::string dir = tds_temp_dir();
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir + "/" + name, std::ios::binary) << content;
    return dir + "/" + name;
  };
  struct Case {
    std::string path;
    std::string outcome;
  };
  std::string bom = write("bom.PEM", "\xEF\xBB\xBF" + ca.cert_pem);
  std::string key_first = write("keyfirst.crt", ca.key_pem + ca.cert_pem + ca.cert_pem);
  std::string der = write("one.Der", std::string(ca.cert_der.begin(), ca.cert_der.end()));
  std::string empty_der = write("empty.der", "");
  std::string cer = write("x.cer", ca.cert_pem);
  std::string broken = write("broken.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n");
  const Case cases[] = {
      {bom, "1"},
      {key_first, "2"},
      {der, "1"},
      {empty_der, "0"},
      {cer, "An error occurred during the attempt of performing I/O: Certificate " + cer +
                " has an unsupported file-extension! Supported types are pem, crt and der."},
      {broken, "An error occurred during the attempt of performing I/O: Failed to parse PEM certificate " + broken +
                   ": missing section end marker: -----END CERTIFICATE-----"},
      {dir + "/missing.txt", "An error occurred during the attempt of performing I/O: Could not read certificate " +
                                 dir + "/missing.txt: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = load_certificate_file(c.path);
    EXPECT_EQ(r ? std::to_string(r->size()) : r.error().display(), c.outcome);
  }
  EXPECT_EQ(file_extension("/x/.pem"), "");
  EXPECT_EQ(file_extension(".."), "");
  EXPECT_EQ(file_extension("a.pem2"), "");
}

TEST(TdsUnits, ProbeDecodesAnAnswerFromStandardInput) {
  namespace tok = qv::tds::testing::tok;
  Bytes payload;
  tok::colmetadata(payload, {{"n", tok::type_intn(4)}, {"s", tok::type_nvarchar(20)}});
  tok::row(payload, {tok::cell_intn(7, 4), tok::cell_nvarchar(std::nullopt)});
  tok::colmetadata(payload, {{"b", {0x68, 1}}});
  tok::row(payload, {{1, 1}});
  tok::done(payload, 0xFD, 0, 0);
  auto pks = split_message(PacketType::TabularResult, 1, payload.data(), payload.size(), 512);
  std::string file = tds_temp_dir() + "/answer.bin";
  {
    std::ofstream f(file, std::ios::binary);
    for (auto& p : pks) f.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
  }
  FILE* out = popen((std::string(QV_BIN_DIR) + "/qv-tds decode < " + file).c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[512];
  while (fgets(buf, sizeof buf, out)) text += buf;
  EXPECT_EQ(pclose(out), 0);
  EXPECT_EQ(text,
            "{\"set\":0,\"columns\":[{\"name\":\"n\",\"kind\":\"Int4\"},{\"name\":\"s\",\"kind\":\"NVarchar\"}]}\n"
            "{\"set\":0,\"row\":[\"I32(Some(7))\",\"String(None)\"]}\n"
            "{\"set\":1,\"columns\":[{\"name\":\"b\",\"kind\":\"Bitn\"}]}\n"
            "{\"set\":1,\"row\":[\"Bit(Some(true))\"]}\n"
            "{\"end\":true}\n");
}

TEST(TdsUnits, FederatedTokenLogin) {
  Login7Record r;
  r.option_flags_3 |= 0x10;
  FedAuthExtension fa;
  fa.token = secret_from("tok");
  fa.echo = true;
  fa.nonce = std::array<std::uint8_t, 32>{};
  (*fa.nonce)[0] = 9;
  r.federated_authentication = std::move(fa);
  std::size_t want = encoded_len(r);
  auto b = encode_login7(std::move(r));
  ASSERT_EQ(b.size(), want);
  EXPECT_EQ(b.capacity(), want);
  EXPECT_EQ(b[27], 0x18);
  std::size_t p = static_cast<std::size_t>(b[56] | (b[57] << 8));
  EXPECT_EQ(b[58] | (b[59] << 8), 4);
  EXPECT_EQ(b[p] | (b[p + 1] << 8), static_cast<int>(p + 4));
  EXPECT_EQ(b[p + 4], 0x02);
  EXPECT_EQ(b[p + 5], 6 + 37);  // token bytes + 5 + 32
  EXPECT_EQ(b[p + 9], 0x03);    // the library byte with the echo bit
  EXPECT_EQ(b[p + 10], 6);      // the token's byte length
  EXPECT_EQ(b[p + 14 + 6], 9);  // the nonce after the token
  EXPECT_EQ(b.back(), 0xFF);
}

TEST(TdsUnits, ValueAsText) {
  EXPECT_EQ(*value_as_text(value_string(std::string("a"))), std::optional<std::string_view>("a"));
  EXPECT_EQ(*value_as_text(value_string(std::nullopt)), std::nullopt);
  EXPECT_EQ(value_as_text(ColumnValue::of<ValueKind::Bit>(true)).error().display(),
            "Conversion error: cannot interpret Bit(Some(true)) as a String value");
}

TEST(TdsUnits, RowAccess) {
  ResultRow row;
  row.columns = std::make_shared<std::vector<ResultColumn>>(std::vector<ResultColumn>{{"a", ResultColumnType::Int2},
                                                                                      {"b", ResultColumnType::NVarchar},
                                                                                      {"a", ResultColumnType::Int4},
                                                                                      {"c", ResultColumnType::Int4}});
  row.cells = {value_i16(7), value_string(std::string("x")), value_i32(std::nullopt)};
  EXPECT_EQ(column_index(row, "a"), 0u);
  EXPECT_EQ(column_index(row, "A"), std::nullopt);
  EXPECT_EQ(*row_i32(row, 0), 7);
  EXPECT_EQ(*row_i32(row, 2), std::nullopt);
  EXPECT_EQ(**row_text(row, 1), "x");
  EXPECT_EQ(row_i32(row, 1).error().display(),
            "Conversion error: cannot interpret String(Some(\"x\")) as an i32 value");
  EXPECT_EQ(row_i32(row, 3).error().display(), "Protocol error: row has no data for column index 3");
  EXPECT_EQ(row_i32(row, 4).error().display(), "Protocol error: Could not find column with index 4");
}
