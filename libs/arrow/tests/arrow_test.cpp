// The C data reader on hand-built arrays: what it reads, and that every
// malformed array is refused with an error instead of being read.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <limits>

#include "qv/arrow/array.h"
#include "qv/arrow/cells.h"
#include "qv/arrow/display.h"

namespace {

using namespace qv::arrow;

// A schema node that owns its strings and children; released by a counter.
struct SchemaNode {
  std::string format, name;
  std::vector<std::unique_ptr<SchemaNode>> kids;
  std::unique_ptr<SchemaNode> dict;
  std::vector<ArrowSchema*> kid_ptrs;
  std::int64_t flags = ARROW_FLAG_NULLABLE;
  ArrowSchema s{};
  ArrowSchema* build() {
    kid_ptrs.clear();
    for (auto& k : kids) kid_ptrs.push_back(k->build());
    s.format = format.c_str();
    s.name = name.c_str();
    s.metadata = nullptr;
    s.flags = flags;
    s.n_children = static_cast<std::int64_t>(kids.size());
    s.children = kid_ptrs.empty() ? nullptr : kid_ptrs.data();
    s.dictionary = dict ? dict->build() : nullptr;
    s.release = [](ArrowSchema* x) { x->release = nullptr; };
    s.private_data = nullptr;
    return &s;
  }
};
std::unique_ptr<SchemaNode> node(std::string format, std::string name = "c") {
  auto n = std::make_unique<SchemaNode>();
  n->format = std::move(format);
  n->name = std::move(name);
  return n;
}

// An array node whose buffers the test writes; counts its releases.
struct ArrayNode {
  std::int64_t length = 0, null_count = 0, offset = 0;
  std::vector<const void*> buffers;
  std::vector<std::unique_ptr<ArrayNode>> kids;
  std::unique_ptr<ArrayNode> dict;
  std::vector<ArrowArray*> kid_ptrs;
  ArrowArray a{};
  int* releases = nullptr;
  ArrowArray* build() {
    kid_ptrs.clear();
    for (auto& k : kids) kid_ptrs.push_back(k->build());
    a.length = length;
    a.null_count = null_count;
    a.offset = offset;
    a.n_buffers = static_cast<std::int64_t>(buffers.size());
    a.n_children = static_cast<std::int64_t>(kids.size());
    a.buffers = buffers.empty() ? nullptr : buffers.data();
    a.children = kid_ptrs.empty() ? nullptr : kid_ptrs.data();
    a.dictionary = dict ? dict->build() : nullptr;
    a.private_data = releases;
    a.release = [](ArrowArray* x) {
      if (x->private_data) ++*static_cast<int*>(x->private_data);
      x->release = nullptr;
    };
    return &a;
  }
};
std::unique_ptr<ArrayNode> arr(std::int64_t length, std::vector<const void*> buffers) {
  auto n = std::make_unique<ArrayNode>();
  n->length = length;
  n->buffers = std::move(buffers);
  return n;
}

std::shared_ptr<const Field> field_of(SchemaNode& s) {
  auto f = read_schema(*s.build());
  EXPECT_TRUE(f.ok()) << (f.ok() ? "" : f.error());
  return std::make_shared<const Field>(std::move(*f));
}

TEST(ArrowFormat, ParsesTheFormatsItReads) {
  struct Case {
    const char* format;
    TypeId id;
  } cases[] = {{"n", TypeId::Null},
               {"b", TypeId::Boolean},
               {"c", TypeId::Int8},
               {"L", TypeId::UInt64},
               {"g", TypeId::Float64},
               {"u", TypeId::Utf8},
               {"Z", TypeId::LargeBinary},
               {"w:16", TypeId::FixedSizeBinary},
               {"d:38,0", TypeId::Decimal},
               {"tdD", TypeId::Date32},
               {"tts", TypeId::Time32},
               {"ttn", TypeId::Time64},
               {"tsu:UTC", TypeId::Timestamp},
               {"tin", TypeId::IntervalMonthDayNano},
               {"+l", TypeId::List},
               {"+L", TypeId::LargeList},
               {"+w:3", TypeId::FixedSizeList},
               {"+s", TypeId::Struct},
               {"+m", TypeId::Map},
               {"+us:0,1", TypeId::SparseUnion},
               {"+ud:5", TypeId::DenseUnion},
               {"vu", TypeId::Unsupported}};
  for (const auto& c : cases) {
    auto t = parse_format(c.format);
    ASSERT_TRUE(t.ok()) << c.format;
    EXPECT_EQ(t->id, c.id) << c.format;
    EXPECT_EQ(t->format, c.format);
  }
  EXPECT_TRUE(parse_format("d:76,2,256").ok());
  EXPECT_TRUE(parse_format("d:38,38").ok());
  auto d = parse_format("d:18,3,64");
  EXPECT_EQ(d->precision, 18);
  EXPECT_EQ(d->scale, 3);
  EXPECT_EQ(d->bit_width, 64);
  auto ts = parse_format("tsn:Europe/Paris");
  EXPECT_EQ(ts->unit, TimeUnit::Nano);
  EXPECT_EQ(ts->timezone, "Europe/Paris");
  EXPECT_EQ(parse_format("+ud:5")->union_type_ids, std::vector<std::int8_t>{5});
  for (const char* bad :
       {"", "d:", "d:10", "d:10,2,48", "w:0", "w:x", "+w:-1", "ttx", "tsq:", "+us:1,x", "+us:200", "d:5,-1", "d:5,6",
        "d:39,0", "d:10,0,32", "d:19,0,64", "d:77,0,256", "d:1660944387,1660944386"})
    EXPECT_FALSE(parse_format(bad).ok()) << bad;
}

TEST(ArrowSchemaRead, ChecksChildrenAndDictionaries) {
  auto list = node("+l");
  EXPECT_FALSE(read_schema(*list->build()).ok());  // a list needs its item field
  list->kids.push_back(node("i", "item"));
  auto f = read_schema(*list->build());
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->children[0].name, "item");

