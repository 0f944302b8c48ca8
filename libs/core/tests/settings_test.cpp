#include <gtest/gtest.h>

#include "qv/core/settings.h"

namespace {

using namespace qv;

SettingsRead read_ok(const std::string& text) {
  auto r = read_settings_json(text);
  EXPECT_TRUE(r) << text;
  return r ? *r : SettingsRead{};
}

TEST(Settings, DefaultsInTableOrder) {
  Json j = settings_to_json(make_default_settings());
  ASSERT_EQ(j.as_object().size(), 42u);
  EXPECT_EQ(j.as_object().front().first, "colorScheme");
  EXPECT_EQ(j.as_object().back().first, "checkUpdates");
  for (const char* k : {"theme", "fontBody", "fontMono", "timeZone", "exportOptions", "crashReports", "usageCounts"})
    EXPECT_TRUE(j.find(k)->is_null()) << k;
  EXPECT_EQ(write_json(*j.find("keymap")), "{}");
  EXPECT_EQ(j.find("gridNullText")->as_string(), "NULL");
  EXPECT_EQ(j.find("logLevel")->as_string(), "info");
  EXPECT_EQ(j.find("fetchByteLimit")->as_uint(), 33554432u);
}

TEST(Settings, LenientReadingClampsAndRefuses) {
  struct Case {
    const char* doc;
    const char* key;
    const char* value;  // the value read back, as JSON
    std::vector<std::string> rejected;
  } cases[] = {
      {R"({"fontScale":500})", "fontScale", "200", {}},
      {R"({"fontScale":10})", "fontScale", "75", {}},
      {R"({"fontScale":-5})", "fontScale", "100", {"fontScale"}},
      {R"({"fontScale":80.5})", "fontScale", "100", {"fontScale"}},
      {R"({"fontScale":"90"})", "fontScale", "100", {"fontScale"}},
      {R"({"fontScale":4294967296})", "fontScale", "100", {"fontScale"}},
      {R"({"treeGroupAt":0})", "treeGroupAt", "0", {}},
      {R"({"treeGroupAt":1})", "treeGroupAt", "2", {}},
      {R"({"treeGroupAt":51})", "treeGroupAt", "50", {}},
      {R"({"editorTabWidth":0})", "editorTabWidth", "1", {}},
      {R"({"editorTabWidth":99})", "editorTabWidth", "16", {}},
      {R"({"gridRowHeight":8})", "gridRowHeight", "16", {}},
      {R"({"gridRowHeight":200})", "gridRowHeight", "48", {}},
      {R"({"secretsRelockMinutes":100000})", "secretsRelockMinutes", "1440", {}},
      {R"({"fetchRowLimit":0})", "fetchRowLimit", "0", {}},
      {R"({"gridNullText":""})", "gridNullText", "\"NULL\"", {"gridNullText"}},
      {R"({"gridNullText":"a\nb"})", "gridNullText", "\"NULL\"", {"gridNullText"}},
      {R"({"gridNullText":"12345678901234567"})", "gridNullText", "\"NULL\"", {"gridNullText"}},
      {R"({"gridNullText":"ничего-ничего-нн"})", "gridNullText", "\"ничего-ничего-нн\"", {}},
      {R"({"fontBody":"Inter Display"})", "fontBody", "\"Inter Display\"", {}},
      {R"({"fontBody":" Inter"})", "fontBody", "null", {"fontBody"}},
      {R"({"fontBody":"a;b"})", "fontBody", "null", {"fontBody"}},
      {R"({"fontMono":"a\\b"})", "fontMono", "null", {"fontMono"}},
      {R"({"fontBody":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})",
       "fontBody",
       "null",
       {"fontBody"}},
      {R"({"language":"de","accent":"red"})", "language", "\"en\"", {"accent", "language"}},
      {R"({"colorScheme":"Dark"})", "colorScheme", "\"system\"", {"colorScheme"}},
      {R"({"crashReports":null})", "crashReports", "null", {}},
      {R"({"crashReports":"yes"})", "crashReports", "null", {"crashReports"}},
      {R"({"crashReports":false})", "crashReports", "false", {}},
      {R"({"keymap":{"a":"Ctrl+K","b":5}})", "keymap", "{}", {"keymap"}},
      {R"({"keymap":{"b":"","a":"Ctrl+K"}})", "keymap", R"({"a":"Ctrl+K","b":""})", {}},
      {R"({"exportOptions":{"format":"csv","delimiter":",","lineEnding":"lf","bom":false,"header":true,"escapeFormulas":true}})",
       "exportOptions",
       "null",
       {"exportOptions"}},
      {R"({"exportOptions":{"format":"csv","delimiter":",","lineEnding":"lf","bom":false,"header":true,"escapeFormulas":true,"batchRows":1000,"x":1}})",
       "exportOptions",
       R"({"format":"csv","delimiter":",","lineEnding":"lf","bom":false,"header":true,"escapeFormulas":true,"batchRows":1000})",
       {}},
      {R"({"theme":5})", "theme", "null", {"theme"}},
      {R"({"gridStripedRows":0})", "gridStripedRows", "true", {"gridStripedRows"}},
  };
  for (const auto& c : cases) {
    auto r = read_ok(c.doc);
    Json j = settings_to_json(r.settings);
    EXPECT_EQ(write_json(*j.find(c.key)), c.value) << c.doc;
    EXPECT_EQ(r.rejected, c.rejected) << c.doc;
    EXPECT_TRUE(r.unknown.empty());
  }
}

TEST(Settings, DocumentLevelOutcomes) {
  auto empty = read_ok("{}");
  EXPECT_EQ(empty.settings, make_default_settings());
  EXPECT_TRUE(empty.rejected.empty());
  auto bom = read_ok("\xEF\xBB\xBF{\"fontScale\":120}");
  EXPECT_EQ(bom.settings.font_scale, 120u);
  auto unknown = read_ok(R"({"newKey":{"x":[1]},"fontScale":90})");
  ASSERT_EQ(unknown.unknown.size(), 1u);
  EXPECT_EQ(unknown.unknown[0].first, "newKey");
  EXPECT_TRUE(unknown.rejected.empty());

  struct Damage {
    const char* text;
    SettingsDamage damage;
  } damaged[] = {
      {"[]", {SettingsFault::NotAnObject, 0, 0}},
      {"4", {SettingsFault::NotAnObject, 0, 0}},
      {"\"hello\"", {SettingsFault::NotAnObject, 0, 0}},
      {"\xEF\xBB\xBF[]", {SettingsFault::NotAnObject, 0, 0}},
      {"{", {SettingsFault::Eof, 1, 1}},
      {"{\"a\" 1}", {SettingsFault::Syntax, 1, 6}},
  };
  for (const auto& d : damaged) {
    auto r = read_settings_json(d.text);
    ASSERT_FALSE(r) << d.text;
    EXPECT_EQ(to_json_text(r.error()), to_json_text(d.damage)) << d.text;
  }
}

TEST(Settings, StrictReading) {
  Json full = settings_to_json(make_default_settings());
  auto ok = read_settings_strict(full);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, make_default_settings());

