// Byte fixtures written by hand from the published layouts: the
// initialization, a message with one EXECUTEDIRECT, an error reply, a SCRAM
// proof for a known salt, and each type's encoding and null sentinel. The
// login's fields are the bytes the vendor's own client (npm's hdb 2.30.1)
// writes for the same user, password and challenges. The encoders and
// decoders of both sides must agree with them.
#include <gtest/gtest.h>

#include "qv/driver-hana/scram.h"
#include "qv/driver-hana/values.h"
#include "qv/driver-hana/wire.h"

namespace {

using namespace qv::hana;

std::string hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (char c : s) {
    out.push_back(d[static_cast<std::uint8_t>(c) >> 4]);
    out.push_back(d[static_cast<std::uint8_t>(c) & 15]);
  }
  return out;
}

std::string unhex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    if (h[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The byte strings below are split at the fields of each layout: kept as written.
// clang-format off
TEST(HanaGolden, InitializationBytes) {
  EXPECT_EQ(hex(initialization_request()), "ffffffff041400040100000101" "01");
}

const char* kExecuteDirect =
    // message header: session id, packet count, varpart length and size, one segment
    "0807060504030201" "03000000" "40000000" "40000000" "0100" "00" "00" "00000000" "00000000"
    // segment header: length, offset, one part, number 1, request, EXECUTEDIRECT, commit
    "40000000" "00000000" "0100" "0100" "01" "02" "01" "00" "0000000000000000"
    // part header: COMMAND, one argument, 19 bytes in a buffer of 24
    "03" "00" "0100" "00000000" "13000000" "18000000"
    "73656c6563742031206672" "6f6d2064756d6d79" "0000000000";

TEST(HanaGolden, ExecuteDirectMessageBothWays) {
  Message m;
  m.session_id = 0x0102030405060708;
  m.packet_count = 3;
  m.type = MessageType::ExecuteDirect;
  m.commit = true;
  m.parts.push_back(Part{PartKind::Command, 0, 1, "select 1 from dummy"});
  EXPECT_EQ(hex(encode_message(m)), kExecuteDirect);

  auto back = decode_message(unhex(kExecuteDirect));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->session_id, 0x0102030405060708);
  EXPECT_EQ(back->type, MessageType::ExecuteDirect);
  EXPECT_TRUE(back->commit);
  ASSERT_EQ(back->parts.size(), 1u);
  EXPECT_EQ(back->parts[0].buffer, "select 1 from dummy");
}

TEST(HanaGolden, ErrorReplyReadsCodePositionStateAndText) {
  std::string bytes = unhex(
      "0000000000000000" "00000000" "50000000" "50000000" "0100" "0000" "00000000" "00000000"
      // error segment
      "50000000" "00000000" "0100" "0100" "05" "00" "0000" "0000000000000000"
      // ERROR part: one error of 18 + 18 bytes, padded to 40
      "06" "00" "0100" "00000000" "28000000" "28000000"
      "03010000" "0f000000" "12000000" "01" "3432533032"
      "696e76616c6964207461626c65206e616d65" "00000000");
  auto m = decode_message(bytes);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->kind, SegmentKind::Error);
  auto errors = read_errors(m->parts.at(0).buffer, m->parts.at(0).arguments);
  ASSERT_TRUE(errors) << errors.error();
  ASSERT_EQ(errors->size(), 1u);
  EXPECT_EQ((*errors)[0], (ServerError{259, 15, 1, "42S02", "invalid table name"}));
  EXPECT_EQ(encode_errors(*errors), m->parts[0].buffer);
}

TEST(HanaGolden, LengthsThatRunPastTheBytesAreRefused) {
  std::string good = unhex(kExecuteDirect);
  struct Case {
    const char* what;
    std::size_t at;
    char byte;
  } cases[] = {
      {"part buffer longer than the message", 32 + 24 + 8, '\x7f'},
      {"segment longer than the message", 32, '\x7f'},
      {"a segment of no kind", 32 + 12, '\x09'},
      {"two segments announced", 32 - 12, '\x02'},
  };
  for (const auto& c : cases) {
    std::string bad = good;
    bad[c.at] = c.byte;
    EXPECT_FALSE(decode_message(bad)) << c.what;
  }
  EXPECT_FALSE(decode_message(good.substr(0, good.size() - 30)));
  EXPECT_FALSE(read_auth_fields(unhex("0200" "05" "616263")));
  EXPECT_FALSE(read_errors(unhex("01000000" "00000000" "ffffff7f" "01" "3432533032"), 1));
  EXPECT_FALSE(read_result_metadata(unhex("00090000"), 1));
  EXPECT_FALSE(read_read_lob_reply(unhex("0100000000000000" "04" "10000000" "000000" "41")));
}

