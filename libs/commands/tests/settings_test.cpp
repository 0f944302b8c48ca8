// The settings document from a window's side: strict saves, imports, the
// report on the file, the byte copy, the file manager, and the one step that
// writes, hands over, empties the catalogue cache and then announces.
#include "qv/commands/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "qv/catalog/cache.h"
#include "qv/commands/files.h"
#include "qv/store/settings_file.h"
#include "qv/testing/run_on.h"
#include "theme_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::testing;

namespace {

namespace fs = std::filesystem;

std::string slurp_settings_test(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Any level asked for is one table.
struct OneTableSource final : session::StructureReader {
  session::Answer<std::vector<driver::TreeNode>> read_tree_level(std::string, driver::ObjectPath) override {
    driver::TreeNode n;
    n.name = "orders";
    co_return std::vector<driver::TreeNode>{n};
  }
  session::Answer<std::vector<driver::OutlineRelation>> read_outline(std::string, driver::ObjectPath) override {
    co_return std::vector<driver::OutlineRelation>{};
  }
  session::Answer<std::vector<driver::TreeNode>> search_object_names(std::string, std::string, std::uint32_t) override {
    co_return std::vector<driver::TreeNode>{};
  }
};

// Records, with every announcement, the document on disk at that moment.
struct DiskWitnessSink final : shell::EventSink {
  fs::path file;
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> seen;  // payload, file text
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard l(m);
    if (event == "settings-changed") seen.emplace_back(write_json(payload), slurp_settings_test(file));
  }
  void emit_to(std::string_view, std::string_view event, const Json& payload) override { emit(event, payload); }
};

struct SettingsCommands : ThemeTest {
  fs::path config;
  std::shared_ptr<catalog::CatalogCache> cache =
      std::make_shared<catalog::CatalogCache>(std::make_shared<OneTableSource>());
  std::shared_ptr<TelemetryState> telemetry = std::make_shared<TelemetryState>(false, false);
  DiskWitnessSink witness;
  std::string saved_path;

  void SetUp() override {
    ThemeTest::SetUp();
    config = folder / "config";
    fs::create_directories(config);
    witness.file = config / "settings.json";
    SettingsServices sv;
    sv.runtime = &runtime;
    sv.store = store;
    sv.folder = config;
    sv.holders = SettingsHolders{sessions, nullptr, telemetry};
    sv.catalog = cache;
    sv.chosen = &chosen;
    sv.events = &witness;
    register_settings(d, sv);
    const char* p = std::getenv("PATH");
    saved_path = p ? p : "";
  }
  void TearDown() override {
    ::setenv("PATH", saved_path.c_str(), 1);
    ThemeTest::TearDown();
  }

