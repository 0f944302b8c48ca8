// The consoles' recovery copies on disk: what reads back, what is skipped and
// what a removal of every copy leaves.
#include <sys/stat.h>

#include "helpers.h"
#include "qv/store/recovery.h"

using namespace qv;
using namespace qv::store;
using qv::store::test::TempFolder;

namespace {

void write_raw(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

}  // namespace

TEST(ConsoleCopies, AWrittenCopyReadsBackAndWhatWasNotWrittenHereIsSkippedAndKept) {
  TempFolder tmp;
  const fs::path folder = tmp / "recovery";
  ConsoleCopy filed{"page-b", ProjectId{"default"}, "/home/a/q.sql", "select 1;\n-- é ✓", "t1:a:0123abcd"};
  ConsoleCopy unfiled{"page-a", ProjectId{"p2"}, std::nullopt, "select 2"};
  ASSERT_TRUE(write_console_copy(folder, filed));
  ASSERT_TRUE(write_console_copy(folder, unfiled));
  // A second write replaces the copy whole and leaves no temporary file.
  filed.text += "\nselect 3;";
  ASSERT_TRUE(write_console_copy(folder, filed));
  EXPECT_FALSE(fs::exists(folder / "page-b.json.new"));
  struct stat st {};
  ASSERT_EQ(::stat((folder / "page-b.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // What a crash or another program may leave beside them.
  write_raw(folder / "damaged.json", "{\"page\":\"damaged\",\"te");
  write_raw(folder / "other.json", to_json_text(ConsoleCopy{"someone", ProjectId{"default"}, std::nullopt, "x"}));
  write_raw(folder / "page-c.json.new", to_json_text(ConsoleCopy{"page-c", ProjectId{"default"}, std::nullopt, "y"}));
  EXPECT_EQ(read_console_copies(folder), (std::vector<ConsoleCopy>{unfiled, filed}));

  // A copy an older build kept has no digest of its file: it still reads back, with none.
  write_raw(folder / "page-d.json",
            R"({"page":"page-d","projectId":"default","path":"/home/a/old.sql","text":"select 4"})");
  EXPECT_EQ(read_console_copies(folder).back(),
            (ConsoleCopy{"page-d", ProjectId{"default"}, "/home/a/old.sql", "select 4", std::nullopt}));
  ASSERT_TRUE(remove_console_copy(folder, "page-d"));

  ASSERT_TRUE(remove_console_copy(folder, "page-a"));
  ASSERT_TRUE(remove_console_copy(folder, "page-a"));  // gone already: no failure
  EXPECT_EQ(read_console_copies(folder), (std::vector<ConsoleCopy>{filed}));
  ASSERT_TRUE(remove_every_console_copy(folder));
  EXPECT_TRUE(read_console_copies(folder).empty());
  EXPECT_TRUE(fs::exists(folder / "damaged.json"));
  EXPECT_TRUE(read_console_copies(tmp / "never-made").empty());
}

TEST(ConsoleCopies, APageKeyThatCouldReachOutsideTheFolderIsRefused) {
  TempFolder tmp;
  for (const std::string& key : std::vector<std::string>{"", "../up", "a/b", "a.b", "é", std::string(65, 'a')}) {
    EXPECT_FALSE(usable_page_key(key)) << key;
    EXPECT_FALSE(write_console_copy(tmp / "recovery", ConsoleCopy{key, ProjectId{"default"}, std::nullopt, "t"}))
        << key;
    EXPECT_FALSE(remove_console_copy(tmp / "recovery", key)) << key;
  }
  EXPECT_TRUE(usable_page_key(std::string(64, 'a')));
  EXPECT_TRUE(usable_page_key("0f3c-A9"));
  EXPECT_FALSE(fs::exists(tmp / "up.json"));
}
