// Golden bytes of the encoders and framing, and the token reader over every
// token and value: each fixture decodes the same whole and with a packet
// boundary at each byte.
#include <gtest/gtest.h>

#include "qv/tds/decode.h"
#include "qv/tds/encode.h"
#include "qv/tds/login7.h"
#include "qv/tds/packet.h"
#include "qv/tds/prelogin.h"
#include "qv/tds/client.h"
#include "qv/tds/text.h"
#include "qv/tds/testing/fake_peer.h"

using namespace qv::tds;
namespace tok = qv::tds::testing::tok;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string hex(const Bytes& b) {
  std::string s;
  char t[4];
  for (auto x : b) {
    std::snprintf(t, sizeof t, "%02X ", x);
    s += t;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

Bytes param(ColumnValue v) {
  Bytes b;
  auto r = encode_value(std::move(v), nullptr, b);
  EXPECT_TRUE(r) << r.error().display();
  return b;
}

Bytes variant(ColumnValue v) {
  Bytes b;
  auto t = TypeInfo::var_len(VarLenType::SSVariant, 8016);
  auto r = encode_value(std::move(v), &t, b);
  EXPECT_TRUE(r) << r.error().display();
  return b;
}

// The readable form of a token, for comparing decodings.
std::string describe(const ServerToken& t) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, TokColMetaData>) {
          std::string s = "COLMETADATA";
          for (auto& c : v.meta->columns)
            s += " " + c.col_name + ":" + type_info_text(c.base.ty) + "/" + std::to_string(c.base.flags);
          return s;
        } else if constexpr (std::is_same_v<T, TokenRow>) {
          std::string s = "ROW";
          for (auto& c : v.data) s += " " + value_text(c);
          return s;
        } else if constexpr (std::is_same_v<T, TokenAltRow>) {
          std::string s = "ALTROW " + std::to_string(v.id);
          for (auto& c : v.data) s += " " + value_text(c);
          return s;
        } else if constexpr (std::is_same_v<T, TokDone> || std::is_same_v<T, TokDoneProc> ||
                             std::is_same_v<T, TokDoneInProc>) {
          return format_done(v.done);
        } else if constexpr (std::is_same_v<T, TokenEnvChange>) {
          return format_env_change(v);
        } else if constexpr (std::is_same_v<T, TokError>) {
          return "ERROR " + format_token_error(v.error);
        } else if constexpr (std::is_same_v<T, TokInfo>) {
          return "INFO " + format_token_error(v.info);
        } else if constexpr (std::is_same_v<T, TokenLoginAck>) {
          return "LOGINACK " + v.prog_name + " " + std::to_string(v.tds_version) + " " + std::to_string(v.prog_version);
        } else if constexpr (std::is_same_v<T, TokReturnValue>) {
          return "RETURNVALUE " + v.value->param_name + " " + std::to_string(v.value->udf) + " " +
                 value_text(v.value->value);
        } else if constexpr (std::is_same_v<T, TokReturnStatus>) {
          return "RETURNSTATUS " + std::to_string(v.status);
        } else if constexpr (std::is_same_v<T, TokenOrder>) {
          std::string s = "ORDER";
          for (auto i : v.column_indexes) s += " " + std::to_string(i);
          return s;
        } else if constexpr (std::is_same_v<T, TokenColInfo>) {
          std::string s = "COLINFO";
          for (auto& c : v.columns) s += " " + std::to_string(c.col_num) + "/" + c.col_name.value_or("-");
          return s;
        } else if constexpr (std::is_same_v<T, TokenTabName>) {
          std::string s = "TABNAME";
          for (auto& t : v.tables)
            for (auto& p : t.parts) s += " " + p;
          return s;
        } else if constexpr (std::is_same_v<T, TokenSessionState>) {
          return "SESSIONSTATE " + std::to_string(v.seq_no) + " " + std::to_string(v.states.size());
        } else if constexpr (std::is_same_v<T, TokenFedAuthInfo>) {
          return "FEDAUTHINFO " + v.sts_url.value_or("-") + " " + v.spn.value_or("-");
        } else if constexpr (std::is_same_v<T, TokenFeatureExtAck>) {
          return "FEATUREEXTACK " + std::to_string(v.features.size());
        } else if constexpr (std::is_same_v<T, TokSspi>) {
          return "SSPI " + std::to_string(v.data.size());
        } else if constexpr (std::is_same_v<T, TokAltMetaData>) {
          return "ALTMETADATA " + std::to_string(v.meta->id) + " " + std::to_string(v.meta->columns.size());
        }
        return "?";
      },
      t);
}

