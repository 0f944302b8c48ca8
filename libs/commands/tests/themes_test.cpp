// Theme files: the listing, writing a new numbered theme, and the folder in
// the file manager.
#include "qv/commands/themes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <fstream>
#include <iterator>

#include "theme_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::testing;

namespace {

namespace fs = std::filesystem;

std::string slurp_theme_test(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct ThemeFiles : ThemeTest {
  fs::path themes;
  void SetUp() override {
    ThemeTest::SetUp();
    themes = folder / "config" / "themes";
    register_themes(d, {&runtime, themes});
  }
  void put(const std::string& name, const std::string& text) { std::ofstream(themes / name) << text; }
  std::string create(const std::string& theme) { return "{\"theme\":" + theme + "}"; }
};

TEST_F(ThemeFiles, NewThemesTakeTheFirstFreeNumberForFileAndName) {
  EXPECT_EQ(ok("list_themes", "{}"), R"({"themes":[],"skipped":[]})");
  EXPECT_TRUE(fs::is_directory(themes));
  EXPECT_EQ(ok("create_theme", create(R"({"name":" Harbour ","light":{"bg":"#fff"}})")), R"("Harbour")");
  EXPECT_EQ(slurp_theme_test(themes / "theme-1.json"),
            "{\n  \"name\": \"Harbour\",\n  \"light\": {\n    \"bg\": \"#fff\"\n  },\n  \"dark\": {}\n}");
  EXPECT_EQ(ok("create_theme", create(R"({"name":" Harbour ","light":{"bg":"#fff"}})")), R"("Harbour 2")");
  EXPECT_EQ(*parse_json(slurp_theme_test(themes / "theme-2.json"))->find("name"), Json("Harbour 2"));

  put("Dark.JSON", R"({"name":"Upper"})");
  fs::create_directory(themes / "nested.json");
  ASSERT_EQ(::mkfifo((themes / "pipe.json").c_str(), 0600), 0);  // must not hang the listing
  EXPECT_EQ(ok("list_themes", "{}"),
            R"({"themes":[{"name":"Harbour","light":{"bg":"#fff"},"dark":{}},)"
            R"({"name":"Harbour 2","light":{"bg":"#fff"},"dark":{}}],)"
            R"("skipped":[{"file":"nested.json","reason":"unreadable"},{"file":"pipe.json","reason":"unreadable"}]})");
}

// A theme may come as the array of its name, light and dark, the later two
// left off; it is written as the object all the same.
TEST_F(ThemeFiles, AThemeGivenAsAnArrayIsWrittenAsTheObject) {
  EXPECT_EQ(ok("create_theme", create(R"(["Harbour",{"bg":"#fff"}])")), R"("Harbour")");
  EXPECT_EQ(slurp_theme_test(themes / "theme-1.json"),
            "{\n  \"name\": \"Harbour\",\n  \"light\": {\n    \"bg\": \"#fff\"\n  },\n  \"dark\": {}\n}");
  // The second file's number is the name's too.
  EXPECT_EQ(ok("create_theme", create(R"(["Dusk"])")), R"("Dusk 2")");
  EXPECT_EQ(slurp_theme_test(themes / "theme-2.json"),
            "{\n  \"name\": \"Dusk 2\",\n  \"light\": {},\n  \"dark\": {}\n}");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"[]", "invalid length 0, expected struct ThemeDocument with 1 to 3 elements"},
      {R"(["Sea",{},{},{}])", "invalid length 4, expected fewer elements in array"},
      {R"(["Sea",{"bg":5}])", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& [theme, why] : refused) {
    Answer a = call("create_theme", create(theme));
    EXPECT_EQ(a.kind, Answer::Kind::Refusal) << theme;
    EXPECT_EQ(a.refusal, "invalid args `theme` for command `create_theme`: " + why);
  }
  EXPECT_FALSE(fs::exists(themes / "theme-3.json"));
}

TEST_F(ThemeFiles, TakenNamesAndFilesAreSkippedTogether) {
  fs::create_directories(themes);
  put("mine.json", R"({"name":"Harbour"})");
  put("skipped.json", R"({"name":"Dusk","dark":{"bg":"red"}})");
  EXPECT_EQ(ok("create_theme", create(R"({"name":"Harbour"})")), R"("Harbour 2")");
  EXPECT_FALSE(fs::exists(themes / "theme-1.json"));
  // Only a skipped file claims the name: it holds none.
  EXPECT_EQ(ok("create_theme", create(R"({"name":"Dusk"})")), R"("Dusk")");
  EXPECT_TRUE(fs::exists(themes / "theme-1.json"));
  // A link planted at the next name counts as taken and is never written through.
  const fs::path outside = folder / "outside.txt";
  fs::create_symlink(outside, themes / "theme-3.json");
  EXPECT_EQ(ok("create_theme", create(R"({"name":"Sea"})")), R"("Sea 4")");
  EXPECT_FALSE(fs::exists(outside));
}

TEST_F(ThemeFiles, DocumentsThatCannotBeWrittenAreRefusedBeforeAnyFile) {
  const std::string long_name(65, 'x');
  std::string sixty_four_cyrillic;
  for (int i = 0; i < 64; ++i) sixty_four_cyrillic += "\xd0\xb6";
  struct Case {
    std::string theme;
    std::string answer;  // the name written, or the refusal's text
    bool written;
  };
  const std::vector<Case> cases = {
      {R"({"name":")" + long_name + R"(","light":{"bg":"red"}})", "a theme's name may be at most 64 characters", false},
      {R"({"name":"   "})", "that is not a theme this application can write: Unnamed", false},
      {R"({"name":"X","dark":{"bg":"#12345"}})", "that is not a theme this application can write: NotAColour", false},
      {R"({"name":"X","light":{"bg":"#fff;}body{x"}})", "that is not a theme this application can write: NotAColour",
       false},
      {R"({"name":")" + sixty_four_cyrillic + R"("})", sixty_four_cyrillic, true},
  };
  for (const auto& c : cases) {
    Answer a = call("create_theme", create(c.theme));
    if (c.written) EXPECT_EQ(write_json(a.value), write_json(Json(c.answer)));
    else EXPECT_EQ(write_json(a.value), app_error("Internal", c.answer)) << c.theme;
  }
  EXPECT_EQ(call("create_theme", create(R"({"light":{}})")).kind, Answer::Kind::Refusal);
  // Only the one accepted document reached the folder.
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(themes)) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"theme-1.json"});
}

TEST_F(ThemeFiles, AFileWhereTheFolderBelongsIsNamedByKind) {
  fs::create_directories(themes.parent_path());
  std::ofstream(themes) << "x";
  EXPECT_EQ(error("list_themes", "{}"), app_error("Internal", "File exists (os error 17)"));
  EXPECT_EQ(error("create_theme", create(R"({"name":"A"})")),
            app_error("Internal", "the themes folder: AlreadyExists"));
  EXPECT_EQ(error("reveal_themes_folder", "{}"),
            app_error("Internal", "the themes folder could not be opened: AlreadyExists"));
}

TEST_F(ThemeFiles, TheFolderIsMadeAndShown) {
  const char* p = std::getenv("PATH");
  const std::string saved = p ? p : "";
  ::setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(error("reveal_themes_folder", "{}"),
            app_error("Internal", "the themes folder could not be opened: NotFound"));
  EXPECT_TRUE(fs::is_directory(themes));
  fs::create_directories(folder / "bin");
  const fs::path report = folder / "opened";
  // The command watches the opener end, so its file is written when it answers.
  auto opener = [&](int status) {
    std::ofstream(folder / "bin" / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << report.string() << "'\nexit " << status << "\n";
    fs::permissions(folder / "bin" / "xdg-open", fs::perms::owner_all);
  };
  opener(0);
  ::setenv("PATH", ((folder / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  EXPECT_EQ(ok("reveal_themes_folder", "{}"), "null");
  EXPECT_EQ(slurp_theme_test(report), "1\n" + themes.string() + "\n");
  // An opener that finds no way to show a folder (xdg-open's "no method available") ends with 3.
  opener(3);
  EXPECT_EQ(error("reveal_themes_folder", "{}"),
            app_error("Internal",
                      "the themes folder could not be opened: the desktop opener found no program to open "
                      "it with (it ended with status 3)"));
  ::setenv("PATH", saved.c_str(), 1);
}

TEST_F(ThemeFiles, EveryCommandMakesTheFolderPrivateToItsOwner) {
  const char* p = std::getenv("PATH");
  const std::string saved = p ? p : "";
  ::setenv("PATH", "/nonexistent", 1);  // revealing makes the folder, then finds no opener
  const std::vector<std::pair<const char*, std::string>> calls = {
      {"list_themes", "{}"}, {"create_theme", create(R"({"name":"A"})")}, {"reveal_themes_folder", "{}"}};
  for (const auto& [command, args] : calls) {
    fs::remove_all(themes);
    (void)call(command, args);
    EXPECT_EQ(fs::status(themes).permissions(), fs::perms::owner_all) << command;
  }
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace

// The families are the ones Debian's own fc-list names, every name of each font.
TEST_F(ThemeFiles, FontFamiliesAreTheFontConfigurationsOwn) {
  std::set<std::string> listed;
  if (FILE* p = ::popen("fc-list : family 2>/dev/null", "r")) {
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
      std::string all(line);
      while (!all.empty() && (all.back() == '\n' || all.back() == '\r')) all.pop_back();
      for (std::size_t at = 0; at <= all.size();) {
        auto comma = all.find(',', at);
        auto name = all.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!name.empty()) listed.insert(name);
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
    }
    ::pclose(p);
  }
  if (listed.empty()) GTEST_SKIP() << "fc-list names no family on this machine";
  Json want = Json::array();
  for (const auto& n : listed) want.push_back(Json(n));
  EXPECT_EQ(ok("font_families", "{}"), write_json(want));
}