TEST(HanaGolden, ScramProofForAKnownSalt) {
  std::string salt = "0123456789abcdef";
  std::string server(48, '\x5a');
  std::string client;
  for (int i = 0; i < 64; ++i) client.push_back(static_cast<char>(i));
  EXPECT_EQ(hex(scram_client_proof("secret", salt, server, client)),
            "cbde5eb2493cb8bab1e72aec7cd88e56366a70b7748dbe126434aea02618a7f0");
  EXPECT_EQ(hex(scram_server_proof("secret", salt, server, client)),
            "49cad2974cd086215212549592f942d5d91f85a3e359f6f216193e6fcac3f4ba");
  EXPECT_NE(scram_client_proof("Secret", salt, server, client), scram_client_proof("secret", salt, server, client));
}

// What hdb writes, field for field, for user "alice", password "secret",
// the client challenge 00 01 .. 3f, salt "0123456789abcdef", the server
// challenge of 48 bytes 5a and, for PBKDF2, 15000 rounds.
struct LoginBytes {
  ScramMethod method;
  const char* hello;      // AUTHENTICATE: user, method, client challenge
  const char* challenge;  // the server's answer: method, salt, challenge (rounds)
  const char* proof;      // CONNECT: user, method, client proof
  const char* server;     // the server proof field the client checks
};

const char* kChallenge64 =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
    "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";
const char* kSalt = "10" "30313233343536373839616263646566";
// 48 bytes 5a after their length.
std::string server48_field() {
  std::string h = "30";
  for (int i = 0; i < 48; ++i) h += "5a";
  return h;
}

TEST(HanaGolden, LoginFieldsAreTheVendorClientsBytes) {
  std::string client = unhex(kChallenge64);
  std::string salt = "0123456789abcdef";
  std::string server(48, '\x5a');
  std::string pbkdf2_server_proof =
      "010020" "563863f628db8b1bc4247ebf51bade9109bdbf5abb16dc054b029f719040d85e";
  const LoginBytes cases[] = {
      {ScramMethod::Sha256, "030005616c6963650b534352414d534841323536" "40",
       "02000b534352414d534841323536" "44" "0200",
       "030005616c6963650b534352414d534841323536" "23" "0001" "20"
       "cbde5eb2493cb8bab1e72aec7cd88e56366a70b7748dbe126434aea02618a7f0",
       "010020" "49cad2974cd086215212549592f942d5d91f85a3e359f6f216193e6fcac3f4ba"},
      {ScramMethod::Pbkdf2Sha256, "030005616c69636511534352414d50424b4446325348413235" "36" "40",
       "020011534352414d50424b44463253484132353649" "0300",
       "030005616c69636511534352414d50424b44463253484132353623" "0001" "20"
       "453c4dd1e75a87d918d80d499ca9862c82f0c8321feb76eb832cc309ed337448",
       pbkdf2_server_proof.c_str()},
  };
  for (const auto& c : cases) {
    std::string name(scram_method_name(c.method));
    SCOPED_TRACE(name);
    EXPECT_EQ(hex(auth_fields({"alice", name, client})), std::string(c.hello) + kChallenge64);
    std::vector<std::string> challenge{salt, server};
    if (c.method == ScramMethod::Pbkdf2Sha256) challenge.push_back(unhex("00003a98"));
    std::string rounds = c.method == ScramMethod::Pbkdf2Sha256 ? "0400003a98" : "";
    EXPECT_EQ(hex(auth_fields({name, auth_fields(challenge)})), std::string(c.challenge) + kSalt + server48_field() + rounds);
    std::string salted = scram_salted(c.method, "secret", salt, 15000);
    std::string proof = scram_client_proof_of(salted, salt, server, client);
    EXPECT_EQ(hex(auth_fields({"alice", name, client_proof_field(proof)})), c.proof);
    EXPECT_EQ(hex(auth_fields({scram_server_proof_of(salted, salt, server, client)})), c.server);
    auto back = read_client_proof_field(client_proof_field(proof));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, proof);
  }
  // The little-endian count this client once wrote is not what a server reads.
  EXPECT_FALSE(read_client_proof_field(auth_fields({std::string(32, 'p')})));
}

