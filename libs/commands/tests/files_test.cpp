#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <qv/testing/test_support.h>
#include "qv/commands/files.h"
#include "qv/commands/messages.h"
#include "qv/shell/dialogs.h"

using namespace qv;
using namespace qv::commands;
namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path dir;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qv-files-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(dir); }
  std::string at(std::string_view name) const { return (dir / name).string(); }
};

void put(const std::string& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void sized(const std::string& path, std::uint64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

std::string refusal(const AppError& e) {
  if (auto* r = std::get_if<AppError::Refused>(&e.value)) return r->message;
  return "(not a refusal)";
}

}  // namespace

TEST(ChosenPaths, OnlyExactlyChosenPathsPass) {
  shell::ChosenFiles chosen;
  auto r = require_chosen_file(chosen, "/home/a/q.sql");
  ASSERT_FALSE(r);
  EXPECT_EQ(refusal(r.error()),
            "this application reads and writes only files chosen in its own dialog, and that one was not");
  remember_chosen_file(chosen, "/home/a/q.sql");
  remember_chosen_file(chosen, "/home/a/q.sql");
  EXPECT_EQ(chosen.size(), 1u);
  EXPECT_TRUE(require_chosen_file(chosen, "/home/a/q.sql"));
  for (const char* other : {"/home/a/Q.sql", "/home/a//q.sql", "/home/a/q.sql/", "/home/a/./q.sql"})
    EXPECT_FALSE(require_chosen_file(chosen, other)) << other;
}

TEST(ReadLimits, SizesAtAndPastEachLimit) {
  TempDir t;
  struct Case {
    std::uint64_t limit;
    Result<std::string, AppError> (*read)(std::string_view);
    const char* too_large;
  } cases[] = {
      {MOST_BYTES, read_script_file,
       "that file is larger than a script this application can edit, so it was not read at all"},
      {IMPORT_BYTES, read_import_file, "that file is far larger than a connection list, so it was not read at all"},
  };
  for (const auto& c : cases) {
    sized(t.at("f"), c.limit);
    auto at = c.read(t.at("f"));
    ASSERT_TRUE(at) << c.limit;
    EXPECT_EQ(at->size(), c.limit);
    sized(t.at("f"), c.limit + 1);
    auto past = c.read(t.at("f"));
    ASSERT_FALSE(past);
    EXPECT_EQ(refusal(past.error()), c.too_large);
  }
  EXPECT_EQ(LOAD_BYTES, 268435456u);
}

TEST(ReadLimits, ShapesOfPathsAndMissingFiles) {
  TempDir t;
  // A relative path is refused before anything else, even a directory.
  EXPECT_EQ(refusal(read_script_file(".").error()),
            "opening a script needs an absolute path, and this one is relative");
  EXPECT_EQ(refusal(read_load_file("data.csv").error()), "a load needs an absolute path, and this one is relative");
  EXPECT_EQ(refusal(read_import_file("c:list.xml").error()),
            "an import needs an absolute path, and this one is relative");
  EXPECT_EQ(refusal(read_script_file(t.dir.string()).error()), "that path is a directory, and a script is a file");
  EXPECT_EQ(refusal(read_load_file(t.dir.string()).error()), "that path is a directory, and a load needs a file");
  EXPECT_EQ(refusal(read_import_file(t.dir.string()).error()), "that path is a directory, and an import needs a file");
  EXPECT_EQ(refusal(checked_path(t.dir.string()).error()), "that path is a directory, and a script is a file");
  EXPECT_TRUE(checked_path(t.at("not-yet.sql")));

  auto missing = read_script_file(t.at("gone.sql"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AppError::no_file(false));
  auto missing_load = read_load_file(t.at("gone.csv"));
  ASSERT_FALSE(missing_load);
  EXPECT_TRUE(std::holds_alternative<AppError::Internal>(missing_load.error().value));

  put(t.at("ok.sql"), "select 1;\n");
  EXPECT_EQ(*read_script_file(t.at("ok.sql")), "select 1;\n");
  // A link to a file is followed.
  fs::create_symlink(t.at("ok.sql"), t.at("link.sql"));
  EXPECT_EQ(*read_script_file(t.at("link.sql")), "select 1;\n");
}

TEST(ReadLimits, EndlessFilesAreRefusedWithoutReading) {
  TempDir t;
  ASSERT_EQ(::mkfifo(t.at("pipe").c_str(), 0600), 0);
  // Neither waits for a writer nor reads for ever.
  for (const std::string& path : {t.at("pipe"), std::string("/dev/zero")}) {
    auto r = read_script_file(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(refusal(r.error()), kNotARegularFile) << path;
    EXPECT_FALSE(read_load_file(path)) << path;
  }
}

TEST(ExportPath, Checks) {
  TempDir t;
  put(t.at("old.csv"), "x");
  struct Case {
    std::string path;
    const char* refusal;  // null: accepted
  } cases[] = {
      {"out.csv", "an export needs an absolute path, and this one is relative"},
      {t.at("sub/"), "an export needs a file name, and that path ends in a separator"},
      {t.at("sub\\"), "an export needs a file name, and that path ends in a separator"},
      {t.dir.string(), "that path is a directory"},
      {t.at("missing/out.csv"), "the folder of that path does not exist"},
      {t.at("old.csv"), nullptr},
      {t.at("new.csv"), nullptr},
  };
  for (const auto& c : cases) {
    auto r = check_export_path(c.path);
    if (!c.refusal) {
      EXPECT_TRUE(r) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(refusal(r.error()), c.refusal) << c.path;
    }
  }
}

TEST(ScriptsBeside, OnlyOtherSqlFilesOfTheFolder) {
  EXPECT_EQ(
      next_scripts_beside({"a.sql", "B.SQL", "c.sql.bak", ".sql", "x.sql", "notes.txt", "Mixed.Sql", ".."}, "x.sql"),
      (std::vector<std::string>{"a.sql", "B.SQL", "Mixed.Sql"}));
  TempDir t;
  for (const char* n : {"x.sql", "b.sql", "a.sql", "c.sql.bak"}) put(t.at(n), "");
  fs::create_directories(t.dir / "deeper");
  put(t.at("deeper/d.sql"), "");
  auto listed = list_scripts_beside(t.at("x.sql"));
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<std::string>{"a.sql", "b.sql"}));
}

TEST(PartFile, WholeWriteReplacesAndLeavesNoPart) {
  TempDir t;
  const std::string target = t.at("report.csv");
  EXPECT_EQ(part_path_beside(target), target + ".quorvantel-part");
  ASSERT_TRUE(write_file_whole(target, "first"));
  EXPECT_EQ(qvtest::read_file(target), "first");
  put(part_path_beside(target), "stale from a run that died");
  ASSERT_TRUE(write_file_whole(target, "second"));
  EXPECT_EQ(qvtest::read_file(target), "second");
  EXPECT_FALSE(fs::exists(part_path_beside(target)));
  // A refused target creates no part file.
  EXPECT_FALSE(write_file_whole(t.at("nowhere/x.csv"), "x"));
  EXPECT_FALSE(fs::exists(t.at("nowhere/x.csv.quorvantel-part")));
}

// Two writes of one target at once would share its part name, and the
// first to finish would put the other's half-written file in place. The
// second is refused in words that name no path, as no refusal of a file
// does, and the first's part is left alone; once a write has ended,
// finished or abandoned, the name is free again.
TEST(PartFile, ASecondWriteOfATargetBeingWrittenIsRefused) {
  TempDir t;
  const std::string target = t.at("same.csv");
  auto first = open_export_file(target);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->write("the first export, whole"));
  const std::string busy = "that file is being written by this program right now; try again once that write has ended";
  auto second = open_export_file(target);
  ASSERT_FALSE(second);
  EXPECT_EQ(refusal(second.error()), busy);
  auto whole = write_file_whole(target, "a diagram");
  ASSERT_FALSE(whole);
  EXPECT_EQ(refusal(whole.error()), busy);
  ASSERT_TRUE(first->sync());
  ASSERT_TRUE(finish_export_file(std::move(*first)));
  EXPECT_EQ(qvtest::read_file(target), "the first export, whole");

  auto third = open_export_file(target);
  ASSERT_TRUE(third);
  third->abandon();
  ASSERT_TRUE(write_file_whole(target, "again"));
  EXPECT_EQ(qvtest::read_file(target), "again");
  EXPECT_FALSE(fs::exists(part_path_beside(target)));
}

