#include <gtest/gtest.h>

#include <set>

#include "qv/core/describe.h"

namespace qvt {

enum class Shade { Light, DarkBlue };

struct Id {
  std::string value;
};

struct Column {
  std::string type_name;
  bool nullable = false;
};

struct Node {
  std::string name;
  std::vector<Node> children;
};

struct Theme {
  std::string name;
  std::map<std::string, std::string> light;
  std::optional<std::string> file;
  std::optional<Shade> shade;
  std::uint64_t rows = 0;
  std::optional<std::uint64_t> estimate;
  std::vector<Column> columns;
};

struct Mode {
  struct Disable {};
  struct VerifyCa {
    std::string ca_file;
  };
  std::variant<Disable, VerifyCa> value;
};

struct Error {
  struct Connection {
    std::string message;
    bool retriable;
  };
  struct Tunnel {
    std::string value;
  };
  struct Cancelled {};
  std::variant<Connection, Tunnel, Cancelled> value;
};

struct Op {
  struct Equals {
    std::string value;
  };
  struct IsNull {};
  std::variant<Equals, IsNull> value;
};

struct Place {
  struct Before {
    std::string value;
  };
  struct First {};
  std::variant<Before, First> value;
};

struct Machine {
  std::string device_id;
  std::string paired_at;
};

}  // namespace qvt

QV_ENUM(qvt::Shade, "quorvantel_core::test", "A shade.", QV_V(Light, "pale"), QV_V(DarkBlue, ""));
QV_NEWTYPE(qvt::Id, "quorvantel_core::test", "An identifier.");
QV_RECORD(qvt::Column, "quorvantel_core::test", "", QV_F(type_name, ""), QV_F(nullable, ""));
QV_RECORD(qvt::Node, "quorvantel_core::test", "", QV_F(name, ""), QV_F(children, ""));
QV_RECORD(qvt::Theme, "quorvantel_core::test", "A theme.",
          QV_F(name, "what the chooser lists"),
          QV_F(light, "", qv::desc::Default),
          QV_F(file, ""),
          QV_F(shade, ""),
          QV_F(rows, "", qv::desc::AsText),
          QV_F(estimate, "", qv::desc::AsText),
          QV_F(columns, ""));
QV_PAYLOAD(qvt::Mode::VerifyCa, QV_F(ca_file, "", qv::desc::wire("caFile")));
QV_TAGGED(qvt::Mode, "quorvantel_core::test", "", qv::desc::opts().tag("mode").content("data"),
          QV_ALT(Disable, ""), QV_ALT(VerifyCa, ""));
QV_PAYLOAD_NEWTYPE(qvt::Error::Tunnel);
QV_PAYLOAD(qvt::Error::Connection, QV_F(message, ""), QV_F(retriable, ""));
QV_TAGGED(qvt::Error, "quorvantel_core::test", "",
          qv::desc::opts().no_rename().tag("kind").content("data"),
          QV_ALT(Connection, ""), QV_ALT(Tunnel, ""), QV_ALT(Cancelled, ""));
QV_PAYLOAD(qvt::Op::Equals, QV_F(value, ""));
QV_TAGGED(qvt::Op, "quorvantel_core::test", "", qv::desc::opts().tag("op"),
          QV_ALT(Equals, ""), QV_ALT(IsNull, ""));
QV_PAYLOAD_NEWTYPE(qvt::Place::Before);
QV_TAGGED(qvt::Place, "quorvantel_core::test", "", qv::desc::opts(), QV_ALT(Before, ""),
          QV_ALT(First, ""));
QV_RECORD_OPTS(qvt::Machine, "quorvantel_core::test", "", qv::desc::opts().no_rename(),
               QV_F(device_id, ""), QV_F(paired_at, ""));
QV_CODEC(qvt::Column);
QV_CODEC(qvt::Node);
QV_CODEC(qvt::Theme);
QV_CODEC(qvt::Mode);
QV_CODEC(qvt::Error);
QV_CODEC(qvt::Op);
QV_CODEC(qvt::Place);
QV_CODEC(qvt::Machine);