  auto dict = node("u");
  auto bad_index = node("g");
  bad_index->dict = std::move(dict);
  EXPECT_FALSE(read_schema(*bad_index->build()).ok());

  auto uni = node("+us:0,1");
  uni->kids.push_back(node("i", "a"));
  EXPECT_FALSE(read_schema(*uni->build()).ok());  // two type ids, one child

  ArrowSchema released{};
  released.format = "i";
  released.release = nullptr;
  EXPECT_FALSE(read_schema(released).ok());
}

TEST(ArrowArrayRead, ReadsValuesNullsOffsetsAndNesting) {
  // A list<int32> of three rows [1, NULL], NULL, [3], viewed from offset 1 on: NULL, [3].
  std::int32_t values[] = {1, 0, 3};
  std::uint8_t value_valid = 0b101;
  std::int32_t offsets[] = {0, 2, 2, 3};
  std::uint8_t list_valid = 0b101;
  auto s = node("+l");
  s->kids.push_back(node("i", "item"));
  auto f = field_of(*s);
  int releases = 0;
  auto a = arr(2, {&list_valid, offsets});
  a->offset = 1;
  a->null_count = 1;
  a->releases = &releases;
  auto child = arr(3, {&value_valid, values});
  child->null_count = 1;
  a->kids.push_back(std::move(child));
  ArrowArray* raw = a->build();
  {
    auto imp = import_array(f, raw);
    ASSERT_TRUE(imp.ok()) << imp.error();
    EXPECT_EQ(raw->release, nullptr);  // taken over
    const ArrayView& v = imp->view();
    EXPECT_TRUE(v.is_null(0));
    EXPECT_FALSE(v.is_null(1));
    auto [lo, hi] = v.list_range(1);
    ASSERT_EQ(hi - lo, 1);
    EXPECT_EQ(v.children()[0].value<std::int32_t>(lo), 3);
    auto [lo0, hi0] = v.list_range(0);
    EXPECT_EQ(lo0, hi0);
    EXPECT_TRUE(v.children()[0].is_null(1));
  }
  EXPECT_EQ(releases, 1);

  // Text with 64-bit offsets, and a dictionary of texts.
  std::int64_t big_off[] = {0, 2, 2, 5};
  const char text[] = "hiabc";
  auto ls = node("U");
  auto lf = field_of(*ls);
  auto la = arr(3, {nullptr, big_off, text});
  auto li = import_array(lf, la->build());
  ASSERT_TRUE(li.ok());
  EXPECT_EQ(li->view().bytes(0), "hi");
  EXPECT_EQ(li->view().bytes(1), "");
  EXPECT_EQ(li->view().bytes(2), "abc");

  std::uint8_t keys[] = {1, 0, 1};
  std::int32_t dict_off[] = {0, 1, 3};
  const char dict_text[] = "xyz";
  auto ds = node("C");
  ds->dict = node("u");
  auto df = field_of(*ds);
  auto da = arr(3, {nullptr, keys});
  da->dict = arr(2, {nullptr, dict_off, dict_text});
  auto di = import_array(df, da->build());
  ASSERT_TRUE(di.ok()) << di.error();
  EXPECT_EQ(di->view().dictionary()->bytes(di->view().key(0)), "yz");
  EXPECT_EQ(di->view().dictionary()->bytes(di->view().key(1)), "x");

  // A dense union of an int32 child (type id 5) and a text child (type id 7).
  std::int8_t type_ids[] = {7, 5, 7};
  std::int32_t slots[] = {1, 0, 0};
  std::int32_t ints[] = {42};
  std::int32_t u_off[] = {0, 1, 3};
  const char u_text[] = "pqr";
  auto us = node("+ud:5,7");
  us->kids.push_back(node("i", "n"));
  us->kids.push_back(node("u", "t"));
  auto uf = field_of(*us);
  auto ua = arr(3, {type_ids, slots});
  ua->kids.push_back(arr(1, {nullptr, ints}));
  ua->kids.push_back(arr(2, {nullptr, u_off, u_text}));
  auto ui = import_array(uf, ua->build());
  ASSERT_TRUE(ui.ok()) << ui.error();
  auto [c0, s0] = ui->view().union_slot(0);
  EXPECT_EQ(c0, 1u);
  EXPECT_EQ(ui->view().children()[c0].bytes(s0), "qr");
  auto [c1, s1] = ui->view().union_slot(1);
  EXPECT_EQ(ui->view().children()[c1].value<std::int32_t>(s1), 42);
}