// Decodes a whole answer: the token texts, then "END" or the error text.
std::vector<std::string> decode_all(const std::vector<Bytes>& packets) {
  TokenDecoder d;
  std::vector<std::string> out;
  std::size_t next = 0;
  for (;;) {
    auto s = d.next(next == packets.size());
    if (auto* t = std::get_if<ServerToken>(&s)) {
      out.push_back(describe(*t));
    } else if (std::holds_alternative<TokenDecoder::End>(s)) {
      out.push_back("END");
      return out;
    } else if (auto* e = std::get_if<TdsError>(&s)) {
      out.push_back(e->display());
      return out;
    } else {
      auto need = std::get<TokenDecoder::Wait>(s).needed;
      while (next < packets.size() && d.buffer().size() < need) {
        d.buffer().append(packets[next]);
        d.set_answer_read(next + 1 == packets.size());
        ++next;
      }
    }
  }
}

void expect_split_everywhere(const Bytes& answer, const std::vector<std::string>& expected) {
  EXPECT_EQ(decode_all({answer}), expected);
  for (std::size_t k = 1; k < answer.size(); ++k) {
    Bytes a(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(k));
    Bytes b(answer.begin() + static_cast<std::ptrdiff_t>(k), answer.end());
    ASSERT_EQ(decode_all({a, b}), expected) << "split at byte " << k;
  }
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

struct ValueCase {
  Bytes type_info;
  Bytes cell;
  std::string text;
};

// One column per value form, each with its wire cell and decoded text.
std::vector<ValueCase> value_cases() {
  Bytes coll{0x09, 0x04, 0x00, 0x00, 52};
  Bytes sjis{0x11, 0x04, 0x00, 0x00, 0};
  return {
      {{0x30}, {0xC8}, "U8(Some(200))"},
      {{0x32}, {0x02}, "Bit(Some(true))"},
      {{0x34}, {0xFE, 0xFF}, "I16(Some(-2))"},
      {{0x38}, {0x2A, 0, 0, 0}, "I32(Some(42))"},
      {{0x7F}, {1, 0, 0, 0, 0, 0, 0, 0x80}, "I64(Some(-9223372036854775807))"},
      {{0x1F}, {}, "I32(None)"},
      {{0x3B}, {0, 0, 0xC0, 0x3F}, "F32(Some(1.5))"},
      {{0x3E}, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, "F64(Some(1.5))"},
      {{0x3C}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "F64(Some(-0.0001))"},
      {{0x7A}, {0x39, 0x30, 0, 0}, "F64(Some(1.2345))"},
      {{0x3D}, {1, 0, 0, 0, 2, 0, 0, 0}, "DateTime(Some(DateTime { days: 1, seconds_fragments: 2 }))"},
      {{0x3A}, {1, 0, 2, 0}, "SmallDateTime(Some(SmallDateTime { days: 1, seconds_fragments: 2 }))"},
      {{0x26, 8}, {2, 7, 0}, "I16(Some(7))"},
      {{0x26, 3}, {0}, "I64(None)"},
      {{0x68, 1}, {1, 0}, "Bit(Some(false))"},
      {{0x6D, 4}, {0}, "F32(None)"},
      {{0x24, 16},
       {16, 0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF},
       "Guid(Some(00112233-4455-6677-8899-aabbccddeeff))"},
      {{0x6E, 8}, {4, 0x39, 0x30, 0, 0}, "F64(Some(1.2345))"},
      {{0x6F, 4}, {0}, "SmallDateTime(None)"},
      {{0x28}, {3, 0xFF, 0xFF, 0xFF}, "Date(Some(Date(16777215)))"},
      {{0x29, 7}, {5, 1, 0, 0, 0, 0}, "Time(Some(Time { increments: 1, scale: 7 }))"},
      {{0x2A, 0},
       {6, 1, 0, 0, 2, 0, 0},
       "DateTime2(Some(DateTime2 { date: Date(2), time: Time { increments: 1, scale: 0 } }))"},
      {{0x2B, 0},
       {8, 1, 0, 0, 2, 0, 0, 0x88, 0xFF},
       "DateTimeOffset(Some(DateTimeOffset { datetime2: DateTime2 { date: Date(2), time: Time { increments: 1, scale: "
       "0 } }, offset: -120 }))"},
      {{0x6C, 5, 5, 2}, {5, 1, 0x39, 0x30, 0, 0}, "Numeric(Some(123.45))"},
      {{0x6A, 17, 38, 0},
       {17, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
       "Numeric(Some(170141183460469231731687303715884105727.0))"},
      {{0xA5, 0x10, 0x00}, {3, 0, 1, 2, 3}, "Binary(Some([1, 2, 3]))"},
      {{0xA5, 0xFF, 0xFF},
       {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 1, 2, 3, 5, 0, 0, 0, 4, 5, 6, 7, 8, 0, 0, 0, 0},
       "Binary(Some([1, 2, 3, 4, 5, 6, 7, 8]))"},
      {{0xAD, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "Binary(None)"},
      {cat({{0xA7, 0x10, 0x00}, coll}), {2, 0, 0xE9, 0x80}, "String(Some(\"é€\"))"},
      {cat({{0xA7, 0x10, 0x00}, sjis}), {2, 0, 0x82, 0xA0}, "String(Some(\"あ\"))"},
      {cat({{0xE7, 0x10, 0x00}, coll}), {4, 0, 0x48, 0, 0x69, 0}, "String(Some(\"Hi\"))"},
      {cat({{0xE7, 0xFF, 0xFF}, coll}),
       {10, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x3D, 0xD8, 2, 0, 0, 0, 0x00, 0xDE, 0, 0, 0, 0},
       "String(Some(\"😀\"))"},
      {cat({{0xEF, 0x10, 0x00}, coll}), {0xFF, 0xFF}, "String(None)"},
      {cat({{0x23, 0x10, 0, 0, 0}, coll, {0}}),
       cat({{16}, Bytes(16, 0), Bytes(8, 0), {5, 0, 0, 0, 0x48, 0x65, 0x6C, 0x6C, 0x6F}}), "String(Some(\"Hello\"))"},
      {cat({{0x63, 0x10, 0, 0, 0}, coll, {0}}), cat({{16}, Bytes(16, 0), Bytes(8, 0), {0, 0, 0, 0}}),
       "String(Some(\"\"))"},
      {{0x22, 0x10, 0, 0, 0, 1, 2, 0, 0x61, 0, 0x62, 0}, {0}, "Binary(None)"},
      {{0x62, 0x50, 0x1F, 0, 0}, {6, 0, 0, 0, 0x38, 0, 0x2A, 0, 0, 0}, "I32(Some(42))"},
      {{0x62, 0x50, 0x1F, 0, 0}, {9, 0, 0, 0, 0xE7, 7, 0, 0, 0, 0, 0, 0x40, 0x1F}, "String(Some(\"\"))"},
      {{0x62, 0x50, 0x1F, 0, 0}, {9, 0, 0, 0, 0x6C, 2, 5, 2, 1, 0x39, 0x30, 0, 0}, "Numeric(Some(123.45))"},
      {{0x62, 0x50, 0x1F, 0, 0}, {0, 0, 0, 0}, "String(None)"},
      {{0xF1, 0},
       {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0, 0x3C, 0, 0x61, 0, 0, 0, 0, 0},
       "Xml(Some(XmlData { schema: None, data: \"<a\" }))"},
      {{0xF0, 0x10, 0x00, 0, 0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "Binary(None)"},
  };
}

}  // namespace

TEST(TdsGolden, SqlBatchPacketsAndSplits) {
  auto m = sql_batch_message("abc", 0);
  auto pk = split_message(PacketType::SQLBatch, 2, m.data(), m.size(), 4096);
  ASSERT_EQ(pk.size(), 1u);
  EXPECT_EQ(
      hex(pk[0]),
      "01 01 00 24 00 00 02 00 16 00 00 00 12 00 00 00 02 00 00 00 00 00 00 00 00 00 01 00 00 00 61 00 62 00 63 00");
  Bytes big(10000, 7);
  auto three = split_message(PacketType::SQLBatch, 9, big.data(), big.size(), 4096);
  ASSERT_EQ(three.size(), 3u);
  const std::size_t sizes[] = {4096, 4096, 1832};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(three[i].size(), sizes[i]);
    EXPECT_EQ(three[i][1], i == 2 ? 1 : 0);
    EXPECT_EQ(three[i][6], 9);
  }
  EXPECT_EQ(split_message(PacketType::SQLBatch, 0, big.data(), 0, 4096).size(), 0u);
  auto surrogate = sql_batch_message("\xF0\x9F\x98\x80", 0);
  EXPECT_EQ(hex(Bytes(surrogate.begin() + 22, surrogate.end())), "3D D8 00 DE");
}

TEST(TdsGolden, PreloginAndLogin7) {
  Bytes pre;
  encode_prelogin(new_prelogin_record(), pre);
  EXPECT_EQ(hex(pre),
            "00 00 1A 00 06 01 00 20 00 01 02 00 21 00 01 03 00 22 00 04 04 00 26 00 01 FF "
            "00 00 0D 00 00 00 02 00 00 00 00 00 00");
  Login7Record empty;
  empty.app_name.clear();
  auto l = encode_login7(std::move(empty));
  ASSERT_EQ(l.size(), 94u);
  EXPECT_EQ(l.capacity(), 94u);
  EXPECT_EQ(l[0], 94);
  for (std::size_t entry = 36; entry < 94 - 4; entry += 4) {
    if (entry == 36 + 4 * 9) {  // ClientID
      entry += 2;
      continue;
    }
    EXPECT_EQ(l[entry] | (l[entry + 1] << 8), 94) << "entry at " << entry;
  }
  Login7Record r;
  r.user_name = "sa";
  r.password = secret_from("ab");
  auto enc = encode_login7(std::move(r));
  auto d = qv::tds::testing::decode_login7(Bytes(enc.begin(), enc.end()));
  EXPECT_EQ(d.password, "ab");
  EXPECT_EQ(d.app_name, "wenloric");
}

TEST(TdsGolden, ParameterValues) {
  EXPECT_EQ(hex(param(value_i32(5))), "26 04 04 05 00 00 00");
  EXPECT_EQ(hex(param(value_i32(std::nullopt))), "26 04 00");
  EXPECT_EQ(hex(param(ColumnValue::of<ValueKind::U8>(std::uint8_t{200}))), "26 01 01 C8");
  EXPECT_EQ(hex(param(ColumnValue::of<ValueKind::Bit>(true))), "68 01 01 01");
  EXPECT_EQ(hex(param(ColumnValue::of<ValueKind::F64>(1.5))), "6D 08 08 00 00 00 00 00 00 F8 3F");
  EXPECT_EQ(hex(param(value_numeric(Numeric{12345, 2}))), "6C 05 05 02 05 01 39 30 00 00");
  EXPECT_EQ(hex(param(value_numeric(Numeric{0, 0}))), "6C 05 01 00 05 01 00 00 00 00");
  EXPECT_EQ(hex(param(value_string(std::string()))), "E7 40 1F 00 00 00 00 00 00 00");
  EXPECT_EQ(hex(param(value_string(std::nullopt))), "1F");
  EXPECT_EQ(hex(param(ColumnValue::of<ValueKind::Date>(Date{738885}))), "28 03 45 46 0B");
  EXPECT_EQ(hex(param(ColumnValue::of<ValueKind::Time>(Time{45296789, 3}))), "29 03 04 95 2C B3 02");
  EXPECT_EQ(hex(variant(value_string(std::string("ab")))), "0D 00 00 00 E7 07 00 00 00 00 00 40 1F 61 00 62 00");
  EXPECT_EQ(hex(variant(value_i32(5))), "06 00 00 00 38 00 05 00 00 00");
  EXPECT_EQ(hex(variant(value_numeric(Numeric{12345, 2}))), "09 00 00 00 6C 02 05 02 01 39 30 00 00");
  EXPECT_EQ(hex(variant(value_i32(std::nullopt))), "00 00 00 00");
  EXPECT_EQ(declared_type_name(value_numeric(Numeric{-12345, 2})), "numeric(5,2)");
  EXPECT_EQ(declared_type_name(value_string(std::string(4001, 'a'))), "nvarchar(max)");
}

TEST(TdsGolden, ColumnFormRefusals) {
  struct Case {
    ColumnValue v;
    TypeInfo t;
    std::string hex_or_error;
  };
  Case cases[] = {
      {value_i16(7), TypeInfo::var_len(VarLenType::Intn, 4), "02 07 00"},
      {value_i32(std::nullopt), TypeInfo::fixed_len(FixedLenType::Int4),
       "BULK UPLOAD input failure: invalid data type, expecting Some(FixedLen(Int4)) but found I32(None)"},
      {value_string(std::string("ab")), TypeInfo::var_len(VarLenType::BigVarChar, 1, Collation{0x0409, 0}),
       "BULK UPLOAD input failure: Encoded string length 2 exceed column limit 1"},
      {value_string(std::string("é")), TypeInfo::var_len(VarLenType::BigVarChar, 10, Collation{0x0409, 0}), "01 00 E9"},
      {value_string(std::string("é")), TypeInfo::var_len(VarLenType::BigVarChar, 10, Collation{0x0419, 0}),
       "Encoding error: unrepresentable character"},
      {value_string(std::string("é")), TypeInfo::var_len(VarLenType::NVarchar, 2), "02 00 E9 00"},
      {value_string(std::nullopt), TypeInfo::var_len(VarLenType::NVarchar, 0xFFFF), "FF FF FF FF FF FF FF FF"},
      {ColumnValue::of<ValueKind::F64>(1.23456), TypeInfo::fixed_len(FixedLenType::Money), "00 00 00 00 3A 30 00 00"},
      {value_numeric(Numeric{15, 1}), TypeInfo::precision_scale(VarLenType::Numericn, 5, 5, 0), "05 01 02 00 00 00"},
      {value_numeric(Numeric{-15, 1}), TypeInfo::precision_scale(VarLenType::Numericn, 5, 5, 0), "05 00 02 00 00 00"},
  };
  for (auto& c : cases) {
    Bytes b;
    auto r = encode_value(c.v, &c.t, b);
    EXPECT_EQ(r ? hex(b) : r.error().display(), c.hex_or_error);
  }
}

TEST(TdsDecode, EveryValueSplitEverywhere) {
  auto cases = value_cases();
  std::vector<tok::Col> cols;
  std::vector<Bytes> cells;
  std::string expected = "ROW";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cols.push_back({"c" + std::to_string(i), cases[i].type_info, 1});
    cells.push_back(cases[i].cell);
    expected += " " + cases[i].text;
  }
  Bytes answer;
  tok::colmetadata(answer, cols);
  tok::row(answer, cells);
  tok::done(answer, 0xFD, 0x11, 1);
  auto whole = decode_all({answer});
  ASSERT_EQ(whole.size(), 4u) << whole.back();
  EXPECT_EQ(whole[1], expected);
  expect_split_everywhere(answer, whole);
}

// Rows read in place into one kept row of values: each row reads as the token
// reader gives it, whatever the kept values held before (a longer or shorter
// text, NULL, another kind), and a row not yet whole, or malformed, is left
// in the buffer untouched for next() to read.
std::vector<std::string> rows_in_place(TokenDecoder& d, std::vector<ColumnValue>& cells) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t before = d.buffer().size();
    if (!d.next_row_into(cells)) {
      EXPECT_EQ(d.buffer().size(), before);
      return out;
    }
    std::string s = "ROW";
    for (auto& c : cells) s += " " + value_text(c);
    out.push_back(s);
  }
}

