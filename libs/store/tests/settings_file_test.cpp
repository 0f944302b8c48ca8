// The settings file: its written form, unknown members kept, damaged files
// never written over, and the move out of the legacy row.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>

#include "helpers.h"
#include "qv/store/folders.h"
#include "qv/store/recovery.h"
#include "qv/store/settings_file.h"

namespace qv::store {
namespace {

using namespace test;

class SettingsFile : public ::testing::Test {
 protected:
  TempFolder tmp;
  LogRecorder log;
  StoreHandle store = open_store(data_folder());
  fs::path folder = config_folder();
  fs::path file = folder / "settings.json";
};

TEST_F(SettingsFile, NoFileNoRowGivesDefaultsAndNoFileThenASaveCreatesIt) {
  auto s = load_settings(*store, folder);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, make_default_settings());
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(write_settings_file(folder, *s).ok());
  std::string text = read_file(file);
  EXPECT_EQ(text, settings_file_text(make_default_settings(), {}));
  EXPECT_EQ(text.rfind("{\n  \"accent\": \"violet\",\n  \"checkUpdates\": true,\n  \"colorScheme\": \"system\",", 0),
            0u)
      << text;
  EXPECT_NE(text.find("\n  \"crashReports\": null,\n"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_FALSE(fs::exists(folder / "settings.json.new"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A save that fails part-way (here no byte may be written: a full disk to
// this process) leaves no settings.json.new behind, and the settings file as
// it was.
TEST_F(SettingsFile, AFailedSaveLeavesNoPartialFile) {
  ASSERT_TRUE(write_settings_file(folder, make_default_settings()).ok());
  const std::string before = read_file(file);
  Settings changed = make_default_settings();
  changed.accent = Accent::Teal;
  struct rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit none = was;
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  auto saved = write_settings_file(folder, changed);
  ::setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(saved.ok());
  EXPECT_FALSE(fs::exists(folder / "settings.json.new"));
  EXPECT_EQ(read_file(file), before);
}

// A symbolic link found at the temporary name (the settings' and a recovery
// copy's) is not written through: the file it points at keeps its bytes and
// its mode, and the target becomes the program's own file, not the link.
TEST_F(SettingsFile, ALinkAtTheTemporaryNameIsReplacedNotFollowed) {
  const fs::path recovery = data_folder() / "recovery";
  fs::create_directories(folder);
  fs::create_directories(recovery);
  struct Case {
    std::function<bool()> write;
    fs::path target;
  };
  const std::vector<Case> cases{
      {[&] { return write_settings_file(folder, make_default_settings()).ok(); }, file},
      {[&] {
         return bool(write_console_copy(recovery, ConsoleCopy{"pg1", ProjectId{"default"}, std::nullopt, "t"}));
       },
       recovery / "pg1.json"},
  };
  for (const auto& c : cases) {
    const fs::path outside = tmp / ("outside-" + c.target.filename().string());
    write_file(outside, "somebody's file");
    ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
    fs::path temp = c.target;
    temp += ".new";
    fs::create_symlink(outside, temp);
    ASSERT_TRUE(c.write()) << c.target;
    EXPECT_EQ(read_file(outside), "somebody's file") << c.target;
    struct stat st {};
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << c.target;
    ASSERT_EQ(::lstat(c.target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.target;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.target;
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp))) << c.target;
  }
}

TEST_F(SettingsFile, UnknownMembersRoundTripAndRefusedOnesAreReplaced) {
  write_file(file, "{\"accent\": \"orange\", \"zzz\": 1, \"aaa\": [1, {\"b\": 2, \"a\": 1}], \"FontScale\": 3}");
  auto s = load_settings(*store, folder);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, make_default_settings());
  auto events = log.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message,
            "the settings file names values this build cannot use, and those fields are at their defaults");
  EXPECT_EQ(events[0].target, "quorvantel_store::settings");
  EXPECT_EQ(events[0].fields, (std::vector<std::pair<std::string, std::string>>{{"fields", "[accent]"}}));

  Settings changed = *s;
  changed.accent = Accent::Teal;
  ASSERT_TRUE(write_settings_file(folder, changed).ok());
  std::string text = read_file(file);
  EXPECT_NE(text.find("\"accent\": \"teal\""), std::string::npos);
  EXPECT_NE(text.find("\n  \"zzz\": 1\n}\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"FontScale\": 3,"), std::string::npos);
  EXPECT_EQ(text.find("\"FontScale\""), text.find('"', 1)) << "FontScale sorts first in byte order";
  EXPECT_NE(text.find("  \"aaa\": [\n    1,\n    {\n      \"a\": 1,\n      \"b\": 2\n    }\n  ],"), std::string::npos)
      << text;
  // The same file loads back to what was saved.
  auto again = load_settings(*store, folder);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, changed);
}

TEST_F(SettingsFile, ADamagedFileRefusesTheSaveAndKeepsItsBytes) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty", "", "the settings file is unreadable, the defaults are in force and nothing will be written over it"},
      {"array", "[1, 2]",
       "the settings file is unreadable, the defaults are in force and nothing will be written over it"},
      {"cut short", "{\"accent\": \"te",
       "the settings file is unreadable, the defaults are in force and nothing will be written over it"},
      {"not utf-8", "{\"theme\": \"\xff\"}", "the settings file cannot be opened, falling back to defaults"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file, c.bytes);
    log.clear();
    auto s = load_settings(*store, folder);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, make_default_settings());
    ASSERT_EQ(log.messages(), std::vector<std::string>{c.message});
    auto w = write_settings_file(folder, make_default_settings());
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error(), AppError::internal(settings_unreadable_save_text));
    EXPECT_EQ(read_file(file), c.bytes);
  }
  write_file(file, "[1]");
  log.clear();
  (void)load_settings(*store, folder);
  EXPECT_EQ(log.events()[0].fields, (std::vector<std::pair<std::string, std::string>>{
                                        {"fault", "notAnObject"}, {"line", "0"}, {"column", "0"}}));
}