  Json no_theme = full;
  auto& o = no_theme.as_object();
  o.erase(o.begin() + 3);  // theme: nullable, may be left out
  no_theme.push("somethingNew", 1);
  EXPECT_TRUE(read_settings_strict(no_theme));

  Json taken = full;
  taken.set("fontScale", 500);  // values are taken as sent
  EXPECT_EQ(read_settings_strict(taken)->font_scale, 500u);

  struct Case {
    const char* key;
    Json value;
    const char* refusal;
  } cases[] = {
      {"accent", Json("red"), "unknown variant `red`"},
      {"fontScale", Json("1"), "invalid type"},
      {"fontBody", Json("x}body{color:red"), "invalid value for `fontBody`"},
      {"fontMono", Json("\"Mono\""), "invalid value for `fontMono`"},
      {"gridNullText", Json(""), "invalid value for `gridNullText`"},
  };
  for (const auto& c : cases) {
    Json doc = full;
    doc.set(c.key, c.value);
    auto r = read_settings_strict(doc);
    ASSERT_FALSE(r) << c.key;
    EXPECT_NE(r.error().find(c.refusal), std::string::npos) << r.error();
  }
  Json missing = full;
  missing.as_object().erase(missing.as_object().begin());
  EXPECT_EQ(read_settings_strict(missing).error(), "missing field `colorScheme`");
}

TEST(Settings, ZeroMeansTheDefaultWhereItWouldHang) {
  Settings s;
  s.fetch_row_limit = 0;
  s.connect_timeout_secs = 0;
  EXPECT_EQ(effective_fetch_row_limit(s), 500u);
  EXPECT_EQ(effective_connect_timeout_secs(s), 10u);
  s.fetch_row_limit = 7;
  s.connect_timeout_secs = 3;
  EXPECT_EQ(effective_fetch_row_limit(s), 7u);
  EXPECT_EQ(effective_connect_timeout_secs(s), 3u);
}

TEST(Settings, FileTextSortsKeysAndKeepsUnknownMembers) {
  auto r = read_ok(R"({"zzz":true,"aaa":[1],"fontScale":90})");
  std::string text = settings_file_text(r.settings, r.unknown);
  auto j = parse_json(text);
  ASSERT_TRUE(j);
  const auto& o = j->as_object();
  EXPECT_EQ(o.size(), 44u);
  EXPECT_EQ(o.front().first, "aaa");
  EXPECT_EQ(o.back().first, "zzz");
  for (std::size_t i = 1; i < o.size(); ++i) EXPECT_LT(o[i - 1].first, o[i].first);
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