TEST(TdsDecode, RowsInPlaceReadAsTheTokenReaderSplitEverywhere) {
  auto cases = value_cases();
  std::vector<tok::Col> cols;
  std::vector<Bytes> first, second;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cols.push_back({"c" + std::to_string(i), cases[i].type_info, 1});
    first.push_back(cases[i].cell);
  }
  cols.push_back({"name", tok::type_nvarchar(80), 1});
  cols.push_back({"other", tok::type_nvarchar(80), 1});
  first.push_back(tok::cell_nvarchar("a customer name longer than the next"));
  first.push_back(tok::cell_nvarchar(std::nullopt));
  // The second row swaps a text for NULL and NULL for the empty text, and
  // mixes widths of UTF-8 in a text shorter than the one it replaces.
  second = first;
  second[0] = {0x07};
  second[second.size() - 2] = tok::cell_nvarchar("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 z");
  second[second.size() - 1] = tok::cell_nvarchar("");
  Bytes answer;
  tok::colmetadata(answer, cols);
  const std::size_t rows_start = answer.size();
  tok::row(answer, first);
  tok::row(answer, second);
  // An NBCROW whose bitmap makes the two texts NULL.
  Bytes nbc{0xD2};
  const std::size_t n = cols.size();
  Bytes bitmap((n + 7) / 8, 0);
  bitmap[(n - 2) / 8] |= static_cast<std::uint8_t>(1u << ((n - 2) % 8));
  bitmap[(n - 1) / 8] |= static_cast<std::uint8_t>(1u << ((n - 1) % 8));
  nbc.insert(nbc.end(), bitmap.begin(), bitmap.end());
  for (std::size_t i = 0; i + 2 < n; ++i) nbc.insert(nbc.end(), first[i].begin(), first[i].end());
  answer.insert(answer.end(), nbc.begin(), nbc.end());
  tok::done(answer, 0xFD, 0x10, 3);

  auto reference = decode_all({answer});
  ASSERT_EQ(reference.size(), 6u) << reference.back();
  const std::vector<std::string> rows(reference.begin() + 1, reference.begin() + 4);

  for (std::size_t k = rows_start; k <= answer.size(); ++k) {
    TokenDecoder d;
    d.buffer().append(answer.data(), k);
    d.set_answer_read(k == answer.size());
    auto meta = d.next(k == answer.size());
    ASSERT_TRUE(std::holds_alternative<ServerToken>(meta));
    std::vector<ColumnValue> cells;
    auto got = rows_in_place(d, cells);
    d.buffer().append(answer.data() + k, answer.size() - k);
    d.set_answer_read(true);
    auto rest = rows_in_place(d, cells);
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(got, rows) << "split at byte " << k;
    auto done = d.next(true);
    ASSERT_TRUE(std::holds_alternative<ServerToken>(done)) << "split at byte " << k;
    EXPECT_EQ(describe(std::get<ServerToken>(done)), reference[4]);
  }
}