namespace {

using qv::Json;

template <class T>
std::string rt(const char* text) {
  auto v = qv::from_json_text<T>(text);
  if (!v) return "refused: " + v.error();
  return qv::to_json_text(*v);
}

TEST(Describe, WritesEveryFieldInDeclarationOrder) {
  qvt::Theme t;
  t.name = "Dusk";
  t.light = {{"b", "#000"}, {"a", "#fff"}};
  t.rows = 9007199254740993ull;
  t.columns.push_back({"int4", true});
  EXPECT_EQ(qv::to_json_text(t),
            R"({"name":"Dusk","light":{"a":"#fff","b":"#000"},"file":null,"shade":null,)"
            R"("rows":"9007199254740993","estimate":null,"columns":[{"typeName":"int4","nullable":true}]})");
}

TEST(Describe, ReadingRules) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      // unknown keys are skipped; missing nullable and default fields fill in
      {R"({"name":"a","rows":"1","columns":[],"extra":{"x":1}})",
       R"({"name":"a","light":{},"file":null,"shade":null,"rows":"1","estimate":null,"columns":[]})"},
      {R"({"name":"a","name":"b","rows":"1","columns":[]})", "refused: duplicate field `name`"},
      {R"({"rows":"1","columns":[]})", "refused: missing field `name`"},
      {R"({"name":"a","columns":[]})", "refused: missing field `rows`"},
      {R"({"name":5})", "refused: invalid type: integer `5`, expected a string"},
      {R"({"name":"a","rows":1,"columns":[]})", "refused: invalid type: integer `1`, expected a string"},
      {R"({"name":"a","rows":"x","columns":[]})", "refused: invalid value: string \"x\", expected a decimal u64"},
      {R"({"name":"a","rows":"1","columns":[],"shade":"darkBlue"})",
       R"({"name":"a","light":{},"file":null,"shade":"darkBlue","rows":"1","estimate":null,"columns":[]})"},
      {R"({"name":"a","rows":"1","columns":[],"shade":"DarkBlue"})",
       "refused: unknown variant `DarkBlue`, expected `light` or `darkBlue`"},
      {R"({"name":"a","rows":"1","columns":[],"shade":3})",
       "refused: invalid type: integer `3`, expected string or map"},
      {R"({"name":"a","rows":"1","columns":{}})", "refused: invalid type: map, expected a sequence"},
      {R"({"name":"a","rows":"1","columns":[{"typeName":"x","nullable":null}]})",
       "refused: invalid type: null, expected a boolean"},
      {R"([1])", "refused: invalid type: sequence, expected struct Theme"},
  };
  for (const auto& c : cases) EXPECT_EQ(rt<qvt::Theme>(c.in), c.out) << c.in;
}