// A struct sliced by its offset reads its children at the same slots, and
// fixed-size binary values keep their width.
TEST(ArrowArrayRead, SlicedStructsAndFixedBinary) {
  std::int32_t ints[] = {10, 20, 30};
  const char bytes[] = "aabbcc";
  auto s = node("+s");
  s->kids.push_back(node("i", "n"));
  s->kids.push_back(node("w:2", "b"));
  auto f = field_of(*s);
  auto a = arr(2, {nullptr});
  a->offset = 1;
  a->kids.push_back(arr(3, {nullptr, ints}));
  a->kids.push_back(arr(3, {nullptr, bytes}));
  auto imp = import_array(f, a->build());
  ASSERT_TRUE(imp.ok()) << imp.error();
  const ArrayView& v = imp->view();
  EXPECT_EQ(v.children()[0].value<std::int32_t>(v.struct_slot(0)), 20);
  EXPECT_EQ(v.children()[1].bytes(v.struct_slot(1)), "cc");
}

// Each malformed array is refused, released once, and never read.
TEST(ArrowArrayRead, RefusesMalformedArrays) {
  std::int32_t ints[] = {1, 2, 3};
  std::int32_t past[] = {0, 2, 9};  // 9 lies past the 3 items of the child
  std::int32_t backwards[] = {0, 2, 1};
  std::uint8_t bad_keys[] = {0, 4};
  std::int32_t dict_off[] = {0, 1};
  const char dict_text[] = "a";
  std::int8_t bad_type[] = {3};
  std::int32_t zero[] = {0};

  struct Case {
    const char* what;
    std::function<std::unique_ptr<SchemaNode>()> schema;
    std::function<std::unique_ptr<ArrayNode>()> array;
  };
  std::vector<Case> cases = {
      {"list offset past its child",
       [] {
         auto s = node("+l");
         s->kids.push_back(node("i"));
         return s;
       },
       [&] {
         auto a = arr(2, {nullptr, past});
         a->kids.push_back(arr(3, {nullptr, ints}));
         return a;
       }},
      {"offsets going backwards", [] { return node("u"); },
       [&] {
         return arr(2, {nullptr, backwards, "abc"});
       }},
      {"dictionary key out of range",
       [] {
         auto s = node("C");
         s->dict = node("u");
         return s;
       },
       [&] {
         auto a = arr(2, {nullptr, bad_keys});
         a->dict = arr(1, {nullptr, dict_off, dict_text});
         return a;
       }},
      {"union type id naming no child",
       [] {
         auto s = node("+us:0");
         s->kids.push_back(node("i"));
         return s;
       },
       [&] {
         auto a = arr(1, {bad_type});
         a->kids.push_back(arr(1, {nullptr, zero}));
         return a;
       }},
      {"struct longer than its child",
       [] {
         auto s = node("+s");
         s->kids.push_back(node("i"));
         return s;
       },
       [&] {
         auto a = arr(4, {nullptr});
         a->kids.push_back(arr(3, {nullptr, ints}));
         return a;
       }},
      {"fixed-size list longer than its child",
       [] {
         auto s = node("+w:2");
         s->kids.push_back(node("i"));
         return s;
       },
       [&] {
         auto a = arr(2, {nullptr});
         a->kids.push_back(arr(3, {nullptr, ints}));
         return a;
       }},
      {"wrong number of buffers", [] { return node("i"); }, [&] { return arr(3, {ints}); }},
      {"no values buffer", [] { return node("i"); },
       [&] {
         return arr(3, {nullptr, nullptr});
       }},
      {"nulls without a bitmap", [] { return node("i"); },
       [&] {
         auto a = arr(3, {nullptr, ints});
         a->null_count = 1;
         return a;
       }},
      {"negative length", [] { return node("i"); },
       [&] {
         return arr(-1, {nullptr, ints});
       }},
      {"child count unlike the schema", [] { return node("i"); },
       [&] {
         auto a = arr(3, {nullptr, ints});
         a->kids.push_back(arr(3, {nullptr, ints}));
         return a;
       }},
  };
  for (auto& c : cases) {
    auto s = c.schema();
    auto f = field_of(*s);
    int releases = 0;
    auto a = c.array();
    a->releases = &releases;
    auto imp = import_array(f, a->build());
    EXPECT_FALSE(imp.ok()) << c.what;
    EXPECT_EQ(releases, 1) << c.what;
  }
}