TEST(TdsDecode, RowsInPlaceLeaveOtherTokensAndFaultsToTheTokenReader) {
  Bytes answer;
  tok::colmetadata(answer, {{"name", tok::type_nvarchar(80), 1}});
  Bytes bad = tok::cell_nvarchar("ab");
  bad[4] = 0x00;  // the second unit becomes an unpaired high surrogate
  bad[5] = 0xD8;
  tok::row(answer, {bad});
  TokenDecoder d;
  d.buffer().append(answer);
  d.set_answer_read(true);
  std::vector<ColumnValue> cells;
  // Nothing is read in place before the result set's columns are known.
  EXPECT_FALSE(d.next_row_into(cells));
  ASSERT_TRUE(std::holds_alternative<ServerToken>(d.next(true)));
  const std::size_t before = d.buffer().size();
  EXPECT_FALSE(d.next_row_into(cells));
  EXPECT_EQ(d.buffer().size(), before);
  auto fault = d.next(true);
  ASSERT_TRUE(std::holds_alternative<TdsError>(fault));
  EXPECT_NE(std::get<TdsError>(fault).display().find("nvarchar: invalid UTF-16 sequence"), std::string::npos);
}

TEST(TdsDecode, EveryTokenSplitEverywhere) {
  Bytes a;
  tok::loginack(a);
  tok::envchange_packet_size(a, 8000, 4096);
  tok::envchange_begin_tran(a, 0x0102030405060708ull);
  a.insert(a.end(), {0xE3, 3, 0, 9, 0, 0});  // commit
  a.insert(a.end(), {0xE3, 13, 0, 7, 5, 0x09, 0x04, 0, 0, 0, 5, 0x19, 0x04, 0, 0, 0});
  a.insert(a.end(), {0xE3, 3, 0, 2, 0, 0});
  tok::error(a, 0xAB, 5701, "changed");
  tok::error(a, 0xAA, 208, "bad");
  a.insert(a.end(), {0xAE, 0x02, 0, 0, 0, 0, 0xFF});
  a.insert(a.end(), {0xE4, 8, 0, 0, 0, 7, 0, 0, 0, 1, 3, 1});
  a.push_back(1);  // the last value byte of the session state
  a.insert(a.end(), {0xED, 2, 0, 9, 9});
  a.insert(a.end(), {0xEE, 13, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 13, 0, 0, 0});
  a.insert(a.end(), {0xA9, 4, 0, 1, 0, 2, 0});
  a.insert(a.end(), {0xA5, 11, 0, 1, 1, 0x20, 2, 0x61, 0, 0x62, 0, 2, 1, 0});
  a.insert(a.end(), {0xA4, 7, 0, 1, 2, 0, 0x74, 0, 0x31, 0});
  a.insert(a.end(), {0x79, 3, 0, 0, 0});
  a.insert(a.end(), {0x88, 1, 0, 7, 0, 0, 0x4D, 1, 0, 0, 0, 0, 0, 0, 0, 0x38, 0});
  a.insert(a.end(), {0xD3, 7, 0, 9, 0, 0, 0});
  a.insert(a.end(), {0xAC, 1, 0, 1, 0x40, 0, 1, 0, 0, 0, 0, 0, 0, 0x26, 4, 4, 6, 0, 0, 0});
  tok::colmetadata(a, {{"x", tok::type_intn(2)}, {"y", tok::type_nvarchar(10)}});
  a.insert(a.end(), {0xD2, 0x03});
  tok::done(a, 0xFF, 0x20, 0);
  tok::done(a, 0xFE, 0x01, 2);
  tok::done(a, 0xFD, 0xFFFF, 0);
  auto whole = decode_all({a});
  ASSERT_EQ(whole.back(), "Token error: 'bad' on server fake executing  on line 1 (code: 208, state: 1, class: 16)");
  EXPECT_EQ(whole[1], "Packet size change from '4096' to '8000'");
  EXPECT_EQ(whole[4], "SQL collation change from windows-1251 to windows-1252");
  EXPECT_EQ(whole[5], "Ignored env change: `Language`");
  EXPECT_EQ(whole[17], "ALTROW 7 I32(Some(9))");
  EXPECT_EQ(whole[20], "ROW I16(None) String(None)");
  EXPECT_EQ(whole[23],
            "Done with status BitFlags<DoneStatus>(0b110110111, More | Error | Inexact | Count | Attention | "
            "RpcInBatch | SrvError)");
  expect_split_everywhere(a, whole);
}