// A person may give exportOptions as the array of its seven values in the
// order of its members, and an enumeration as the object of its spelling
// alone, with null. Either loads as the value it stands for and is written
// back in the document's one form.
TEST_F(SettingsFile, ArrayOptionsAndEnumerationObjectsLoadAndAreWrittenInTheOneForm) {
  const std::string options =
      R"({"format":"json","delimiter":";","lineEnding":"crlf","bom":false,"header":true,"escapeFormulas":false,)"
      R"("batchRows":250})";
  const std::string written_options = "\"exportOptions\": {\n    \"batchRows\": 250,\n    \"bom\": false,";
  struct Case {
    const char* what;
    std::string member;  // the document's one member
    const char* key;     // what it loads as, compact
    std::string loaded;
    std::string refused;  // the fields the log names; empty when none is refused
    std::string written;  // a piece of the file written after loading it
  } cases[] = {
      {"options as an object", "\"exportOptions\": " + options, "exportOptions", options, "", written_options},
      {"options as an array", R"("exportOptions": ["json", ";", "crlf", false, true, false, 250])", "exportOptions",
       options, "", written_options},
      {"options' enumerations as objects",
       R"("exportOptions": [{"json": null}, ";", {"crlf": null}, false, true, false, 250])", "exportOptions", options,
       "", written_options},
      {"options array of six", R"("exportOptions": ["json", ";", "crlf", false, true, false])", "exportOptions", "null",
       "[exportOptions]", ""},
      {"options array of eight", R"("exportOptions": ["json", ";", "crlf", false, true, false, 250, 1])",
       "exportOptions", "null", "[exportOptions]", ""},
      {"options array holding a null", R"("exportOptions": ["json", ";", null, false, true, false, 250])",
       "exportOptions", "null", "[exportOptions]", ""},
      {"options array spelling in capitals", R"("exportOptions": ["JSON", ";", "crlf", false, true, false, 250])",
       "exportOptions", "null", "[exportOptions]", ""},
      {"scheme as its object", R"("colorScheme": {"dark": null})", "colorScheme", "\"dark\"", "",
       "\"colorScheme\": \"dark\","},
      {"secret store as its object", R"("secretStore": {"encryptedFile": null})", "secretStore", "\"encryptedFile\"",
       "", "\"secretStore\": \"encryptedFile\","},
      {"scheme object holding an object", R"("colorScheme": {"dark": {}})", "colorScheme", "\"system\"",
       "[colorScheme]", ""},
      {"scheme object holding a text", R"("colorScheme": {"dark": "dark"})", "colorScheme", "\"system\"",
       "[colorScheme]", ""},
      {"scheme object of two spellings", R"("colorScheme": {"dark": null, "light": null})", "colorScheme", "\"system\"",
       "[colorScheme]", ""},
      {"scheme object of a spelling in capitals", R"("colorScheme": {"Dark": null})", "colorScheme", "\"system\"",
       "[colorScheme]", ""},
      {"empty scheme object", R"("colorScheme": {})", "colorScheme", "\"system\"", "[colorScheme]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file, "{" + c.member + "}");
    log.clear();
    auto s = load_settings(*store, folder);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(write_json(*to_json(*s).find(c.key)), c.loaded);
    if (c.refused.empty()) {
      EXPECT_TRUE(log.events().empty());
    } else {
      ASSERT_EQ(log.events().size(), 1u);
      EXPECT_EQ(log.events()[0].fields, (std::vector<std::pair<std::string, std::string>>{{"fields", c.refused}}));
    }
    if (c.written.empty()) continue;
    ASSERT_TRUE(write_settings_file(folder, *s).ok());
    const std::string text = read_file(file);
    EXPECT_EQ(text, settings_file_text(*s, {}));
    EXPECT_NE(text.find("\n  " + c.written + "\n"), std::string::npos) << text;
  }
}

TEST_F(SettingsFile, TheLegacyRowMovesOnceIntoTheFile) {
  exec(*store, "INSERT INTO settings VALUES ('settings', '{\"accent\": \"plum\", \"kept\": true}')");
  auto s = load_settings(*store, folder);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->accent, Accent::Plum);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(scalar(*store, "SELECT count(*) FROM settings"), "0");
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"the settings have moved out of the database and into a file of their own"});
  log.clear();
  auto again = load_settings(*store, folder);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->accent, Accent::Plum);
  EXPECT_TRUE(log.events().empty());
  EXPECT_FALSE(fs::exists(folder / "settings.legacy.json"));

  // A file present and a row still there: the row goes unread.
  exec(*store, "INSERT INTO settings VALUES ('settings', '{\"accent\": \"cyan\"}')");
  EXPECT_EQ(load_settings(*store, folder)->accent, Accent::Plum);
  EXPECT_EQ(scalar(*store, "SELECT count(*) FROM settings"), "0");
}

