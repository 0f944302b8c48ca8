#include <gtest/gtest.h>

#include <algorithm>

#include "qv/core/ddl.h"

namespace {

using namespace qv;

// The change read from JSON text, written back compactly, or "refused: " and
// the reader's refusal.
std::string read_change(std::string_view text) {
  auto r = from_json_text<DdlChange>(text);
  if (!r) return "refused: " + r.error();
  return to_json_text(*r);
}

TEST(DdlChangeReader, ObjectAndArrayForms) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      // The tag may stand anywhere; unknown members are skipped unread.
      {R"({"schema":"s","index":"i","dependents":"refuse","change":"removeIndex"})",
       R"({"change":"removeIndex","schema":"s","index":"i","dependents":"refuse"})"},
      {R"(["removeIndex","s","i","refuse"])",
       R"({"change":"removeIndex","schema":"s","index":"i","dependents":"refuse"})"},
      {R"({"change":"removeRole","role":"r","comment":{"deep":[1,2]}})", R"({"change":"removeRole","role":"r"})"},
      // A key given twice keeps its last value.
      {R"({"change":"removeRole","role":"a","role":"b"})", R"({"change":"removeRole","role":"b"})"},
      // Enumeration values in their map forms.
      {R"({"change":"removeSchema","schema":"s","dependents":{"remove":{}}})",
       R"({"change":"removeSchema","schema":"s","dependents":"remove"})"},
      {R"({"change":"removeSchema","schema":"s","dependents":{"remove":null}})",
       R"({"change":"removeSchema","schema":"s","dependents":"remove"})"},
      // Optional text: absent and null read alike; the empty text is a text.
      {R"({"change":"setDefault","schema":"s","table":"t","column":"c"})",
       R"({"change":"setDefault","schema":"s","table":"t","column":"c","expression":null})"},
      {R"({"change":"setDefault","schema":"s","table":"t","column":"c","expression":""})",
       R"({"change":"setDefault","schema":"s","table":"t","column":"c","expression":""})"},
      {R"(["setDefault","s","t","c",null])",
       R"({"change":"setDefault","schema":"s","table":"t","column":"c","expression":null})"},
      // Companion records in both forms.
      {R"(["createIndex","s","t",null,false,null,[["a",true,false],{"column":"b","descending":false,"nullsFirst":true}],[],null])",
       R"({"change":"createIndex","schema":"s","table":"t","name":null,"unique":false,"method":null,"columns":[{"column":"a","descending":true,"nullsFirst":false},{"column":"b","descending":false,"nullsFirst":true}],"include":[],"predicate":null})"},
      {R"({"change":"setSequence","schema":"s","sequence":"q","settings":[{"incrementBy":"3"},{"minValue":null},{"kind":"bigInt"}]})",
       R"({"change":"setSequence","schema":"s","sequence":"q","settings":[{"incrementBy":"3"},{"minValue":null},{"kind":"bigInt"}]})"},
      {R"({"change":"addEnumValue","schema":"s","name":"mood","value":"great","beside":{"after":"sad"}})",
       R"({"change":"addEnumValue","schema":"s","name":"mood","value":"great","beside":{"after":"sad"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_change(c.in), c.out) << c.in;
}

TEST(DdlChangeReader, Refusals) {
  struct Case {
    const char* in;
    const char* why;
  } cases[] = {
      {R"({"schema":"s"})", "missing field `change`"},
      {R"([])", "missing field `change`"},
      {R"({"change":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"(null)", "invalid type: null, expected internally tagged enum DdlChange"},
      {R"("removeRole")", "invalid type: string \"removeRole\", expected internally tagged enum DdlChange"},
      {R"(["removeRole"])", "invalid length 0, expected struct variant DdlChange::RemoveRole with 1 element"},
      {R"(["removeRole","r","x"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["removeIndex","s"])", "invalid length 1, expected struct variant DdlChange::RemoveIndex with 3 elements"},
      // Missing fields are named in declared order, whatever came.
      {R"({"change":"addColumn","nullable":true,"column":"c","schema":"s"})", "missing field `table`"},
      // Of two wrong values the one whose key sorts first is named.
      {R"({"change":"createIndex","unique":1,"columns":"a","schema":"s","table":"t","include":[]})",
       "invalid type: string \"a\", expected a sequence"},
      {R"({"change":"removeSchema","schema":"s","dependents":"Refuse"})",
       "unknown variant `Refuse`, expected `refuse` or `remove`"},
      {R"({"change":"removeSchema","schema":"s","dependents":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"change":"removeSchema","schema":"s","dependents":{"remove":1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"change":"removeSchema","schema":"s","dependents":1})", "invalid type: integer `1`, expected string or map"},
      {R"({"change":"addColumn","schema":"s","table":"t","column":"c","kind":"int","nullable":"no"})",
       "invalid type: string \"no\", expected a boolean"},
      {R"({"change":"removeRole","role":null})", "invalid type: null, expected a string"},
      {R"({"change":"createTable","schema":"s","table":"t","columns":[["c","int",true]]})",
       "invalid length 3, expected struct NewColumn with 5 elements"},
      {R"({"change":"createTable","schema":"s","table":"t","columns":[7]})",
       "invalid type: integer `7`, expected struct NewColumn"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_change(c.in), std::string("refused: ") + c.why) << c.in;
}

TEST(DdlChangeReader, UnknownTagListsAllSixtyOneInOrder) {
  auto why = read_change(R"({"change":"RemoveIndex","schema":"s","index":"i","dependents":"refuse"})");
  EXPECT_EQ(why.rfind("refused: unknown variant `RemoveIndex`, expected one of `addColumn`, `renameColumn`, ", 0), 0u)
      << why;
  EXPECT_NE(why.find("`renameSchema`, `createTable`"), std::string::npos) << why;
  EXPECT_EQ(std::count(why.begin(), why.end(), ','), 60 + 1);  // 60 between names, one after the got name
}

}  // namespace