TEST(TdsDecode, MalformedTokens) {
  struct Case {
    Bytes answer;
    std::string error;
  };
  Bytes row_first{0xD1, 1, 2};
  Bytes deep_plp;
  tok::colmetadata(deep_plp, {{"b", tok::type_varbinary_max()}});
  deep_plp.insert(deep_plp.end(), {0xD1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2});
  Case cases[] = {
      {row_first, "Protocol error: ROW token arrived before any COLMETADATA"},
      {{0x78}, "Protocol error: invalid token type 78"},
      {{0x01}, "Protocol error: invalid token type 1"},
      {{0xE3, 1, 0, 14}, "Protocol error: invalid envchange type e"},
      {{0xE3, 1, 0, 0x15}, "Protocol error: invalid envchange type 15"},
      {{0xE3, 10, 0, 8, 4, 0, 0, 0, 0, 0, 0, 0, 0},
       "Protocol error: ENVCHANGE transaction descriptor length 4, expected 8"},
      {{0xAA, 7, 0, 0, 0, 0, 0, 0, 0, 0},
       "An error occurred during the attempt of performing I/O: failed to fill whole buffer"},
      {{0xAD, 9, 0, 1, 0x75, 0, 0, 0, 0, 0, 0, 0}, "Protocol error: Login ACK: Invalid TDS version"},
      {{0xAE, 0x0A}, "Protocol error: unsupported feature 10"},
      {{0xE4, 0x01, 0, 0, 1}, "Protocol error: SESSIONSTATE token length 16777217 exceeds the maximum"},
      {{0xEE, 13, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 13, 0, 0, 0},
       "Protocol error: FEDAUTHINFO token truncated while reading an option id"},
      {{0xA9, 3, 0, 0, 0, 0}, "Protocol error: ORDER token length 3 is not a multiple of 2"},
      {{0xA5, 2, 0, 1, 1}, "Protocol error: COLINFO entry header extends past the token length"},
      {{0xD3, 7, 0}, "Protocol error: ALTROW for unknown compute id 7"},
      {{0x81, 1, 0, 0, 0, 0, 0, 0, 0, 0x27}, "Protocol error: invalid or unsupported column type: 39"},
      {{0x81, 1, 0, 0, 0, 0, 0, 0, 0, 0x6A, 17, 39, 0},
       "Protocol error: decimal/numeric: invalid precision 39 / scale 0"},
      {{0xE3, 9, 0, 4, 3, 0x35, 0, 0x31, 0, 0x31, 0, 0},
       "Error parsing an integer: cannot parse integer from empty string"},
      {deep_plp, "An error occurred during the attempt of performing I/O: No more packets in the wire"},
      {{0xFD, 0, 0}, "An error occurred during the attempt of performing I/O: No more packets in the wire"},
  };
  for (auto& c : cases) {
    auto got = decode_all({c.answer});
    EXPECT_EQ(got.back(), c.error) << hex(c.answer);
  }
  // An answer ends with its first server error, after every token.
  Bytes two;
  tok::error(two, 0xAA, 1, "first");
  tok::error(two, 0xAA, 2, "second");
  auto got = decode_all({two});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], "Token error: 'first' on server fake executing  on line 1 (code: 1, state: 1, class: 16)");
}

