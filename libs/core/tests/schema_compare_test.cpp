#include <gtest/gtest.h>

#include "qv/core/schema_compare.h"

namespace {

using namespace qv;

SnapshotColumn col(std::string name, std::string type, std::uint32_t position, bool nullable = true,
                   std::optional<std::string> def = std::nullopt) {
  return SnapshotColumn{std::move(name), std::move(type), nullable, std::move(def), position};
}

SnapshotTable rel(std::string name, std::vector<SnapshotColumn> columns = {}, std::vector<SnapshotIndex> indexes = {},
                  std::vector<SnapshotConstraint> constraints = {}, NodeKind kind = NodeKind::Table) {
  return SnapshotTable{std::move(name), kind, std::move(columns), std::move(indexes), std::move(constraints)};
}

SnapshotTable view(std::string name, std::vector<SnapshotColumn> columns = {}) {
  return rel(std::move(name), std::move(columns), {}, {}, NodeKind::View);
}

template <class T>
std::string lines(const std::vector<T>& v) {
  std::string s;
  for (const auto& e : v) s += to_json_text(e) + "\n";
  return s;
}

TEST(SchemaDifferences, WorkedCases) {
  const SnapshotTable people = rel("people", {col("id", "int4", 1, false), col("name", "text", 2)},
                                   {{"people_pkey", {"id"}, true}}, {{"people_pkey", "primaryKey", {"id"}}});
  struct Case {
    const char* what;
    std::vector<SnapshotTable> left, right;
    const char* out;
  } cases[] = {
      {"same schema on both sides", {people}, {people}, ""},
      {"right side empty",
       {people, view("v")},
       {},
       "{\"kind\":\"tableOnly\",\"side\":\"left\",\"table\":\"people\"}\n"
       "{\"kind\":\"tableOnly\",\"side\":\"left\",\"table\":\"v\"}\n"},
      {"names differing in case are two relations",
       {rel("Orders")},
       {rel("orders")},
       "{\"kind\":\"tableOnly\",\"side\":\"left\",\"table\":\"Orders\"}\n"
       "{\"kind\":\"tableOnly\",\"side\":\"right\",\"table\":\"orders\"}\n"},
      {"left-only relations before right-only, then pairs",
       {rel("b", {col("x", "int", 1)}), rel("a")},
       {rel("c"), rel("b", {col("y", "int", 1)})},
       "{\"kind\":\"tableOnly\",\"side\":\"left\",\"table\":\"a\"}\n"
       "{\"kind\":\"tableOnly\",\"side\":\"right\",\"table\":\"c\"}\n"
       "{\"kind\":\"columnOnly\",\"side\":\"left\",\"table\":\"b\",\"column\":\"x\"}\n"
       "{\"kind\":\"columnOnly\",\"side\":\"right\",\"table\":\"b\",\"column\":\"y\"}\n"},
      {"a table against a view is compared further",
       {rel("t", {col("a", "int", 1)}, {{"t_i", {"a"}, false}})},
       {view("t", {col("a", "bigint", 1)})},
       "{\"kind\":\"kindDiffers\",\"table\":\"t\",\"left\":\"table\",\"right\":\"view\"}\n"
       "{\"kind\":\"typeDiffers\",\"table\":\"t\",\"column\":\"a\",\"left\":\"int\",\"right\":\"bigint\"}\n"
       "{\"kind\":\"indexOnly\",\"side\":\"left\",\"table\":\"t\",\"index\":\"t_i\"}\n"},
      {"four entries of one column, in order",
       {rel("t", {col("a", "int4", 1, true, "1")})},
       {rel("t", {col("z", "int", 1), col("a", "int", 2, false, "2")})},
       "{\"kind\":\"columnOnly\",\"side\":\"right\",\"table\":\"t\",\"column\":\"z\"}\n"
       "{\"kind\":\"typeDiffers\",\"table\":\"t\",\"column\":\"a\",\"left\":\"int4\",\"right\":\"int\"}\n"
       "{\"kind\":\"nullabilityDiffers\",\"table\":\"t\",\"column\":\"a\",\"left\":true,\"right\":false}\n"
       "{\"kind\":\"defaultDiffers\",\"table\":\"t\",\"column\":\"a\",\"left\":\"1\",\"right\":\"2\"}\n"
       "{\"kind\":\"positionDiffers\",\"table\":\"t\",\"column\":\"a\",\"left\":1,\"right\":2}\n"},
      {"an absent default against an empty one",
       {rel("t", {col("a", "text", 1)})},
       {rel("t", {col("a", "text", 1, true, "")})},
       "{\"kind\":\"defaultDiffers\",\"table\":\"t\",\"column\":\"a\",\"left\":null,\"right\":\"\"}\n"},
      {"two equal defaults and two absent ones",
       {rel("t", {col("a", "text", 1, true, "'x'"), col("b", "int", 2)})},
       {rel("t", {col("a", "text", 1, true, "'x'"), col("b", "int", 2)})},
       ""},
      {"same-named index over other columns, same-named constraint of another kind",
       {rel("t", {}, {{"i", {"a"}, false}}, {{"c", "check", {}}})},
       {rel("t", {}, {{"i", {"b"}, true}}, {{"c", "unique", {"b"}}})},
       ""},
      {"indexes and constraints on either side",
       {rel("t", {}, {{"li", {}, false}}, {{"lc", "check", {}}})},
       {rel("t", {}, {{"ri", {}, false}}, {{"rc", "check", {}}})},
       "{\"kind\":\"indexOnly\",\"side\":\"left\",\"table\":\"t\",\"index\":\"li\"}\n"
       "{\"kind\":\"indexOnly\",\"side\":\"right\",\"table\":\"t\",\"index\":\"ri\"}\n"
       "{\"kind\":\"constraintOnly\",\"side\":\"left\",\"table\":\"t\",\"constraint\":\"lc\"}\n"
       "{\"kind\":\"constraintOnly\",\"side\":\"right\",\"table\":\"t\",\"constraint\":\"rc\"}\n"},
      {"the partner is the first of its name",
       {rel("t", {col("a", "int", 1)})},
       {rel("t", {col("a", "text", 1)}), rel("t", {col("a", "int", 1)})},
       "{\"kind\":\"typeDiffers\",\"table\":\"t\",\"column\":\"a\",\"left\":\"int\",\"right\":\"text\"}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(lines(schema_differences({"l", c.left}, {"r", c.right})), c.out) << c.what;
}

TEST(SchemaDifferences, LimitCountsTheWholeList) {
  auto with = [](std::size_t n) {
    SchemaSnapshot left{"l", {}};
    for (std::size_t i = 0; i < n; ++i) left.tables.push_back(rel("t" + std::to_string(i)));
    return within_difference_limit(schema_differences(left, {"r", {}}));
  };
  auto at = with(5000);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->size(), 5000u);
  auto over = with(5001);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), AppError::internal("these two schemas differ in 5001 places and a comparison carries 5000"));
}