TEST(HanaGolden, FieldLengthsOfEachSize) {
  struct Case {
    std::size_t size;
    const char* head;  // the count and the length as hdb writes them
  } cases[] = {{245, "0100" "f5"}, {246, "0100" "f6" "f600"}, {300, "0100" "f6" "2c01"}, {40000, "0100" "f7" "409c0000"}};
  for (const auto& c : cases) {
    std::string f(c.size, 'A');
    std::string bytes = auth_fields({f});
    EXPECT_EQ(hex(bytes.substr(0, std::string_view(c.head).size() / 2)), c.head) << c.size;
    auto back = read_auth_fields(bytes);
    ASSERT_TRUE(back) << c.size;
    EXPECT_EQ(back->at(0), f);
  }
  // 255 announces two big-endian bytes of length; 248 to 254 announce nothing.
  auto big = read_auth_fields(unhex("0100" "ff" "0003") + std::string(3, 'x'));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->at(0), "xxx");
  EXPECT_FALSE(read_auth_fields(unhex("0100" "f8") + std::string(248, 'x')));
}

struct TypeCase {
  const char* name;
  TypeCode type;
  Value value;
  const char* bytes;
  std::int16_t fraction = 0;
};

TEST(HanaGolden, EachTypeEncodesAndDecodesToItsBytes) {
  const std::int32_t days = 738888;  // 2024-01-02
  const TypeCase cases[] = {
      {"tinyint 255", TypeCode::TinyInt, Value(std::uint8_t{255}), "01ff"},
      {"smallint -32768", TypeCode::SmallInt, Value(std::int16_t{-32768}), "010080"},
      {"int 1", TypeCode::Int, Value(std::int32_t{1}), "0101000000"},
      {"bigint min", TypeCode::BigInt, Value(std::int64_t{INT64_MIN}), "010000000000000080"},
      {"decimal 0.005", TypeCode::Decimal, Value(Decimal{false, "5", 3}), "05000000000000000000000000003a30"},
      {"fixed8 123.45", TypeCode::Fixed8, Value(Decimal{false, "12345", 2}), "013930000000000000", 2},
      {"fixed12 -1", TypeCode::Fixed12, Value(Decimal{true, "1", 0}), "01ffffffffffffffffffffffff", 0},
      {"real 0.1", TypeCode::Real, Value(0.1f), "cdcccc3d"},
      {"double 1e21", TypeCode::Double, Value(1e21), "50efe2d6e41a4b44"},
      {"boolean true", TypeCode::Boolean, Value(true), "02"},
      {"boolean false", TypeCode::Boolean, Value(false), "00"},
      {"nvarchar ab", TypeCode::NVarChar, Value(Text{"ab"}), "026162"},
      {"nvarchar supplementary", TypeCode::NVarChar, Value(Text{"\xF0\x9F\x98\x80"}), "06eda0bdedb880"},
      {"varbinary", TypeCode::VarBinary, Value(Bytes{"\x0a\xff"}), "020aff"},
      {"daydate", TypeCode::DayDate, Value(DayDate{days}), "49460b00"},
      {"secondtime 03:04:05", TypeCode::SecondTime, Value(SecondTime{11045}), "262b0000"},
      {"seconddate", TypeCode::SecondDate, Value(SecondDate{std::int64_t{days} * 86400 + 11045}), "261728dd0e000000"},
      {"longdate", TypeCode::LongDate, Value(LongDate{std::int64_t{days} * 864000000000 + 110451234567}),
       "0817a6cfd10cdc08"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(encode_value(c.type, c.value, c.fraction)), c.bytes) << c.name;
    std::string bytes = unhex(c.bytes);
    Reader in(bytes);
    auto v = read_value(in, c.type, c.fraction);
    ASSERT_TRUE(v) << c.name << ": " << v.error();
    EXPECT_EQ(*v, c.value) << c.name;
    EXPECT_TRUE(in.at_end()) << c.name;
  }
}

