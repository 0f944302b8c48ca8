// The matching half of the load library: match keys, the guessed mapping,
// the mapped positions and the refusals, with their wire forms.
#include <gtest/gtest.h>

#include "qv/transfer/load_delimited.h"
#include "qv/transfer/load_mapping.h"

using namespace qv;
using namespace qv::transfer;

namespace {

ColumnShape col(std::string name, bool nullable = true, bool has_default = false) {
  return ColumnShape{std::move(name), "text", nullable, has_default};
}

using From = std::vector<std::optional<std::uint32_t>>;

}  // namespace

TEST(LoadMatchKey, LettersAndDigitsLowerCased) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Customer ID", "customerid"},
      {"customer_id", "customerid"},
      {"  CUSTOMERID ", "customerid"},
      {"e-mail", "email"},
      {"Order Date", "orderdate"},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // Été keeps its accents: été
      {"Stra\xC3\x9F"
       "e",
       "stra\xC3\x9F"
       "e"},                                                                 // sharp s is not folded to ss
      {"\xC4\xB0", "i\xCC\x87"},                                             // capital I with dot: two characters
      {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},                              // each sigma alone, never final
      {"x\xC2\xB2 \xE2\x85\xA2 \xC2\xBD", "x\xC2\xB2\xE2\x85\xB2\xC2\xBD"},  // x² Ⅲ ½: numbers kept, Ⅲ lowered
      {"_", ""},
      {"", ""},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(column_match_key(name), key) << name;
  EXPECT_NE(column_match_key("strasse"), column_match_key("Stra\xC3\x9F"
                                                          "e"));
}

TEST(LoadMappingGuess, FirstEqualKeyWins) {
  struct Case {
    std::vector<std::string> file;
    std::vector<std::string> table;
    From from;
    const char* why;
  };
  const std::vector<Case> cases = {
      {{"Id", "First Name", "first_name"}, {"id", "firstname"}, {0u, 1u}, "the first of two equal keys"},
      {{"EMAIL", "CustomerID"}, {"e-mail", "customer id", "missing"}, {0u, 1u, std::nullopt}, "loose names"},
      {{"order_date"}, {"Order Date", "ORDER_DATE"}, {0u, 0u}, "two table columns, one file column"},
      {{"a", "", "b"}, {"_"}, {1u}, "no letters matches the first empty name"},
      {{"1", "2"}, {"id", "2"}, {std::nullopt, 1u}, "positions match only numbered names"},
      {{}, {"id"}, {std::nullopt}, "an empty sheet"},
  };
  for (const auto& c : cases) {
    std::vector<ColumnShape> table;
    for (const auto& n : c.table) table.push_back(col(n));
    Mapping m = guess_mapping(c.file, table);
    EXPECT_EQ(m.from, c.from) << c.why;
    EXPECT_EQ(m.blanks, Blanks::Null) << c.why;
  }
}

TEST(LoadMappingPositions, EntriesThatNameAFileColumn) {
  EXPECT_EQ(mapped_positions(From{std::nullopt, 3u, std::nullopt, 0u}), (std::vector<std::size_t>{1, 3}));
  EXPECT_TRUE(mapped_positions(From{std::nullopt, std::nullopt}).empty());
}