TEST(TdsDecode, PlpAnnouncedAsGigabytesHoldsOnlyWhatArrived) {
  Bytes a;
  tok::colmetadata(a, {{"b", tok::type_varbinary_max()}});
  a.push_back(0xD1);
  for (int i = 0; i < 8; ++i) a.push_back(i == 4 ? 0x01 : 0x00);  // about 4 GB announced
  a.insert(a.end(), {0xF0, 0xFF, 0xFF, 0x7F});                    // one chunk of 2 GB
  Bytes data(100000, 0x5A);
  TokenDecoder d;
  d.buffer().append(a);
  auto first = d.next(false);
  ASSERT_TRUE(std::holds_alternative<ServerToken>(first));
  auto wait = d.next(false);
  ASSERT_TRUE(std::holds_alternative<TokenDecoder::Wait>(wait));
  std::size_t arrived = 0;
  for (std::size_t off = 0; off < data.size(); off += 4088) {
    std::size_t k = std::min<std::size_t>(4088, data.size() - off);
    d.buffer().append(data.data() + off, k);
    arrived += k;
    auto s = d.next(false);
    ASSERT_TRUE(std::holds_alternative<TokenDecoder::Wait>(s));
    EXPECT_LE(d.buffer().size(), a.size() + arrived + 8192);
  }
  auto end = d.next(true);
  ASSERT_TRUE(std::holds_alternative<TdsError>(end));
  EXPECT_EQ(std::get<TdsError>(end).text, "No more packets in the wire");
}

