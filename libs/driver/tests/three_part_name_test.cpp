#include <gtest/gtest.h>

#include "qv/driver/three_part_name.h"

namespace {

using qv::driver::ListedRelation;
using qv::driver::quote_three_part_name;
using qv::driver::search_relation_names;

TEST(ThreePartName, QuotesEveryPresentPart) {
  EXPECT_EQ(quote_three_part_name("sales", "dbo", "orders"), "\"sales\".\"dbo\".\"orders\"");
  EXPECT_EQ(quote_three_part_name("", "dbo", "orders"), "\"dbo\".\"orders\"");
  EXPECT_EQ(quote_three_part_name("c", "", "t"), "\"c\".\"t\"");
  EXPECT_EQ(quote_three_part_name("", "", "t"), "\"t\"");
  EXPECT_EQ(quote_three_part_name("", "", "a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(quote_three_part_name("", "", "\"q\""), "\"\"\"q\"\"\"");
  EXPECT_EQ(quote_three_part_name("", " ", "t"), "\" \".\"t\"");
  EXPECT_EQ(quote_three_part_name("", "", ""), "");
}

TEST(ThreePartName, QuotesWithTheSourcesOwnQuote) {
  struct Case {
    std::string_view catalog, schema, name, quote, want;
  };
  const Case cases[] = {
      {"shop", "", "orders", "`", "`shop`.`orders`"},
      {"", "", "a`b", "`", "`a``b`"},
      {"", "", "a\"b", "`", "`a\"b`"},
      {"c", "s", "t", "\"", "\"c\".\"s\".\"t\""},
      {"c", "", "t", "", "\"c\".\"t\""},
      // A blank quote: the source quotes no names.
      {"c", "s", "t", " ", "c.s.t"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quote_three_part_name(c.catalog, c.schema, c.name, c.quote), c.want) << c.name << " " << c.quote;
}

TEST(ThreePartName, SearchMatchesNamesInPathOrder) {
  std::vector<ListedRelation> rows = {{"a", "s", "orders"}, {"B", "s", "Orders"}, {"a", "s", "a_b"},
                                      {"a", "s", "axb"},    {"", "s", "orders"},  {"a", "", "orders"},
                                      {"a", "s", "orders"}, {"a", "s", "Orders"}};
  auto names = [&](std::vector<std::size_t> idx) {
    std::vector<std::string> out;
    for (auto i : idx) out.push_back(rows[i].catalog + "." + rows[i].name);
    return out;
  };
  EXPECT_EQ(names(search_relation_names(rows, "ORD", 10)),
            (std::vector<std::string>{"B.Orders", "a.Orders", "a.orders", "a.orders"}));
  EXPECT_EQ(search_relation_names(rows, "ORD", 10)[2], 0u);  // equal paths keep their order
  EXPECT_EQ(names(search_relation_names(rows, "a_b", 10)), (std::vector<std::string>{"a.a_b"}));
  EXPECT_EQ(names(search_relation_names(rows, "ord", 1)), (std::vector<std::string>{"B.Orders"}));
  EXPECT_TRUE(search_relation_names(rows, "", 0).empty());
  EXPECT_EQ(search_relation_names(rows, "", 100).size(), 6u);
}

TEST(ThreePartName, SearchFindsRelationsOfSourcesWithoutALevel) {
  // Catalogues without schemas (MariaDB's databases), beside one that has them.
  std::vector<ListedRelation> mixed = {
      {"shop", "", "orders"}, {"crm", "", "orders_old"}, {"pg", "s", "orders"}, {"pg", "", "stray_orders"}};
  EXPECT_EQ(search_relation_names(mixed, "order", 10), (std::vector<std::size_t>{1, 2, 0}));
  // Neither catalogues nor schemas (SQLite's).
  std::vector<ListedRelation> flat = {{"", "", "parent"}, {"", "", "child"}};
  EXPECT_EQ(search_relation_names(flat, "", 10), (std::vector<std::size_t>{1, 0}));
  // Schemas without catalogues.
  std::vector<ListedRelation> schemas = {{"", "main", "t"}, {"", "", "t"}};
  EXPECT_EQ(search_relation_names(schemas, "t", 10), (std::vector<std::size_t>{0}));
}

}  // namespace
