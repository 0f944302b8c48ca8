#include <gtest/gtest.h>

#include "typescript.h"

namespace tst {

enum class Light { Red, GreenBlue };

struct Tag {
  std::string value;
};

struct Row {
  std::string type_name;
  std::optional<std::string> note;
  std::optional<Light> light;
  std::vector<std::optional<std::string>> cells;
  std::map<std::string, std::string> colours;
  std::uint64_t rows = 0;
  std::optional<std::uint64_t> estimate;
  std::int32_t partition = 0;
  Tag tag;
};

struct Counted {
  std::uint64_t bytes = 0;  // not marked as text: must be refused
};

struct Deep {
  std::vector<std::optional<std::int64_t>> sizes;  // refused as well
};

struct Position {
  struct Partitioned {
    std::int32_t partition;
    std::uint64_t offset;
  };
  struct Unpositioned {};
  std::variant<Partitioned, Unpositioned> value;
};

struct Chunk {
  using Rows = Row;
  struct Ended {};
  std::variant<Rows, Ended> value;
};

struct Mixed {
  using Whole = Row;
  struct Name {
    std::string value;
  };
  struct Nothing {};
  std::variant<Whole, Name, Nothing> value;
};

namespace other {
struct Row {
  bool on = false;
};
}  // namespace other

}  // namespace tst

QV_ENUM(tst::Light, "quorvantel_core::lamp", "A light.", QV_V(Red, "Stop."), QV_V(GreenBlue, ""));
QV_NEWTYPE(tst::Tag, "quorvantel_core::lamp", "");
QV_RECORD(tst::Row, "quorvantel_core::lamp", "One row.\nTwo lines.", QV_F(type_name, "The type */ name."),
          QV_F(note, ""), QV_F(light, ""), QV_F(cells, ""), QV_F(colours, "", qv::desc::Default),
          QV_F(rows, "", qv::desc::AsText), QV_F(estimate, "", qv::desc::AsText), QV_F(partition, ""),
          QV_F(tag, ""));
QV_RECORD(tst::Counted, "quorvantel_core::lamp", "", QV_F(bytes, ""));
QV_RECORD(tst::Deep, "quorvantel_core::lamp", "", QV_F(sizes, ""));
QV_PAYLOAD(tst::Position::Partitioned, QV_F(partition, ""), QV_F(offset, "", qv::desc::AsText));
QV_TAGGED(tst::Position, "quorvantel_core::lamp", "", qv::desc::opts().tag("at"), QV_ALT(Partitioned, ""),
          QV_ALT(Unpositioned, ""));
QV_TAGGED(tst::Chunk, "quorvantel_core::lamp", "", qv::desc::opts().tag("feed").content("data"),
          QV_ALT(Rows, ""), QV_ALT(Ended, ""));
QV_PAYLOAD_NEWTYPE(tst::Mixed::Name);
QV_TAGGED(tst::Mixed, "quorvantel_core::lamp", "", qv::desc::opts(), QV_ALT(Whole, ""), QV_ALT(Name, ""),
          QV_ALT(Nothing, ""));
QV_RECORD(tst::other::Row, "quorvantel_core::other_lamp", "", QV_F(on, ""));
QV_CODEC(tst::Row);
QV_CODEC(tst::Counted);
QV_CODEC(tst::Deep);
QV_CODEC(tst::Position);
QV_CODEC(tst::Chunk);
QV_CODEC(tst::Mixed);
QV_CODEC(tst::other::Row);