TEST(PartFile, PlantedLinkIsNotWrittenThrough) {
  TempDir t;
  const std::string target = t.at("out.sql");
  put(t.at("victim"), "precious");
  fs::create_symlink(t.at("victim"), part_path_beside(target));
  ASSERT_TRUE(write_file_whole(target, "new text"));
  EXPECT_EQ(qvtest::read_file(t.at("victim")), "precious");
  EXPECT_EQ(qvtest::read_file(target), "new text");
  EXPECT_FALSE(fs::is_symlink(target));
}

// A link the person made to a script kept elsewhere (a repository, say) is
// written through, as editors do; one somebody else planted is replaced.
TEST(PartFile, AnOwnLinkIsWrittenThroughAndAStrangersIsReplaced) {
  TempDir t;
  fs::create_directory(t.at("repo"));
  const std::string kept = t.at("repo/report.sql");
  put(kept, "old");
  ::chmod(kept.c_str(), 0640);
  const std::string link = t.at("report.sql");
  fs::create_symlink(kept, link);
  ASSERT_TRUE(write_file_whole(link, "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(qvtest::read_file(kept), "new");
  EXPECT_FALSE(fs::exists(kept + ".quorvantel-part"));
  EXPECT_FALSE(fs::exists(link + ".quorvantel-part"));

  // A link to a folder or to nothing is no file to write through.
  const std::string dangling = t.at("gone.sql");
  fs::create_symlink(t.at("repo/missing.sql"), dangling);
  ASSERT_TRUE(write_file_whole(dangling, "x"));
  EXPECT_FALSE(fs::is_symlink(dangling));
  EXPECT_FALSE(fs::exists(t.at("repo/missing.sql")));

  if (::geteuid() != 0) GTEST_SKIP() << "handing a link to another user needs root";
  const std::string planted = t.at("planted.sql");
  fs::create_symlink(kept, planted);
  ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0) << std::strerror(errno);
  ASSERT_TRUE(write_file_whole(planted, "stranger's"));
  EXPECT_FALSE(fs::is_symlink(planted));
  EXPECT_EQ(qvtest::read_file(planted), "stranger's");
  EXPECT_EQ(qvtest::read_file(kept), "new");
}

TEST(PartFile, FailedRenameLeavesTheOldTargetByteForByte) {
  TempDir t;
  const std::string target = t.at("keep.sql");
  const std::string old = std::string("old\0bytes\r\n", 12);
  put(target, old);
  auto previous = set_rename_for_tests([](const char*, const char*) {
    errno = EXDEV;
    return -1;
  });
  auto r = write_file_whole(target, "new text");
  set_rename_for_tests(previous);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::internal(std::strerror(EXDEV)));
  EXPECT_EQ(qvtest::read_file(target), old);
  EXPECT_FALSE(fs::exists(part_path_beside(target)));
}