  fs::path file() const { return config / "settings.json"; }
  std::string defaults() const { return write_json(settings_to_json(make_default_settings())); }
  // The defaults with one member replaced by a JSON text, or left out when
  // the text is empty.
  std::string with(const std::string& key, const std::string& value) const {
    Json doc = settings_to_json(make_default_settings());
    JsonObject out;
    for (auto& [k, v] : doc.as_object()) {
      if (k != key) out.emplace_back(k, v);
      else if (!value.empty()) out.emplace_back(k, *parse_json(value));
    }
    return write_json(Json(std::move(out)));
  }
  // The defaults as an array of `n` values, the one at `at` replaced.
  std::string array_of(std::size_t n, int at, const std::string& value) const {
    JsonArray a;
    for (auto& [k, v] : settings_to_json(make_default_settings()).as_object()) a.push_back(v);
    while (a.size() > n) a.pop_back();
    while (a.size() < n) a.push_back(Json(true));
    if (at >= 0) a[static_cast<std::size_t>(at)] = *parse_json(value);
    return write_json(Json(std::move(a)));
  }
  // The arguments of a save that names the members it changed.
  static std::string naming(const std::string& doc, const std::string& fields) {
    return "{\"settings\":" + doc + ",\"fields\":" + fields + "}";
  }
  // What get_settings answers, as the record.
  Settings in_force() {
    auto s = read_settings_strict(*parse_json(ok("get_settings", "{}")));
    EXPECT_TRUE(s);
    return s ? *s : Settings{};
  }
  std::string chose(const fs::path& p) {
    EXPECT_TRUE(chosen.accept(p.string()));
    return p.string();
  }
  std::string path_arg(const std::string& p) { return write_json(Json(JsonObject{{"path", Json(p)}})); }
  void fill_cache() {
    auto r = qvtest::run_on(runtime, cache->cached_children("s1", ObjectPath{}));
    ASSERT_TRUE(r);
    auto entries = cache->collect_cached_entries("s1");
    ASSERT_TRUE(entries && entries->size() == 1u);
  }
  bool cache_is_empty() {
    auto entries = cache->collect_cached_entries("s1");
    return entries && entries->empty();
  }
  // A program named xdg-open first on PATH that writes its arguments, one a
  // line, into a file, then ends with `status`; the commands watch the
  // opener end, so the file is written when they answer.
  fs::path install_fake_opener(int status = 0) {
    fs::create_directories(folder / "bin");
    const fs::path report = folder / "opened";
    const fs::path program = folder / "bin" / "xdg-open";
    std::ofstream(program) << "#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf "
                              "'%s\\n' \"$a\"; done; } > '"
                           << report.string() << "'\nexit " << status << "\n";
    fs::permissions(program, fs::perms::owner_all);
    ::setenv("PATH", ((folder / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    return report;
  }
};

TEST_F(SettingsCommands, ASaveWritesHandsOverEmptiesTheCacheAndThenAnnounces) {
  EXPECT_EQ(ok("get_settings", "{}"), defaults());
  fill_cache();
  std::string doc = with("fetchRowLimit", "777");
  doc = write_json(*parse_json(doc));
  Json edited = *parse_json(doc);
  edited.set("connectTimeoutSecs", Json(301));
  doc = write_json(edited);
  EXPECT_EQ(ok("save_settings", "{\"settings\":" + doc + "}"), "null");

  auto on_disk = read_settings_json(slurp_settings_test(file()));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->settings.fetch_row_limit, 777u);
  EXPECT_EQ(ok("get_settings", "{}"), doc);
  // The registry is bounded to 300 s; the document keeps what was sent.
  EXPECT_EQ(sessions->connect_timeout_secs(), 300u);
  EXPECT_EQ(on_disk->settings.connect_timeout_secs, 301u);
  EXPECT_TRUE(cache_is_empty());
  // One announcement, of the whole document, made when the file already held it.
  ASSERT_EQ(witness.seen.size(), 1u);
  EXPECT_EQ(witness.seen[0].first, doc);
  auto then = read_settings_json(witness.seen[0].second);
  ASSERT_TRUE(then);
  EXPECT_EQ(then->settings.fetch_row_limit, 777u);
}

TEST_F(SettingsCommands, TheStrictReaderTakesWholeDocumentsOnly) {
  struct Case {
    std::string doc;
    bool taken;
    std::string says;  // part of the refusal
  };
  const std::vector<Case> cases = {
      {"{}", false, "colorScheme"},
      {"[]", false, "42"},
      {array_of(42, -1, ""), true, ""},
      {array_of(42, 3, "null"), true, ""},   // theme absent
      {array_of(42, 6, "null"), false, ""},  // fontScale is no optional
      {array_of(41, -1, ""), false, "42"},
      {array_of(43, -1, ""), false, "43"},
      {"null", false, "Settings"},
      {with("colorScheme", ""), false, "colorScheme"},
      {with("gridNullText", "null"), false, ""},
      {with("gridNullText", R"("")"), false, "gridNullText"},  // a NULL that cannot be seen
      {with("gridNullText", R"("a\nb")"), false, "gridNullText"},
      {with("fontBody", R"("Inter;}body{x")"), false, "fontBody"},  // could close a style rule
      {with("fontBody", R"("DejaVu Sans")"), true, ""},
      {with("fontScale", "100.0"), false, ""},
      {with("fontScale", "1e2"), false, ""},
      {with("fontScale", "-1"), false, ""},
      {with("fontScale", "4294967296"), false, ""},
      {with("fontScale", "4294967295"), true, ""},
      {with("gridRowHeight", "0"), true, ""},  // bounded only when read back
      {with("fetchByteLimit", "5000000000"), false, ""},
      {with("colorScheme", R"("Dark")"), false, "light"},
      {with("colorScheme", R"({"dark":null})"), true, ""},
      {with("colorScheme", R"({"dark":1})"), false, ""},
      {with("colorScheme", "{}"), false, ""},
      {with("colorScheme", R"({"dark":null,"light":null})"), false, ""},
      {with("secretStore", R"({"encryptedFile":null})"), true, ""},
      {with("language", R"("de")"), false, "ru"},
      {with("logLevel", R"("verbose")"), true, ""},
      {with("keymap", R"({"run":""})"), true, ""},
      {with("keymap", R"({"run":null})"), false, ""},
      {with("keymap", "null"), false, ""},
      {with("crashReports", R"("yes")"), false, ""},
      {with("theme", R"("")"), true, ""},
      {with("exportOptions",
            R"({"format":"csv","delimiter":",","lineEnding":"lf","bom":false,"header":true,"escapeFormulas":true})"),
       false, "batchRows"},
  };
  int saves = 0;
  for (const auto& c : cases) {
    Answer a = call("save_settings", "{\"settings\":" + c.doc + "}");
    if (c.taken) {
      EXPECT_EQ(a.kind, Answer::Kind::Ok) << c.doc << " " << a.refusal;
      ++saves;
      continue;
    }
    ASSERT_EQ(a.kind, Answer::Kind::Refusal) << c.doc;
    EXPECT_NE(a.refusal.find("save_settings"), std::string::npos) << a.refusal;
    EXPECT_NE(a.refusal.find(c.says), std::string::npos) << c.doc << " -> " << a.refusal;
  }
  // A refused save writes nothing and tells nobody.
  EXPECT_EQ(witness.seen.size(), static_cast<std::size_t>(saves));
}

TEST_F(SettingsCommands, ARefusedFirstSaveLeavesNoFile) {
  EXPECT_EQ(call("save_settings", R"({"settings":{}})").kind, Answer::Kind::Refusal);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(witness.seen.empty());
}

TEST_F(SettingsCommands, ADamagedFileIsReportedKeptAndCopiedButNeverWrittenOver) {
  const std::string damaged = "{\"a\":1}x";
  std::ofstream(file(), std::ios::binary) << damaged;
  EXPECT_EQ(ok("settings_report", "{}"), R"({"damage":{"fault":"syntax","line":1,"column":8},"rejected":[]})");
  EXPECT_EQ(error("save_settings", "{\"settings\":" + defaults() + "}"),
            app_error("Internal", store::settings_unreadable_save_text));
  EXPECT_EQ(slurp_settings_test(file()), damaged);
  EXPECT_TRUE(witness.seen.empty());
  EXPECT_EQ(ok("get_settings", "{}"), defaults());
  const std::string target = chose(folder / "copy.json");
  EXPECT_EQ(ok("export_settings", path_arg(target)), "null");
  EXPECT_EQ(slurp_settings_test(target), damaged);
}

TEST_F(SettingsCommands, TheReportNamesFaultsAndRefusedFields) {
  struct Case {
    std::string bytes;
    std::string report;
  };
  const std::vector<Case> cases = {
      {"[]", R"({"damage":{"fault":"notAnObject","line":0,"column":0},"rejected":[]})"},
      {"", R"({"damage":{"fault":"eof","line":1,"column":1},"rejected":[]})"},
      {"{\n  \"a\": [1,", R"({"damage":{"fault":"eof","line":2,"column":10},"rejected":[]})"},
      {"\xff{}", R"({"damage":{"fault":"io","line":0,"column":0},"rejected":[]})"},
      {"\xEF\xBB\xBF{} \n\t", R"({"damage":null,"rejected":[]})"},
      {R"({"fontScale":"x","editorTabWidth":true,"unknownKey":1})",
       R"({"damage":null,"rejected":["editorTabWidth","fontScale"]})"},
  };
  EXPECT_EQ(ok("settings_report", "{}"), R"({"damage":null,"rejected":[]})");  // no file
  for (const auto& c : cases) {
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_EQ(ok("settings_report", "{}"), c.report) << c.bytes;
  }
}

TEST_F(SettingsCommands, AnImportPutsTheFilesSettingsInForce) {
  // This machine's own unknown member survives; the imported file's does not travel.
  std::ofstream(file()) << R"({"mine":true,"fetchRowLimit":9})";
  const std::string from = chose(folder / "in.json");
  std::ofstream(from) << R"({"gridRowHeight":"x","editorTabWidth":"y","fetchRowLimit":123,"theirs":1})";
  EXPECT_EQ(ok("import_settings", path_arg(from)), R"({"damage":null,"rejected":["editorTabWidth","gridRowHeight"]})");
  Json written = *parse_json(slurp_settings_test(file()));
  EXPECT_NE(written.find("mine"), nullptr);
  EXPECT_EQ(written.find("theirs"), nullptr);
  EXPECT_EQ(written.find("fetchRowLimit")->as_uint(), 123u);
  EXPECT_EQ(written.find("gridRowHeight")->as_uint(), 26u);
  ASSERT_EQ(witness.seen.size(), 1u);
  EXPECT_EQ(witness.seen[0].first, ok("get_settings", "{}"));
}

TEST_F(SettingsCommands, AnImportThatCannotBeUsedChangesNothing) {
  std::ofstream(file()) << R"({"fetchRowLimit":9})";
  const std::string before = slurp_settings_test(file());
  struct Case {
    std::string name;
    std::string bytes;  // empty: a FIFO
    bool is_error;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"array.json", "[]", false, R"({"damage":{"fault":"notAnObject","line":0,"column":0},"rejected":[]})"},
      {"cut.json", "{\"a\":", false, R"({"damage":{"fault":"eof","line":1,"column":5},"rejected":[]})"},
      {"big.json", "{}" + std::string(1048575, ' '), true,
       app_error("Refused", "that file is far larger than a settings file, so it was not read")},
      {"latin.json", "{\"gridNullText\":\"\xe9\"}", true,
       app_error("Internal", "that file could not be read: InvalidData")},
      {"pipe.json", "", true, app_error("Internal", "that file could not be read: InvalidInput")},
      {"gone.json", "-", true, app_error("Internal", "that file could not be read: NotFound")},
  };
  for (const auto& c : cases) {
    const fs::path p = folder / c.name;
    if (c.bytes.empty()) ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    else if (c.bytes != "-") std::ofstream(p, std::ios::binary) << c.bytes;
    chose(p);
    if (c.is_error) EXPECT_EQ(error("import_settings", path_arg(p)), c.answer) << c.name;
    else EXPECT_EQ(ok("import_settings", path_arg(p)), c.answer) << c.name;
  }
  const std::string stranger = (folder / "array.json").string() + "x";
  EXPECT_EQ(error("import_settings", path_arg(stranger)), app_error("Refused", std::string(kNotChosen)));
  EXPECT_EQ(slurp_settings_test(file()), before);
  EXPECT_TRUE(witness.seen.empty());
  // Exactly the limit is read.
  const std::string full = chose(folder / "full.json");
  std::ofstream(full, std::ios::binary) << "{}" + std::string(1048574, ' ');
  EXPECT_EQ(ok("import_settings", path_arg(full)), R"({"damage":null,"rejected":[]})");
}

TEST_F(SettingsCommands, TheFolderAndTheFileOpenInTheFileManager) {
  const fs::path saved = folder / "saved-path";
  ::setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(error("reveal_settings_folder", "{}"),
            app_error("Internal", "the settings folder could not be opened: NotFound"));
  EXPECT_EQ(error("open_settings_file", "{}"), app_error("Internal", "settings.json could not be opened: NotFound"));

  const fs::path report = install_fake_opener();
  EXPECT_EQ(ok("reveal_settings_folder", "{}"), "null");
  EXPECT_EQ(slurp_settings_test(report), "1\n" + config.string() + "\n");
  // The document is written first when there is none, and nobody is told.
  fs::remove(file());
  EXPECT_EQ(ok("open_settings_file", "{}"), "null");
  EXPECT_EQ(slurp_settings_test(report), "1\n" + file().string() + "\n");
  EXPECT_TRUE(fs::is_regular_file(file()));
  EXPECT_TRUE(witness.seen.empty());

  // An opener that finds no program to show them with says so by its status (3).
  install_fake_opener(3);
  const std::string found_none = "the desktop opener found no program to open it with (it ended with status 3)";
  EXPECT_EQ(error("reveal_settings_folder", "{}"),
            app_error("Internal", "the settings folder could not be opened: " + found_none));
  EXPECT_EQ(error("open_settings_file", "{}"),
            app_error("Internal", "settings.json could not be opened: " + found_none));
}

TEST_F(SettingsCommands, AnExportIsAByteCopyToAChosenPathOnly) {
  const std::string target = (folder / "out.json").string();
  EXPECT_EQ(error("export_settings", path_arg(target)), app_error("Refused", std::string(kNotChosen)));
  EXPECT_FALSE(fs::exists(file()));
  chose(target);
  EXPECT_EQ(ok("export_settings", path_arg(target)), "null");
  // With no document, the settings in force were written first and copied.
  EXPECT_EQ(slurp_settings_test(target), slurp_settings_test(file()));
  const std::string hand_made = "\xEF\xBB\xBF{ \"newerKey\" : [1],\n  \"fetchRowLimit\": 5 }\n";
  std::ofstream(file(), std::ios::binary | std::ios::trunc) << hand_made;
  EXPECT_EQ(ok("export_settings", path_arg(target)), "null");
  EXPECT_EQ(slurp_settings_test(target), hand_made);
  const std::string nowhere = chose(folder / "gone" / "out.json");
  EXPECT_EQ(error("export_settings", path_arg(nowhere)),
            app_error("Refused", "the folder of that path does not exist"));
}

TEST_F(SettingsCommands, OverlappingSavesLeaveTheFileEqualToTheLastAnnouncement) {
  const std::string a = with("fetchRowLimit", "111");
  const std::string b = with("fetchRowLimit", "222");
  std::promise<Answer> pa, pb;
  d.call(shell::CallContext{"main", "save_settings"}, *parse_json("{\"settings\":" + a + "}"), {},
         [&](Answer r) { pa.set_value(std::move(r)); });
  d.call(shell::CallContext{"main", "save_settings"}, *parse_json("{\"settings\":" + b + "}"), {},
         [&](Answer r) { pb.set_value(std::move(r)); });
  EXPECT_EQ(pa.get_future().get().kind, Answer::Kind::Ok);
  EXPECT_EQ(pb.get_future().get().kind, Answer::Kind::Ok);
  ASSERT_EQ(witness.seen.size(), 2u);
  for (const auto& [payload, on_disk] : witness.seen)
    EXPECT_EQ(write_json(settings_to_json(read_settings_json(on_disk)->settings)), payload);
  EXPECT_EQ(ok("get_settings", "{}"), witness.seen.back().first);
}

// Two windows opened on the same document, each saving from its own copy:
// a window that has not yet heard of the other's save names the one member
// it changed, and the other's choice stays.
TEST_F(SettingsCommands, ASaveOfNamedMembersKeepsWhatAnotherWindowSavedMeanwhile) {
  std::ofstream(file()) << R"({"mine":true,"theme":"Dusk"})";
  EXPECT_EQ(ok("save_settings", naming(with("fetchRowLimit", "777"), R"(["fetchRowLimit"])")), "null");
  // The stale copy still holds the old page size and the theme.
  Json stale = *parse_json(with("accent", R"("teal")"));
  stale.set("theme", Json("Dusk"));
  EXPECT_EQ(ok("save_settings", naming(write_json(stale), R"(["accent"])")), "null");
  Settings now = in_force();
  EXPECT_EQ(now.fetch_row_limit, 777u);
  EXPECT_EQ(now.accent, Accent::Teal);
  EXPECT_EQ(now.theme, std::optional<std::string>("Dusk"));
  // A named optional member sent as null is cleared, not kept.
  EXPECT_EQ(ok("save_settings", naming(defaults(), R"(["theme","gridNullText"])")), "null");
  now = in_force();
  EXPECT_EQ(now.theme, std::nullopt);
  EXPECT_EQ(now.fetch_row_limit, 777u);
  EXPECT_EQ(now.accent, Accent::Teal);
  // Every announcement carried the document the file held at that moment.
  ASSERT_EQ(witness.seen.size(), 3u);
  for (const auto& [payload, on_disk] : witness.seen)
    EXPECT_EQ(write_json(settings_to_json(read_settings_json(on_disk)->settings)), payload);
  EXPECT_NE(parse_json(slurp_settings_test(file()))->find("mine"), nullptr);
  // Without names the document is written whole, as restoring the defaults does.
  EXPECT_EQ(ok("save_settings", "{\"settings\":" + defaults() + ",\"fields\":null}"), "null");
  EXPECT_EQ(ok("get_settings", "{}"), defaults());
}

TEST_F(SettingsCommands, OverlappingSavesOfNamedMembersKeepBoth) {
  // Both windows saved from the defaults; whichever the program takes
  // first, each one's member survives the other's write.
  std::promise<Answer> pa, pb;
  d.call(shell::CallContext{"main", "save_settings"},
         *parse_json(naming(with("fetchRowLimit", "111"), R"(["fetchRowLimit"])")), {},
         [&](Answer r) { pa.set_value(std::move(r)); });
  d.call(shell::CallContext{"settings", "save_settings"},
         *parse_json(naming(with("gridRowHeight", "40"), R"(["gridRowHeight"])")), {},
         [&](Answer r) { pb.set_value(std::move(r)); });
  EXPECT_EQ(pa.get_future().get().kind, Answer::Kind::Ok);
  EXPECT_EQ(pb.get_future().get().kind, Answer::Kind::Ok);
  Settings now = in_force();
  EXPECT_EQ(now.fetch_row_limit, 111u);
  EXPECT_EQ(now.grid_row_height, 40u);
  ASSERT_EQ(witness.seen.size(), 2u);
  EXPECT_EQ(witness.seen.back().first, ok("get_settings", "{}"));
}

TEST_F(SettingsCommands, NamedMembersAreCheckedBeforeAnythingIsWritten) {
  struct Case {
    std::string args;
    std::string says;  // part of the refusal; empty when the save is taken
  };
  const std::vector<Case> cases = {
      {naming(defaults(), R"(["fetchRowLimit","nope"])"), "nope"},
      {naming(defaults(), R"(["FetchRowLimit"])"), "FetchRowLimit"},
      {naming(defaults(), R"("accent")"), "fields"},
      {naming(defaults(), R"([1])"), "fields"},
      // The document is still read whole, named members or not.
      {naming(with("colorScheme", ""), R"(["accent"])"), "colorScheme"},
      {naming(with("fontScale", "-1"), R"(["accent"])"), "settings"},
  };
  for (const auto& c : cases) {
    Answer a = call("save_settings", c.args);
    ASSERT_EQ(a.kind, Answer::Kind::Refusal) << c.args;
    EXPECT_NE(a.refusal.find("save_settings"), std::string::npos) << a.refusal;
    EXPECT_NE(a.refusal.find(c.says), std::string::npos) << c.args << " -> " << a.refusal;
  }
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(witness.seen.empty());
  // No names at all changes nothing and still writes and announces.
  EXPECT_EQ(ok("save_settings", naming(with("fetchRowLimit", "9"), "[]")), "null");
  EXPECT_EQ(in_force(), make_default_settings());
  EXPECT_EQ(witness.seen.size(), 1u);
  // A document on disk that cannot be read is not written over by a merge either.
  const std::string damaged = "{\"a\":1}x";
  std::ofstream(file(), std::ios::binary | std::ios::trunc) << damaged;
  EXPECT_EQ(error("save_settings", naming(with("fetchRowLimit", "9"), R"(["fetchRowLimit"])")),
            app_error("Internal", store::settings_unreadable_save_text));
  EXPECT_EQ(slurp_settings_test(file()), damaged);
  EXPECT_EQ(witness.seen.size(), 1u);
}

TEST_F(SettingsCommands, APoisonedCacheStopsTheAnnouncementAfterTheWrite) {
  try {
    cache->run_locked_for_test([] { throw std::runtime_error("boom"); });
  } catch (...) {
  }
  EXPECT_EQ(error("save_settings", "{\"settings\":" + with("fetchRowLimit", "42") + "}"),
            app_error("Internal", "catalog cache poisoned"));
  EXPECT_EQ(read_settings_json(slurp_settings_test(file()))->settings.fetch_row_limit, 42u);
  EXPECT_TRUE(witness.seen.empty());
}

}  // namespace