TEST(SchemaChanges, WorkedCases) {
  struct Case {
    const char* what;
    std::vector<SnapshotTable> source, target;
    const char* changes;
    const char* unwritable;
  } cases[] = {
      {"identical schemas",
       {rel("t", {col("a", "int", 1)}, {{"i", {"a"}, false}}, {{"c", "check", {}}})},
       {rel("t", {col("a", "int", 1)}, {{"i", {"a"}, false}}, {{"c", "check", {}}})},
       "",
       ""},
      {"a table only the source holds is created with its key, then its own indexes; its other constraints are "
       "named as unwritable and the indexes behind constraints are not made",
       {rel("t", {col("id", "int4", 1, false, "nextval('s')"), col("n", "text", 2)},
            {{"t_pkey", {"id"}, true}, {"t_i", {"n"}, false}, {"t_n_key", {"n"}, true}},
            {{"t_pkey", "primaryKey", {"id"}}, {"t_n_key", "unique", {"n"}}, {"t_n_check", "check", {"n"}}})},
       {},
       "{\"change\":\"createTable\",\"schema\":\"dst\",\"table\":\"t\",\"columns\":["
       "{\"column\":\"id\",\"kind\":\"int4\",\"nullable\":false,\"default\":\"nextval('s')\",\"primaryKey\":true},"
       "{\"column\":\"n\",\"kind\":\"text\",\"nullable\":true,\"default\":null,\"primaryKey\":false}]}\n"
       "{\"change\":\"createIndex\",\"schema\":\"dst\",\"table\":\"t\",\"name\":\"t_i\",\"unique\":false,\"method\":"
       "null,"
       "\"columns\":[{\"column\":\"n\",\"descending\":false,\"nullsFirst\":false}],\"include\":[],\"predicate\":null}"
       "\n",
       "{\"kind\":\"constraintOnly\",\"table\":\"t\",\"constraint\":\"t_n_key\"}\n"
       "{\"kind\":\"constraintOnly\",\"table\":\"t\",\"constraint\":\"t_n_check\"}\n"},
      {"a key of two columns marks both",
       {rel("l", {col("a", "int4", 1, false), col("b", "int4", 2, false), col("c", "text", 3)}, {},
            {{"l_pkey", "primaryKey", {"b", "a"}}})},
       {},
       "{\"change\":\"createTable\",\"schema\":\"dst\",\"table\":\"l\",\"columns\":["
       "{\"column\":\"a\",\"kind\":\"int4\",\"nullable\":false,\"default\":null,\"primaryKey\":true},"
       "{\"column\":\"b\",\"kind\":\"int4\",\"nullable\":false,\"default\":null,\"primaryKey\":true},"
       "{\"column\":\"c\",\"kind\":\"text\",\"nullable\":true,\"default\":null,\"primaryKey\":false}]}\n",
       ""},
      {"the index behind a key is the key's: never made or removed alone",
       {rel("t", {col("id", "int", 1)}, {{"t_pk", {"id"}, true}}, {{"t_pk", "primaryKey", {"id"}}})},
       {rel("t", {col("id", "int", 1)}, {{"t_pkey", {"id"}, true}}, {{"t_pkey", "primaryKey", {"id"}}})},
       "",
       "{\"kind\":\"constraintOnly\",\"table\":\"t\",\"constraint\":\"t_pk\"}\n"
       "{\"kind\":\"constraintOnly\",\"table\":\"t\",\"constraint\":\"t_pkey\"}\n"},
      {"a view or materialized view only the source holds gets no statement and is named",
       {view("v", {col("a", "int", 1)}), rel("m", {col("a", "int", 1)}, {}, {}, NodeKind::MaterializedView)},
       {},
       "",
       "{\"kind\":\"notCreated\",\"relation\":\"v\",\"node\":\"view\"}\n"
       "{\"kind\":\"notCreated\",\"relation\":\"m\",\"node\":\"materializedView\"}\n"},
      {"relations only the target holds are never dropped, whatever their kind",
       {},
       {rel("t"), view("v"), rel("m", {}, {}, {}, NodeKind::MaterializedView)},
       "",
       "{\"kind\":\"notDropped\",\"relation\":\"t\"}\n{\"kind\":\"notDropped\",\"relation\":\"v\"}\n"
       "{\"kind\":\"notDropped\",\"relation\":\"m\"}\n"},
      {"a view both hold whose columns differ gets no column statement and is named",
       {view("v", {col("a", "int", 1), col("b", "int", 2)}), view("same", {col("a", "int", 1)})},
       {view("v", {col("a", "text", 1)}), view("same", {col("a", "int", 1)})},
       "",
       "{\"kind\":\"bodyDiffers\",\"relation\":\"v\",\"node\":\"view\"}\n"},
      {"columns on one side",
       {rel("t", {col("a", "int", 1), col("b", "text", 2, false, "'x'")})},
       {rel("t", {col("a", "int", 1), col("c", "int", 2)})},
       "{\"change\":\"addColumn\",\"schema\":\"dst\",\"table\":\"t\",\"column\":\"b\",\"kind\":\"text\",\"nullable\":"
       "false}\n"
       "{\"change\":\"dropColumn\",\"schema\":\"dst\",\"table\":\"t\",\"column\":\"c\"}\n",
       ""},
      {"a paired column at another position",
       {rel("t", {col("a", "int", 1), col("b", "int", 2)})},
       {rel("t", {col("b", "int", 1), col("a", "int", 2)})},
       "",
       "{\"kind\":\"positionDiffers\",\"table\":\"t\",\"column\":\"a\"}\n"
       "{\"kind\":\"positionDiffers\",\"table\":\"t\",\"column\":\"b\"}\n"},
      {"type, nullability and default carry the source's values",
       {rel("t", {col("a", "int4", 1, true)})},
       {rel("t", {col("a", "text", 1, false, "'z'")})},
       "{\"change\":\"changeType\",\"schema\":\"dst\",\"table\":\"t\",\"column\":\"a\",\"kind\":\"int4\"}\n"
       "{\"change\":\"setNullability\",\"schema\":\"dst\",\"table\":\"t\",\"column\":\"a\",\"nullable\":true}\n"
       "{\"change\":\"setDefault\",\"schema\":\"dst\",\"table\":\"t\",\"column\":\"a\",\"expression\":null}\n",
       ""},
      {"a new index comes after every other change, removals included",
       {rel("a", {col("x", "int", 1)}, {{"a_x", {"x"}, true}}), rel("b", {col("y", "int", 1)})},
       {rel("a", {col("x", "int", 1)}, {{"a_old", {"x"}, false}}), rel("b", {col("y", "int", 1), col("z", "int", 2)})},
       "{\"change\":\"removeIndex\",\"schema\":\"dst\",\"index\":\"a_old\",\"dependents\":\"refuse\"}\n"
       "{\"change\":\"dropColumn\",\"schema\":\"dst\",\"table\":\"b\",\"column\":\"z\"}\n"
       "{\"change\":\"createIndex\",\"schema\":\"dst\",\"table\":\"a\",\"name\":\"a_x\",\"unique\":true,\"method\":"
       "null,"
       "\"columns\":[{\"column\":\"x\",\"descending\":false,\"nullsFirst\":false}],\"include\":[],\"predicate\":null}"
       "\n",
       ""},
      {"constraints on either side are never written",
       {rel("t", {}, {}, {{"src_chk", "check", {}}, {"both", "unique", {}}})},
       {rel("t", {}, {}, {{"both", "unique", {}}, {"dst_fk", "foreignKey", {}}})},
       "",
       "{\"kind\":\"constraintOnly\",\"table\":\"t\",\"constraint\":\"src_chk\"}\n"
       "{\"kind\":\"constraintOnly\",\"table\":\"t\",\"constraint\":\"dst_fk\"}\n"},
      {"an index the target alone holds is left alone when a constraint stands behind it or a dropped column "
       "takes it along",
       {rel("t", {col("a", "int", 1)})},
       {rel("t", {col("a", "int", 1), col("gone", "int", 2)},
            {{"t_a_key", {"a"}, true}, {"t_gone", {"a", "gone"}, false}, {"t_a", {"a"}, false}},
            {{"t_a_key", "unique", {"a"}}})},
       "{\"change\":\"dropColumn\",\"schema\":\"dst\",\"table\":\"t\",\"column\":\"gone\"}\n"
       "{\"change\":\"removeIndex\",\"schema\":\"dst\",\"index\":\"t_a\",\"dependents\":\"refuse\"}\n",
       "{\"kind\":\"constraintOnly\",\"table\":\"t\",\"constraint\":\"t_a_key\"}\n"},
      {"one name of two kinds gets its kind and no change in either pass",
       {rel("t", {col("a", "int", 1), col("b", "int", 2)}, {{"t_a", {"a"}, false}}, {{"t_c", "check", {}}})},
       {view("t", {col("a", "text", 2), col("only_view", "int", 1)})},
       "",
       "{\"kind\":\"kindDiffers\",\"table\":\"t\",\"left\":\"table\",\"right\":\"view\"}\n"},
  };
  for (const auto& c : cases) {
    auto got = schema_changes({"src", c.source}, {"dst", c.target});
    EXPECT_EQ(lines(got.changes), c.changes) << c.what;
    EXPECT_EQ(lines(got.unwritable), c.unwritable) << c.what;
  }
}