TEST(ArrowArrayRead, NamesTheFormatOfARefusedArray) {
  std::int32_t ints[] = {1, 2, 3};
  auto s = node("i");
  auto f = field_of(*s);
  auto a = arr(3, {ints});
  auto imp = import_array(f, a->build());
  ASSERT_FALSE(imp.ok());
  EXPECT_NE(imp.error().find("the Arrow array \"c\" (i)"), std::string::npos) << imp.error();
}

TEST(ArrowArrayRead, EverySlotOfANullArrayIsNull) {
  auto s = node("n");
  auto f = field_of(*s);
  auto a = arr(2, {});
  auto imp = import_array(f, a->build());
  ASSERT_TRUE(imp.ok()) << imp.error();
  EXPECT_TRUE(imp->view().is_null(0));
  EXPECT_TRUE(imp->view().is_null(1));
}

// Found by fuzzing: the earliest instants of a timestamp in seconds overflowed
// while their time of day was worked out. Both ends of the range read as dates.
TEST(ArrowDisplay, TimestampsAtBothEndsOfTheRange) {
  std::int64_t values[] = {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), -1};
  auto s = node("tss:");
  auto f = field_of(*s);
  auto a = arr(3, {nullptr, values});
  auto imp = import_array(f, a->build());
  ASSERT_TRUE(imp.ok()) << imp.error();
  EXPECT_EQ(display_text(imp->view(), 0), "-292277022657-01-27 08:29:52");
  EXPECT_EQ(display_text(imp->view(), 1), "292277026596-12-04 15:30:07");
  EXPECT_EQ(display_text(imp->view(), 2), "1969-12-31 23:59:59");
}

// Cell texts at the lowest 64-bit counts: an instant beyond the calendar
// says so in its cell, and one within it keeps its fraction.
TEST(ArrowCells, TheLowestCounts) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string format;
    std::int64_t value;
    std::string text;
  };
  const Case cases[] = {
      {"tss:", kMin, "ERROR: Cast error: Failed to convert -9223372036854775808 to datetime for Timestamp(s)"},
      {"tsm:", kMin, "ERROR: Cast error: Failed to convert -9223372036854775808 to datetime for Timestamp(ms)"},
      {"tsn:+01:00", kMin, "1677-09-21T01:12:43.145224192+01:00"},
      {"tdm", kMin, "ERROR: Cast error: Failed to convert -9223372036854775808 to temporal for Date64"},
      {"ttn", kMin, "ERROR: Cast error: Failed to convert -9223372036854775808 to temporal for Time64(ns)"},
      {"tsn:", -1, "1969-12-31T23:59:59.999999999"},
      {"tdm", -1, "1969-12-31T23:59:59.999"},
      {"tsm:-02:30", 0, "1969-12-31T21:30:00-02:30"},
  };
  for (const auto& c : cases) {
    std::int64_t values[] = {c.value};
    auto s = node(c.format);
    auto f = field_of(*s);
    auto a = arr(1, {nullptr, values});
    auto imp = import_array(f, a->build());
    ASSERT_TRUE(imp.ok()) << c.format << ": " << imp.error();
    auto cells = CellFormatter::make(imp->view());
    ASSERT_TRUE(cells.ok()) << c.format;
    EXPECT_EQ(cells->text(0), c.text) << c.format;
  }
}

// A map's sortedness travels in the schema's flags and shows in its type text.
TEST(ArrowCells, MapKeysSortedFromTheSchemaFlags) {
  for (bool sorted : {true, false}) {
    auto m = node("+m");
    auto entries = node("+s", "entries");
    entries->kids.push_back(node("u", "key"));
    entries->kids.push_back(node("i", "value"));
    m->kids.push_back(std::move(entries));
    if (sorted) m->flags |= ARROW_FLAG_MAP_KEYS_SORTED;
    auto f = field_of(*m);
    EXPECT_EQ(f->type.keys_sorted, sorted);
    EXPECT_EQ(arrow_type_text(*f), std::string("Map(\"entries\": Struct(\"key\": Utf8, \"value\": Int32), ") +
                                       (sorted ? "sorted)" : "unsorted)"));
  }
}

}  // namespace