TEST(HanaGolden, EachTypesNullSentinel) {
  const std::pair<TypeCode, const char*> cases[] = {
      {TypeCode::TinyInt, "00"},          {TypeCode::Int, "00"},
      {TypeCode::Decimal, "000000000000000000000000000000" "70"},
      {TypeCode::Real, "ffffffff"},       {TypeCode::Double, "ffffffffffffffff"},
      {TypeCode::Boolean, "01"},          {TypeCode::NVarChar, "ff"},
      {TypeCode::VarBinary, "ff"},        {TypeCode::DayDate, "deb93700"},
      {TypeCode::SecondTime, "82510100"}, {TypeCode::SecondDate, "81db887749000000"},
      {TypeCode::LongDate, "01c00a49082aca2b"}, {TypeCode::Fixed16, "00"},
      {TypeCode::Blob, "1b01"},
  };
  for (const auto& [type, bytes] : cases) {
    EXPECT_EQ(hex(null_value(type)), bytes) << static_cast<int>(type);
    std::string raw = unhex(bytes);
    Reader in(raw);
    auto v = read_value(in, type, 0);
    ASSERT_TRUE(v) << static_cast<int>(type);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*v)) << static_cast<int>(type);
  }
}

TEST(HanaGolden, LobHeaderCarriesLocatorAndFirstPiece) {
  std::string bytes = unhex("1b" "02" "0000" "0000000000000000" "0500000000000000" "2a00000000000000" "02000000" "abcd");
  Reader in(bytes);
  auto v = read_value(in, TypeCode::Blob, 0);
  ASSERT_TRUE(v) << v.error();
  auto& lob = std::get<Lob>(*v);
  EXPECT_EQ(lob.locator, 42u);
  EXPECT_EQ(lob.byte_length, 5);
  EXPECT_EQ(lob.first, "\xab\xcd");
  EXPECT_FALSE(lob.last);
}

TEST(HanaGolden, ShortOrBrokenValuesFailWithoutReadingPastTheRow) {
  const std::pair<TypeCode, const char*> cases[] = {
      {TypeCode::Int, "0101"},          {TypeCode::NVarChar, "05616263"},
      {TypeCode::NVarChar, "f8"},       {TypeCode::Decimal, "0000"},
      {TypeCode::Blob, "1b020000ffff"}, {TypeCode::BLocator, "0000000000000000"},
      {TypeCode::VarChar, "f7ffffff7f"},
  };
  for (const auto& [type, bytes] : cases) {
    std::string raw = unhex(bytes);
    Reader in(raw);
    EXPECT_FALSE(read_value(in, type, 0)) << static_cast<int>(type) << " " << bytes;
  }
}

TEST(HanaGolden, ADateBeforeTheFirstDayIsUnreadableNotAnOverflow) {
  std::string bytes = unhex("0000000000000080");
  Reader in(bytes);
  auto v = read_value(in, TypeCode::LongDate, 0);
  ASSERT_TRUE(v);
  EXPECT_TRUE(std::holds_alternative<Unreadable>(*v));
}

TEST(HanaGolden, Cesu8) {
  EXPECT_EQ(cesu8_to_utf8("\xED\xA0\xBD\xED\xB8\x80"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(cesu8_to_utf8("plain \xC3\xA9"), "plain \xC3\xA9");
  EXPECT_EQ(cesu8_to_utf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");  // UTF-8 passes
  EXPECT_FALSE(cesu8_to_utf8("\xED\xA0\xBD"));                      // a lone high surrogate
  EXPECT_FALSE(cesu8_to_utf8("\xED\xB8\x80"));                      // a lone low surrogate
  EXPECT_FALSE(cesu8_to_utf8("\xC0\x80"));                          // overlong
  EXPECT_FALSE(cesu8_to_utf8("\xFF"));
}

// clang-format on
}  // namespace