// A default names the objects of its own schema by the schema's name; the
// target's counterpart is the same name in the target's schema, and a
// sequence the target lacks is made before the statement that draws on it.
TEST(SchemaChanges, DefaultsNameTheTargetsOwnObjects) {
  struct Case {
    const char* what;
    SchemaSnapshot source, target;
    const char* changes;
  } cases[] = {
      {"the same sequence in each schema is no difference",
       {"shop", {rel("t", {col("id", "int4", 1, false, "nextval('shop.t_id_seq'::regclass)")})}, {"t_id_seq"}},
       {"shop2", {rel("t", {col("id", "int4", 1, false, "nextval('shop2.t_id_seq'::regclass)")})}, {"t_id_seq"}},
       ""},
      {"a default set on the target draws on the target's sequence, made first when it lacks one",
       {"shop", {rel("t", {col("id", "int4", 1, false, "nextval('shop.t_id_seq'::regclass)")})}, {"t_id_seq"}},
       {"Shop Two", {rel("t", {col("id", "int4", 1, false)})}, {}},
       "{\"change\":\"createSequence\",\"schema\":\"Shop Two\",\"sequence\":\"t_id_seq\"}\n"
       "{\"change\":\"setDefault\",\"schema\":\"Shop Two\",\"table\":\"t\",\"column\":\"id\",\"expression\":"
       "\"nextval('\\\"Shop Two\\\".t_id_seq'::regclass)\"}\n"},
      {"the schema on the search path names its own unqualified; a call qualified by the schema is the target's",
       {"public",
        {rel("t", {col("id", "int4", 1, false, "nextval('t_id_seq'::regclass)"),
                   col("at", "text", 2, true, "public.stamp(\"Other\".f())")})},
        {"t_id_seq"}},
       {"shop", {}, {"t_id_seq"}},
       "{\"change\":\"createTable\",\"schema\":\"shop\",\"table\":\"t\",\"columns\":["
       "{\"column\":\"id\",\"kind\":\"int4\",\"nullable\":false,\"default\":\"nextval('shop.t_id_seq'::regclass)\","
       "\"primaryKey\":false},{\"column\":\"at\",\"kind\":\"text\",\"nullable\":true,\"default\":"
       "\"shop.stamp(\\\"Other\\\".f())\",\"primaryKey\":false}]}\n"},
      {"a type of the schema's own is the target's own, in every statement that writes a type",
       {"shop",
        {rel("t", {col("m", "shop.mood", 1), col("n", "shop.mood[]", 2), col("o", "myshop.mood", 3)}),
         rel("u", {col("m", "shop.mood", 1)})},
        {}},
       {"dst", {rel("t", {col("m", "dst.mood", 1), col("n", "text", 2)})}, {}},
       "{\"change\":\"addColumn\",\"schema\":\"dst\",\"table\":\"t\",\"column\":\"o\",\"kind\":\"myshop.mood\","
       "\"nullable\":true}\n"
       "{\"change\":\"changeType\",\"schema\":\"dst\",\"table\":\"t\",\"column\":\"n\",\"kind\":\"dst.mood[]\"}\n"
       "{\"change\":\"createTable\",\"schema\":\"dst\",\"table\":\"u\",\"columns\":["
       "{\"column\":\"m\",\"kind\":\"dst.mood\",\"nullable\":true,\"default\":null,\"primaryKey\":false}]}\n"},
      {"a name that only looks like the schema's is left as it is",
       {"shop", {rel("t", {col("a", "text", 1, true, "'shop.x'::text || myshop.f() || shop_x.g()")})}, {}},
       {"dst", {}, {}},
       "{\"change\":\"createTable\",\"schema\":\"dst\",\"table\":\"t\",\"columns\":["
       "{\"column\":\"a\",\"kind\":\"text\",\"nullable\":true,\"default\":\"'shop.x'::text || myshop.f() || "
       "shop_x.g()\",\"primaryKey\":false}]}\n"},
  };
  for (const auto& c : cases) {
    auto got = schema_changes(c.source, c.target);
    EXPECT_EQ(lines(got.changes), c.changes) << c.what;
  }
  // Listed differences compare alike too, in both directions.
  EXPECT_TRUE(schema_differences(cases[0].source, cases[0].target).empty());
  EXPECT_TRUE(same_default_of("nextval('shop.t_id_seq'::regclass)", "shop", "nextval('t_id_seq'::regclass)", "public"));
  EXPECT_FALSE(
      same_default_of("nextval('t_id_seq'::regclass)", "shop", "nextval('shop2.t_id_seq'::regclass)", "shop2"));
}

}  // namespace