TEST(TdsText, CollationsAndCodePages) {
  struct Case {
    std::uint32_t info;
    std::uint8_t sort_id;
    std::string result;
  };
  const Case cases[] = {
      {1033, 52, "windows-1252"},
      {1033, 1, "Encoding error: encoding: unspported encoding (LCID: 0x409, sort ID: 1)"},
      {0x00D00409, 0, "windows-1252"},
      {1049, 0, "windows-1251"},
      {2052, 0, "gb18030"},
      {1081, 0, "UTF-16LE"},
      {0x0411, 0, "Shift_JIS"},
      {0x0412, 0, "EUC-KR"},
      {0x0404, 0, "Big5"},
      {0x041E, 0, "windows-874"},
      {0x042A, 0, "windows-1258"},
      {0, 0, "Encoding error: encoding: unspported encoding (LCID: 0x00, sort ID: 0)"},
      {0x0409, 55, "Encoding error: encoding: unspported encoding (LCID: 0x409, sort ID: 55)"},
  };
  for (const auto& c : cases) {
    auto e = encoding_for_collation(c.info, c.sort_id);
    EXPECT_EQ(e ? std::string(encoding_name(*e)) : e.error().display(), c.result);
  }
  const std::uint8_t lone_lead[] = {0x41, 0x81};
  EXPECT_FALSE(decode_text(TextEncoding::ShiftJis, lone_lead, 2));
  const std::uint8_t gb4[] = {0x81, 0x30, 0x81, 0x30};
  EXPECT_EQ(decode_text(TextEncoding::Gb18030, gb4, 4).value_or("?"), "\xC2\x80");
  EXPECT_EQ(encode_text(TextEncoding::Gb18030, "\xC2\x80").value_or("?"), std::string("\x81\x30\x81\x30", 4));
  const std::uint8_t big5[] = {0x88, 0x62};
  EXPECT_EQ(decode_text(TextEncoding::Big5, big5, 2).value_or("?"), "\xC3\x8A\xCC\x84");
  const std::uint8_t kr[] = {0xB0, 0xA1};
  EXPECT_EQ(decode_text(TextEncoding::EucKr, kr, 2).value_or("?"), "\xEA\xB0\x80");
  EXPECT_FALSE(decode_text(TextEncoding::Windows1252, kr, 0).value_or("x").size());
  const std::uint8_t undefined_874[] = {0xDB};
  EXPECT_FALSE(decode_text(TextEncoding::Windows874, undefined_874, 1));
  EXPECT_EQ(encode_text(TextEncoding::ShiftJis, "\xE3\x81\x82").value_or("?"), "\x82\xA0");
}