TEST_F(SettingsFile, ALegacyRowThatIsNoDocumentIsKeptAsideNeverOverwritten) {
  write_file(folder / "settings.legacy.json", "earlier");
  exec(*store, "INSERT INTO settings VALUES ('settings', 'not json at all')");
  auto s = load_settings(*store, folder);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, make_default_settings());
  EXPECT_EQ(read_file(folder / "settings.legacy.json"), "earlier");
  EXPECT_EQ(read_file(folder / "settings.legacy-2.json"), "not json at all");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(scalar(*store, "SELECT count(*) FROM settings"), "0");
}

TEST_F(SettingsFile, ConcurrentSavesLeaveOneWholeDocument) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      Settings s = make_default_settings();
      s.font_scale = 100 + t;
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(write_settings_file(folder, s).ok());
    });
  for (auto& th : threads) th.join();
  auto s = load_settings(*store, folder);
  ASSERT_TRUE(s.ok());
  EXPECT_GE(s->font_scale, 100u);
  EXPECT_TRUE(log.events().empty());
}

// ---- folders ----

TEST(Folders, XdgVariablesChooseTheFolders) {
  TempFolder tmp;
  EXPECT_EQ(data_folder(), tmp / "data/quorvantel");
  EXPECT_EQ(config_folder(), tmp / "config/quorvantel");
  EXPECT_EQ(state_folder(), tmp / "state/quorvantel");
}