TEST(PartFile, FailuresLeaveTheTargetAsItWas) {
  TempDir t;
  const std::string target = t.at("keep.csv");
  put(target, "old bytes");
  // The part file cannot be made: something that cannot be removed sits at
  // its name.
  fs::create_directories(part_path_beside(target) + "/inside");
  auto r = write_file_whole(target, "new bytes");
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::holds_alternative<AppError::Internal>(r.error().value));
  EXPECT_EQ(qvtest::read_file(target), "old bytes");
  fs::remove_all(part_path_beside(target));

  // The rename fails: the target became a folder with something in it
  // meanwhile. The part file is removed and the folder is untouched.
  const std::string streamed = t.at("streamed.csv");
  auto f = open_export_file(streamed);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write("rows"));
  fs::create_directories(streamed + "/inside");
  auto done = finish_export_file(std::move(*f));
  ASSERT_FALSE(done);
  EXPECT_FALSE(fs::exists(part_path_beside(streamed)));
  EXPECT_TRUE(fs::exists(streamed + "/inside"));

  // A cancelled streamed write leaves neither part nor target.
  auto g = open_export_file(t.at("cancelled.csv"));
  ASSERT_TRUE(g);
  ASSERT_TRUE(g->write("half"));
  g->abandon();
  EXPECT_FALSE(fs::exists(t.at("cancelled.csv")));
  EXPECT_FALSE(fs::exists(t.at("cancelled.csv.quorvantel-part")));
}