namespace {

qv::bindings::Input input(qv::desc::Registry& r) {
  qv::bindings::Input in;
  in.types = &r;
  return in;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Bindings, WritesEachShape) {
  qv::desc::Registry r;
  r.ref<tst::Row>();
  r.ref<tst::Position>();
  r.ref<tst::Chunk>();
  r.ref<tst::Mixed>();
  auto in = input(r);
  in.constants.push_back({"LIMIT", qv::Json(2000)});
  in.constants.push_back({"ADDRESS", qv::Json("a@b")});
  auto ts = qv::bindings::typescript(in);
  ASSERT_TRUE(ts) << ts.error().at(0);
  const std::string& t = *ts;
  const char* parts[] = {
      "export const LIMIT = 2000;\n",
      "export const ADDRESS = \"a@b\";\n",
      // plain enumeration: union of wire strings, with variant docs
      "export type Light =\n  /** Stop. */\n  | \"red\"\n  | \"greenBlue\";\n",
      // identifier: alias of its field
      "export type Tag = string;\n",
      // record: every field, camelCase keys, nullable as T | null, counts as text
      "/**\n * One row.\n * Two lines.\n */\nexport type Row = {\n  /** The type *\\/ name. */\n  typeName: string;\n"
      "  note: string | null;\n  light: Light | null;\n  cells: Array<string | null>;\n"
      "  colours: Record<string, string>;\n  rows: string;\n  estimate: string | null;\n  partition: number;\n"
      "  tag: Tag;\n};\n",
      // internal tag: fields beside the tag
      "export type Position =\n  | {\n      at: \"partitioned\";\n      partition: number;\n      offset: string;\n    "
      "}\n"
      "  | { at: \"unpositioned\" };\n",
      // adjacent tag and content
      "export type Chunk =\n  | { feed: \"rows\"; data: Row }\n  | { feed: \"ended\" };\n",
      // no tag: a name alone or the one-member object
      "export type Mixed =\n  | { whole: Row }\n  | { name: string }\n  | \"nothing\";\n",
  };
  for (const char* p : parts) EXPECT_TRUE(has(t, p)) << p << "\n---\n" << t;
}

TEST(Bindings, RefusesWideIntegersThatCrossAsNumbers) {
  struct Case {
    void (*add)(qv::desc::Registry&);
    const char* problem;
  } cases[] = {
      {[](qv::desc::Registry& r) { r.ref<tst::Counted>(); }, "quorvantel_core::lamp::Counted.bytes: a 64-bit integer"},
      {[](qv::desc::Registry& r) { r.ref<tst::Deep>(); }, "quorvantel_core::lamp::Deep.sizes: a 64-bit integer"},
  };
  for (const auto& c : cases) {
    qv::desc::Registry r;
    c.add(r);
    auto p = qv::bindings::problems(input(r));
    ASSERT_EQ(p.size(), 1u) << c.problem;
    EXPECT_TRUE(has(p[0], c.problem)) << p[0];
  }
  // The same counts marked as text pass.
  qv::desc::Registry ok;
  ok.ref<tst::Row>();
  ok.ref<tst::Position>();
  EXPECT_TRUE(qv::bindings::problems(input(ok)).empty());
}

TEST(Bindings, SameNameInTwoModulesIsQualified) {
  qv::desc::Registry r;
  r.ref<tst::Row>();
  r.ref<tst::other::Row>();
  auto ts = qv::bindings::typescript(input(r));
  ASSERT_TRUE(ts);
  EXPECT_TRUE(has(*ts, "export type LampRow = {"));
  EXPECT_TRUE(has(*ts, "export type OtherLampRow = {"));
  EXPECT_TRUE(has(*ts, "export type LampChunk") == false);
}

TEST(Bindings, CommandsAreTyped) {
  qv::desc::Registry r;
  auto in = input(r);
  qv::bindings::Command c;
  c.name = "list_rows";
  c.args.push_back({"sessionId", r.ref<tst::Tag>()});
  qv::desc::TypeExpr list;
  list.kind = qv::desc::TypeExpr::Kind::List;
  list.args.push_back(r.ref<tst::Row>());
  c.result = list;
  in.commands.push_back(c);
  qv::bindings::Command nothing;
  nothing.name = "forget";
  nothing.nothing = true;
  in.commands.push_back(nothing);
  auto ts = qv::bindings::typescript(in);
  ASSERT_TRUE(ts);
  EXPECT_TRUE(has(*ts, "  list_rows: {\n    args: {\n      sessionId: Tag;\n    };\n    result: Row[];\n  };\n"))
      << *ts;
  EXPECT_TRUE(has(*ts, "  forget: {\n    args: {};\n    result: null;\n  };\n")) << *ts;
}

TEST(Bindings, CommandFunctionsWrapAnswers) {
  qv::desc::Registry r;
  auto in = input(r);
  using qv::bindings::Shape;
  auto type = [](qv::desc::TypeExpr t) {
    Shape s;
    s.kind = Shape::Kind::Type;
    s.type = std::move(t);
    return s;
  };
  auto of = [](Shape::Kind k, std::vector<Shape> items) {
    Shape s;
    s.kind = k;
    s.items = std::move(items);
    return s;
  };
  qv::desc::TypeExpr text;
  text.kind = qv::desc::TypeExpr::Kind::Text;
  qv::bindings::CommandFunction list;
  list.name = "list_rows";
  list.args.push_back({"sessionId", type(r.ref<tst::Tag>())});
  list.args.push_back({"onChunk", of(Shape::Kind::Channel, {type(r.ref<tst::Row>())})});
  list.args.push_back({"page", of(Shape::Kind::Nullable, {type(text)})});
  list.value = of(Shape::Kind::List, {type(r.ref<tst::Row>())});
  in.functions.push_back(list);
  qv::bindings::CommandFunction bare;
  bare.name = "default_rows";
  bare.value = type(r.ref<tst::Row>());
  in.functions.push_back(bare);
  qv::bindings::CommandFunction nothing;
  nothing.name = "forget";
  nothing.args.push_back({"default", type(text)});
  in.functions.push_back(nothing);
  auto ts = qv::bindings::command_functions(in);
  ASSERT_TRUE(ts);
  EXPECT_TRUE(has(*ts, "import type {\n  AppError,\n  Row,\n  Tag,\n} from \"./types\";")) << *ts;
  EXPECT_TRUE(has(*ts,
                  "export function listRows(args: { sessionId: Tag; onChunk: Channel<Row>; page?: string | null }): "
                  "Promise<Answer<Row[]>> {\n  return call<Row[]>(\"list_rows\", args);\n}\n"))
      << *ts;
  // A command without an error case answers through the same caller: the
  // client makes every failure a value alike.
  EXPECT_TRUE(
      has(*ts, "export function defaultRows(): Promise<Answer<Row>> {\n  return call<Row>(\"default_rows\", {});\n}\n"))
      << *ts;
  // A key that is a reserved word stays the key: it is a field, not a parameter.
  EXPECT_TRUE(
      has(*ts,
          "export function forget(args: { default: string }): Promise<Answer<null>> {\n  return call<null>(\"forget\", "
          "args);\n}\n"))
      << *ts;
}

}  // namespace