TEST(LoadRefusals, InTheirOrder) {
  using R = std::vector<Refusal>;
  const std::vector<ColumnShape> three = {col("id", false, false), col("name", true, false), col("made", false, true)};
  struct Case {
    std::size_t sheet_columns, sheet_rows;
    std::vector<ColumnShape> table;
    From from;
    R refusals;
    const char* why;
  };
  const std::vector<Case> cases = {
      {0, 0, three, From{std::nullopt, std::nullopt}, R{{"load.staleMapping", std::nullopt}}, "stale wins alone"},
      {0, 0, three, From{std::nullopt, std::nullopt, std::nullopt},
       R{{"load.noRows", std::nullopt}, {"load.nothingMapped", std::nullopt}, {"load.needsColumn", "id"}},
       "empty sheet, nothing mapped, the required column"},
      {3, 5, three, From{2u, 3u, std::nullopt}, R{{"load.noSuchFileColumn", "name"}}, "position 3 of three"},
      {3, 5, three, From{0u, std::nullopt, std::nullopt}, R{}, "nullable and defaulted columns may stay out"},
      {3, 5, three, From{1u, 1u, 1u}, R{}, "one file column into three"},
      {0, 0, {}, From{}, R{{"load.noRows", std::nullopt}, {"load.nothingMapped", std::nullopt}}, "no columns"},
      {2, 1, {}, From{}, R{{"load.nothingMapped", std::nullopt}}, "no columns, rows"},
      {0, 0, three, From{0u, std::nullopt, std::nullopt},
       R{{"load.noRows", std::nullopt}, {"load.noSuchFileColumn", "id"}}, "an empty file names no column"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(list_load_refusals(c.sheet_columns, c.sheet_rows, c.table, c.from), c.refusals) << c.why;
}

TEST(LoadRecordsWire, MappingBlanksAndRefusals) {
  auto m = from_json_text<Mapping>(R"({"from":[1,null,1],"blanks":"empty"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (Mapping{From{1u, std::nullopt, 1u}, Blanks::Empty}));
  EXPECT_EQ(to_json_text(*m), R"({"from":[1,null,1],"blanks":"empty"})");
  EXPECT_TRUE(from_json_text<Mapping>(R"({"from":[4294967295],"blanks":"null"})"));
  EXPECT_TRUE(from_json_text<Mapping>(R"([[0],"null"])"));
  for (const char* bad : {R"({"from":[4294967296],"blanks":"null"})", R"({"from":["1"],"blanks":"null"})",
                          R"({"from":[1],"blanks":"Null"})", R"({"from":[1],"blanks":"NULL"})", R"({"from":[1]})",
                          R"({"from":[1],"from":[2],"blanks":"null"})", R"({"from":1,"blanks":"null"})"})
    EXPECT_FALSE(from_json_text<Mapping>(bad)) << bad;
  EXPECT_EQ(to_json_text(Refusal{"load.noRows", std::nullopt}), R"({"key":"load.noRows","column":null})");
  EXPECT_EQ(to_json_text(ColumnShape{"id", "int4", false, true}),
            R"({"name":"id","typeName":"int4","nullable":false,"hasDefault":true})");
}

TEST(LoadRecordsWire, DescriptionsForTheBindings) {
  desc::Registry r;
  r.ref<Dialect>();
  r.ref<Sheet>();
  r.ref<ColumnShape>();
  r.ref<Mapping>();
  r.ref<Refusal>();
  for (const char* path : {"quorvantel_load::delimited::Dialect", "quorvantel_load::delimited::Sheet",
                           "quorvantel_load::mapping::Blanks", "quorvantel_load::mapping::ColumnShape",
                           "quorvantel_load::mapping::Mapping", "quorvantel_load::mapping::Refusal"}) {
    const desc::TypeDesc* d = r.find(path);
    ASSERT_TRUE(d) << path;
    EXPECT_EQ(d->rename_ser, "camelCase") << path;
    EXPECT_EQ(d->doc.empty(), std::string_view(path) == "quorvantel_load::delimited::Sheet") << path;
  }
  const auto& delimiter = r.find("quorvantel_load::delimited::Dialect")->fields.at(0).type;
  EXPECT_EQ(delimiter.kind, desc::TypeExpr::Kind::Int);
  EXPECT_EQ(delimiter.width, 8);
  EXPECT_FALSE(delimiter.is_signed);
  const auto& from = r.find("quorvantel_load::mapping::Mapping")->fields.at(0).type;
  ASSERT_EQ(from.kind, desc::TypeExpr::Kind::List);
  ASSERT_EQ(from.args.at(0).kind, desc::TypeExpr::Kind::Nullable);
  EXPECT_EQ(from.args.at(0).args.at(0).width, 32);
  const auto& column = r.find("quorvantel_load::mapping::Refusal")->fields.at(1);
  EXPECT_TRUE(column.nullable);
  EXPECT_EQ(column.type.kind, desc::TypeExpr::Kind::Nullable);
}
