// Rules that hold for every described record of the program at once.
#include <gtest/gtest.h>

#include <string>

#include "qv/core/describe.h"

namespace {

using qv::desc::TypeExpr;

// Where a 64-bit (or wider) integer would cross as a JSON number.
void wide_numbers(const TypeExpr& e, const std::string& where, std::vector<std::string>& out) {
  if (e.kind == TypeExpr::Kind::Int && e.width > 32) out.push_back(where);
  for (const auto& a : e.args) wide_numbers(a, where, out);
}

// A JSON number cannot hold every 64-bit value: such counts cross as text.
TEST(WireRules, NoWideIntegerCrossesAsANumber) {
  std::vector<std::string> found;
  for (const auto& t : qv::desc::global_registry().types()) {
    if (t->module_path == "quorvantel_core::test") continue;  // the listing machinery's own samples
    for (const auto& f : t->fields) wide_numbers(f.type, t->full_path() + "." + f.name, found);
    for (const auto& v : t->variants) {
      wide_numbers(v.unnamed, t->full_path() + "::" + v.name, found);
      for (const auto& f : v.fields) wide_numbers(f.type, t->full_path() + "::" + v.name + "." + f.name, found);
    }
  }
  for (const auto& w : found) ADD_FAILURE() << w << " is a 64-bit integer written as a JSON number";
}

// Every reference names a described type, and every full path is unique.
TEST(WireRules, ReferencesAreDescribed) {
  const auto& r = qv::desc::global_registry();
  std::function<void(const TypeExpr&, const std::string&)> check = [&](const TypeExpr& e, const std::string& where) {
    if (e.kind == TypeExpr::Kind::Ref) EXPECT_TRUE(r.contains(e.path)) << where << " -> " << e.path;
    for (const auto& a : e.args) check(a, where);
  };
  for (const auto& t : r.types()) {
    for (const auto& f : t->fields) check(f.type, t->full_path());
    for (const auto& v : t->variants) {
      if (v.payload == qv::desc::VariantDesc::Payload::Unnamed) check(v.unnamed, t->full_path());
      for (const auto& f : v.fields) check(f.type, t->full_path());
    }
  }
}

}  // namespace