TEST(Folders, AnOwnFolderFoundOpenToOthersIsClosedAgain) {
  TempFolder tmp;
  fs::path parent = tmp / "share", own = parent / "quorvantel";
  fs::create_directories(own);
  fs::permissions(parent, fs::perms::all);
  fs::permissions(own, fs::perms::all);
  ASSERT_TRUE(make_private_dirs(own));
  EXPECT_EQ(fs::status(own).permissions() & fs::perms::mask, fs::perms::owner_all);
  // The folders above are not the program's: left as they are.
  EXPECT_EQ(fs::status(parent).permissions() & fs::perms::mask, fs::perms::all);
  // A folder its owner closed even to themselves is not opened up.
  fs::permissions(own, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read);
  ASSERT_TRUE(make_private_dirs(own));
  EXPECT_EQ(fs::status(own).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_exec);
}

TEST(Folders, TheFormerDataFolderMovesOrIsUsedWhereItLies) {
  TempFolder tmp;
  fs::path parent = tmp / "share";
  fs::path current = parent / "quorvantel", former = parent / "quorvantel-client";

  // Nothing anywhere: the current folder, nothing made.
  EXPECT_EQ(move_data_folder(current), current);
  EXPECT_FALSE(fs::exists(current));

  // Only the former holds a store: one rename.
  write_file(former / "quorvantel.db", "db");
  write_file(former / "themes/a.json", "a");
  EXPECT_EQ(move_data_folder(current), current);
  EXPECT_FALSE(fs::exists(former));
  EXPECT_EQ(read_file(current / "themes/a.json"), "a");

  // Both hold a store: nothing moves.
  write_file(former / "quorvantel.db", "old");
  EXPECT_EQ(move_data_folder(current), current);
  EXPECT_EQ(read_file(current / "quorvantel.db"), "db");
  EXPECT_EQ(read_file(former / "quorvantel.db"), "old");

  // The current folder has other files: copied and merged, current wins.
  fs::remove_all(current);
  write_file(current / "settings.json", "current");
  write_file(former / "settings.json", "former");
  write_file(former / "secrets.bin", "s");
  write_file(former / "themes/b.json", "b");
  write_file(current / "themes/c.json", "c");
  write_file(parent / "quorvantel.moving/leftover", "x");
  EXPECT_EQ(move_data_folder(current), current);
  EXPECT_EQ(read_file(current / "settings.json"), "current");
  EXPECT_EQ(read_file(current / "secrets.bin"), "s");
  EXPECT_EQ(read_file(current / "quorvantel.db"), "old");
  EXPECT_EQ(read_file(current / "themes/b.json"), "b");
  EXPECT_EQ(read_file(current / "themes/c.json"), "c");
  EXPECT_FALSE(fs::exists(current / "leftover"));
  EXPECT_FALSE(fs::exists(parent / "quorvantel.moving"));
  EXPECT_TRUE(fs::exists(former / "quorvantel.db"));

  // A store path that is a folder counts as no store.
  TempFolder other;
  fs::create_directories(other / "share/quorvantel-client/quorvantel.db");
  EXPECT_EQ(move_data_folder(other / "share/quorvantel"), other / "share/quorvantel");
}

TEST(Folders, AFailedCopyUsesTheFormerFolder) {
  TempFolder tmp;
  fs::path parent = tmp / "share";
  write_file(parent / "quorvantel/other", "x");
  write_file(parent / "quorvantel-client/quorvantel.db", "db");
  // An entry that cannot be copied: a link to nothing.
  fs::create_symlink(parent / "nowhere", parent / "quorvantel-client/dangling");
  EXPECT_EQ(move_data_folder(parent / "quorvantel"), parent / "quorvantel-client");
  EXPECT_FALSE(fs::exists(parent / "quorvantel.moving"));
  EXPECT_FALSE(fs::exists(parent / "quorvantel/quorvantel.db"));
}

}  // namespace
}  // namespace qv::store