TEST(Describe, TaggedForms) {
  struct Case {
    std::string (*f)(const char*);
    const char* in;
    const char* out;
  } cases[] = {
      // adjacent tag and content, a field with its own wire name
      {rt<qvt::Mode>, R"({"mode":"verifyCa","data":{"caFile":"/x"}})", R"({"mode":"verifyCa","data":{"caFile":"/x"}})"},
      {rt<qvt::Mode>, R"({"mode":"disable"})", R"({"mode":"disable"})"},
      {rt<qvt::Mode>, R"({"mode":"verifyCa"})", "refused: missing field `data`"},
      {rt<qvt::Mode>, R"({"data":{}})", "refused: missing field `mode`"},
      {rt<qvt::Mode>, R"("disable")",
       "refused: invalid type: string \"disable\", expected adjacently tagged enum Mode"},
      {rt<qvt::Mode>, R"({"mode":"verifyCa","data":{"ca_file":"/x"}})", "refused: missing field `caFile`"},
      // variant names as declared, unnamed payloads
      {rt<qvt::Error>, R"({"kind":"Tunnel","data":"no route"})", R"({"kind":"Tunnel","data":"no route"})"},
      {rt<qvt::Error>, R"({"kind":"Cancelled"})", R"({"kind":"Cancelled"})"},
      {rt<qvt::Error>, R"({"kind":"Connection","data":{"message":"m","retriable":true}})",
       R"({"kind":"Connection","data":{"message":"m","retriable":true}})"},
      {rt<qvt::Error>, R"({"kind":"connection"})",
       "refused: unknown variant `connection`, expected one of `Connection`, `Tunnel`, `Cancelled`"},
      // internal tag: fields beside the tag
      {rt<qvt::Op>, R"({"op":"equals","value":"1","x":2})", R"({"op":"equals","value":"1"})"},
      {rt<qvt::Op>, R"({"op":"isNull","value":"1"})", R"({"op":"isNull"})"},
      {rt<qvt::Op>, R"({"op":"equals"})", "refused: missing field `value`"},
      {rt<qvt::Op>, R"({"value":"1"})", "refused: missing field `op`"},
      {rt<qvt::Op>, R"({"op":"equals","value":5})", "refused: invalid type: integer `5`, expected a string"},
      {rt<qvt::Op>, R"({"op":1})", "refused: invalid type: integer `1`, expected variant identifier"},
      {rt<qvt::Op>, R"({"op":"equals","op":"isNull"})", "refused: duplicate field `op`"},
      {rt<qvt::Op>, R"(5)", "refused: invalid type: integer `5`, expected internally tagged enum Op"},
      // no tag: a name alone or an object of one member
      {rt<qvt::Place>, R"("first")", R"("first")"},
      {rt<qvt::Place>, R"({"before":"x"})", R"({"before":"x"})"},
      {rt<qvt::Place>, R"({"before":"x","first":null})", "refused: invalid value: map, expected map with a single key"},
      // newtypes and records without renaming
      {rt<qvt::Id>, R"("abc")", R"("abc")"},
      {rt<qvt::Machine>, R"({"device_id":"d","paired_at":"1"})", R"({"device_id":"d","paired_at":"1"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.f(c.in), c.out) << c.in;
}

TEST(Describe, Descriptions) {
  qv::desc::Registry r;
  r.ref<qvt::Theme>();
  r.ref<qvt::Node>();
  r.ref<qvt::Mode>();
  r.ref<qvt::Error>();
  r.ref<qvt::Id>();
  const auto* theme = r.find("quorvantel_core::test::Theme");
  ASSERT_NE(theme, nullptr);
  EXPECT_EQ(theme->doc, "A theme.");
  EXPECT_EQ(theme->rename_ser, "camelCase");
  ASSERT_EQ(theme->fields.size(), 7u);
  EXPECT_FALSE(theme->fields[0].deflt);
  EXPECT_TRUE(theme->fields[1].deflt);
  EXPECT_TRUE(theme->fields[2].nullable);
  EXPECT_EQ(theme->fields[4].type.kind, qv::desc::TypeExpr::Kind::Text);  // a count as text
  EXPECT_EQ(theme->fields[6].type.args.at(0).path, "quorvantel_core::test::Column");
  EXPECT_NE(theme->place.find("libs/core/tests/describe_test.cpp:"), std::string::npos);
  // Registered once, also when referred to from itself.
  std::set<std::string> paths;
  for (const auto& t : r.types()) EXPECT_TRUE(paths.insert(t->full_path()).second) << t->full_path();
  EXPECT_TRUE(r.contains("quorvantel_core::test::Node"));
  EXPECT_TRUE(r.contains("quorvantel_core::test::Shade"));
  const auto* err = r.find("quorvantel_core::test::Error");
  EXPECT_TRUE(err->rename_ser.empty());
  EXPECT_EQ(err->tag, "kind");
  EXPECT_EQ(err->content, "data");
  EXPECT_EQ(err->variants[1].payload, qv::desc::VariantDesc::Payload::Unnamed);
  const auto* mode = r.find("quorvantel_core::test::Mode");
  EXPECT_EQ(mode->variants[1].fields[0].wire_ser, "caFile");
  const auto* id = r.find("quorvantel_core::test::Id");
  EXPECT_EQ(id->body, qv::desc::TypeDesc::Body::Newtype);
  EXPECT_TRUE(id->rename_ser.empty());
}

// Every described type writes exactly the keys its description names, in order.
TEST(Describe, WrittenKeysFollowDescriptions) {
  for (const auto& t : qv::desc::global_registry().types()) {
    if (t->body != qv::desc::TypeDesc::Body::Record) continue;
    for (const Json& sample : t->samples()) {
      ASSERT_TRUE(sample.is_object()) << t->full_path();
      const auto& obj = sample.as_object();
      ASSERT_EQ(obj.size(), t->fields.size()) << t->full_path();
      for (std::size_t i = 0; i < obj.size(); ++i) {
        const auto& f = t->fields[i];
        std::string expected = !f.wire_ser.empty()            ? f.wire_ser
                               : t->rename_ser == "camelCase" ? qv::desc::camel_field(f.name)
                                                              : f.name;
        EXPECT_EQ(obj[i].first, expected) << t->full_path();
      }
    }
  }
}

}  // namespace