TEST(TdsText, Utf16AssignedOverWhatTheStringHeld) {
  // The text replaces whatever the string held, longer, shorter or as long,
  // whether every unit is ASCII (narrowed over the old bytes) or not; a
  // fault fails.
  const std::string ascii = "customer name number 1234567 and then some more letters";
  const std::string held[] = {"", "x", "customer name number 12345", std::string(40, 'q'), "\xE2\x82\xAC held"};
  for (std::size_t n = 0; n <= 40; ++n) {
    for (const std::string& text :
         {ascii.substr(0, n), ascii.substr(0, n / 2) + "\xC3\xA9" + ascii.substr(n / 2, n - n / 2)}) {
      Bytes units;
      append_utf16le(text, units);
      for (const std::string& before : held) {
        std::string out = before;
        ASSERT_TRUE(assign_utf16le_as_utf8(units.data(), units.size(), out)) << n << " over " << before;
        EXPECT_EQ(out, text) << n << " over " << before;
      }
      if (n != 0) {
        Bytes lone = units;
        lone[lone.size() - 2] = 0x00;
        lone[lone.size() - 1] = 0xDC;  // a low surrogate with no high one before it
        std::string out = "held";
        EXPECT_FALSE(assign_utf16le_as_utf8(lone.data(), lone.size(), out)) << n;
      }
    }
  }
}

TEST(TdsText, Utf16ToUtf8AroundEveryBlockEdge) {
  // ASCII runs of every length around the widths read at once, with a
  // wider character (two, three and four UTF-8 bytes) or an unpaired
  // surrogate at every place: the text reads back exactly, appended after
  // what the string held, and a fault fails wherever it lies.
  const std::string ascii = "customer name number 1234567 and then some more letters";
  const std::string wide[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  for (std::size_t n = 0; n <= 40; ++n) {
    for (std::size_t at = 0; at <= n; ++at) {
      for (const auto& w : wide) {
        const std::string text = ascii.substr(0, at) + w + ascii.substr(at, n - at);
        Bytes units;
        append_utf16le(text, units);
        std::string out = "held ";
        ASSERT_TRUE(append_utf16le_as_utf8(units.data(), units.size(), out)) << n << " " << at;
        EXPECT_EQ(out, "held " + text) << n << " " << at;
      }
      Bytes units;
      append_utf16le(ascii.substr(0, n), units);
      EXPECT_EQ(utf16le_to_utf8(units.data(), units.size()).value_or("?"), ascii.substr(0, n)) << n;
      if (at < n) {
        Bytes lone = units;
        lone[2 * at] = 0x00;
        lone[2 * at + 1] = 0xDC;  // a low surrogate with no high one before it
        EXPECT_FALSE(utf16le_to_utf8(lone.data(), lone.size())) << n << " " << at;
      }
    }
    Bytes odd;
    append_utf16le(ascii.substr(0, n), odd);
    odd.push_back(0x41);
    EXPECT_FALSE(utf16le_to_utf8(odd.data(), odd.size())) << n;
  }
}