// A file size limit (`ulimit -f`) reached part way through a write. Left to
// its default, SIGXFSZ ends the whole program at that write; the write must
// fail instead, the part file go and an older file at the target stay. Run
// in a child, which the limit and the signal would otherwise end.
TEST(PartFile, AFileSizeLimitFailsTheWriteNotTheProgram) {
  TempDir t;
  const std::string target = t.at("limited.csv");
  put(target, "old bytes");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    fail_writes_past_size_limit();
    struct rlimit small {
      4096, 4096
    };
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(10);
    auto f = open_export_file(target);
    if (!f) ::_exit(11);
    auto w = f->write(std::string(64 * 1024, 'x'));
    if (w) ::_exit(12);
    if (!(w.error() == AppError::internal(std::strerror(EFBIG)))) ::_exit(13);
    f->abandon();
    // The whole-buffer road too.
    if (write_file_whole(target, std::string(64 * 1024, 'y'))) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(qvtest::read_file(target), "old bytes");
  EXPECT_FALSE(fs::exists(part_path_beside(target)));
}

// A file system that fills part way through a write (a 16 KiB tmpfs over
// the folder, in a child's own mount namespace): the write fails with the
// system's reason, no part file stays and the older file is whole. The
// child checks what it alone sees and answers by its exit code.
TEST(PartFile, AFullFileSystemFailsTheWriteAndKeepsTheOlderFile) {
  TempDir t;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", t.dir.c_str(), "tmpfs", 0, "size=16k") != 0)
      ::_exit(20);
    const std::string target = t.at("full.csv");
    put(target, "old bytes");
    const std::string rows(64 * 1024, 'x');
    auto f = open_export_file(target);
    if (!f) ::_exit(11);
    auto w = f->write(rows);
    if (w) ::_exit(12);
    if (!(w.error() == AppError::internal(std::strerror(ENOSPC)))) ::_exit(13);
    f->abandon();
    if (write_file_whole(target, rows)) ::_exit(14);
    if (qvtest::read_file(target) != "old bytes") ::_exit(15);
    if (fs::exists(part_path_beside(target))) ::_exit(16);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 20) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SharedErrors, Texts) {
  EXPECT_EQ(theme_file_error(EACCES), AppError::internal("the theme: PermissionDenied"));
  EXPECT_EQ(io_error_kind(ENOENT), "NotFound");
  auto bad = parse_json("{\"a\":");
  ASSERT_FALSE(bad);
  EXPECT_EQ(internal_error_from_json(bad.error()), AppError::internal(bad.error().message));
  EXPECT_EQ(background_task_error(true), AppError::internal("a background task panicked"));
  EXPECT_EQ(background_task_error(false), AppError::internal("a background task was cancelled"));
}
