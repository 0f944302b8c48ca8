// Script files through the dispatcher: the bytes read and written back as
// they came, the limits, the recent list and the scripts beside an open one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "qv/commands/files.h"
#include "qv/commands/recent.h"
#include "qv/commands/script_files.h"
#include "qv/commands/workspace.h"
#include "qv/testing/test_support.h"
#include "theme_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::testing;

namespace {

namespace fs = std::filesystem;

struct ScriptFiles : ThemeTest {
  fs::path dir;
  void SetUp() override {
    ThemeTest::SetUp();
    register_script_files(d, {&runtime, store, &chosen});
    register_recent(d, {&runtime, store, &chosen});
    dir = folder / "scripts";
    fs::create_directories(dir);
  }
  std::string path_arg(const fs::path& p, bool pick = true) {
    if (pick) chosen.remember(p.string());
    return R"({"path":)" + write_json(Json(p.string())) + "}";
  }
  std::string write_args(const fs::path& p, const std::string& text, bool bom, const char* endings) {
    chosen.remember(p.string());
    return R"({"path":)" + write_json(Json(p.string())) + R"(,"text":)" + write_json(Json(text)) + R"(,"bom":)" +
           (bom ? "true" : "false") + R"(,"endings":")" + endings + R"("})";
  }
  std::vector<std::string> recent() { return load_recent_scripts(*store).value(); }
};

TEST_F(ScriptFiles, AFileComesBackByteForByteWithOnlyTheEditChanged) {
  const fs::path p = dir / "q.sql";
  qvtest::write_file(p, "\xEF\xBB\xBFselect 1;\r\n");
  EXPECT_EQ(ok("read_script", path_arg(p)), R"({"text":"select 1;\n","bom":true,"endings":"crlf"})");
  EXPECT_EQ(ok("write_script", write_args(p, "select 1;\n", true, "crlf")), "null");
  EXPECT_EQ(qvtest::read_file(p), "\xEF\xBB\xBFselect 1;\r\n");
  EXPECT_EQ(ok("write_script", write_args(p, "select 1;\nselect 2;\n", true, "crlf")), "null");
  EXPECT_EQ(qvtest::read_file(p), "\xEF\xBB\xBFselect 1;\r\nselect 2;\r\n");
  EXPECT_FALSE(fs::exists(dir / ("q.sql" + std::string(kPartSuffix))));
}

TEST_F(ScriptFiles, DecodingOfEachShapeOfFile) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"({"text":"","bom":false,"endings":"lf"})"},
      {"\xEF\xBB\xBF", R"({"text":"","bom":true,"endings":"lf"})"},
      {"a\r\nb", R"({"text":"a\nb","bom":false,"endings":"crlf"})"},
      {"a\r\nb\n", R"({"text":"a\r\nb\n","bom":false,"endings":"mixed"})"},
      {"a\rb", R"({"text":"a\rb","bom":false,"endings":"mixed"})"},
      {"a\r", R"({"text":"a\r","bom":false,"endings":"mixed"})"},
      {"one line", R"({"text":"one line","bom":false,"endings":"lf"})"},
  };
  for (const auto& [bytes, want] : cases) {
    qvtest::write_file(dir / "d.sql", bytes);
    EXPECT_EQ(ok("read_script", path_arg(dir / "d.sql")), want) << bytes;
  }
  qvtest::write_file(dir / "d.sql", std::string("\xFF\xFE"
                                                "a\0",
                                                4));
  EXPECT_EQ(error("read_script", path_arg(dir / "d.sql")),
            app_error("Internal",
                      "that file is not text this application can read: its bytes are not UTF-8 from "
                      "line 1 on. A dump that writes binary columns as raw bytes (mariadb-dump and "
                      "mysqldump do unless told otherwise) restores when it is made with --hex-blob"));
}

TEST_F(ScriptFiles, EncodingPutsBackTheFactsTheFileCameWith) {
  EXPECT_EQ(encode_script_text("a\nb\r\nc", false, Endings::Crlf), "a\r\nb\r\nc");
  EXPECT_EQ(encode_script_text("a\rb\n", false, Endings::Crlf), "a\rb\r\n");
  EXPECT_EQ(encode_script_text("a\nb\r\nc", false, Endings::Mixed), "a\nb\r\nc");
  EXPECT_EQ(encode_script_text("a\nb", true, Endings::Lf),
            "\xEF\xBB\xBF"
            "a\nb");
  // Only the three endings are read; anything else is refused before any file is touched.
  Answer a = call("write_script", R"({"path":"/x.sql","text":"","bom":false,"endings":"cr"})");
  EXPECT_EQ(a.kind, Answer::Kind::Refusal);
  EXPECT_NE(a.refusal.find("unknown variant `cr`"), std::string::npos) << a.refusal;
}

TEST_F(ScriptFiles, TheLargestScriptIsReadAndOneByteMoreIsNot) {
  const fs::path p = dir / "big.sql";
  for (auto [size, readable] : {std::pair{MOST_BYTES, true}, std::pair{MOST_BYTES + 1, false}}) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    Answer a = call("read_script", path_arg(p));
    if (readable) {
      ASSERT_EQ(a.kind, Answer::Kind::Ok);
      EXPECT_EQ(a.value.find("text")->as_string().size(), MOST_BYTES);
    } else {
      EXPECT_EQ(write_json(a.value),
                app_error("Refused",
                          "that file is larger than a script this application can edit, so it was not read at all"));
    }
  }
}

TEST_F(ScriptFiles, OnlyChosenPathsAreTouched) {
  const fs::path p = dir / "never.sql";
  EXPECT_EQ(error("write_script", R"({"path":")" + p.string() + R"(","text":"x","bom":false,"endings":"lf"})"),
            app_error("Refused", std::string(kNotChosen)));
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(error("read_script", path_arg(p, false)), app_error("Refused", std::string(kNotChosen)));
  EXPECT_EQ(error("read_scripts_beside", path_arg(p, false)), app_error("Refused", std::string(kNotChosen)));
  EXPECT_EQ(error("write_script", write_args(dir / "missing" / "x.sql", "x", false, "lf")),
            app_error("Refused", "the folder of that path does not exist"));
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_TRUE(recent().empty());
}

TEST_F(ScriptFiles, AWriteKeepsThePermissionsAndReplacesAStalePartFile) {
  const fs::path p = dir / "private.sql";
  qvtest::write_file(p, "old");
  ::chmod(p.c_str(), 0600);
  qvtest::write_file(dir / ("private.sql" + std::string(kPartSuffix)), "left by a crash");
  EXPECT_EQ(ok("write_script", write_args(p, "new", false, "lf")), "null");
  EXPECT_EQ(qvtest::read_file(p), "new");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(fs::exists(dir / ("private.sql" + std::string(kPartSuffix))));
}

TEST_F(ScriptFiles, TwoWritesToOneTargetTakeTurns) {
  const fs::path p = dir / "both.sql";
  // The first write stops inside its rename until the second has been
  // started; the second must not touch the first's part file meanwhile.
  static std::promise<void>* in_rename;
  static std::shared_future<void>* go;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  in_rename = &entered;
  go = &released;
  auto previous = set_rename_for_tests(+[](const char* from, const char* to) {
    if (auto* e = std::exchange(in_rename, nullptr)) {
      e->set_value();
      go->wait();
    }
    return ::rename(from, to);
  });
  std::promise<Answer> first;
  d.call(shell::CallContext{"main", "write_script"}, *parse_json(write_args(p, "first", false, "lf")), {},
         [&](Answer a) { first.set_value(std::move(a)); });
  entered.get_future().wait();
  std::promise<Answer> second;
  d.call(shell::CallContext{"main", "write_script"}, *parse_json(write_args(p, "second", false, "lf")), {},
         [&](Answer a) { second.set_value(std::move(a)); });
  release.set_value();
  Answer a = first.get_future().get();
  Answer b = second.get_future().get();
  set_rename_for_tests(previous);
  EXPECT_EQ(write_json(a.value), "null");
  EXPECT_EQ(write_json(b.value), "null");
  EXPECT_EQ(qvtest::read_file(p), "second");
  EXPECT_FALSE(fs::exists(dir / ("both.sql" + std::string(kPartSuffix))));
}

TEST_F(ScriptFiles, TheRecentListHoldsFilesReallyReadOrWrittenAndOpensAfterARestart) {
  qvtest::write_file(dir / "bad.sql", "\xFF");
  error("read_script", path_arg(dir / "bad.sql"));
  error("read_script", path_arg(dir / "gone.sql"));
  EXPECT_TRUE(recent().empty());
  for (const char* n : {"1.sql", "2.sql", "3.sql", "4.sql", "5.sql", "6.sql"}) {
    qvtest::write_file(dir / n, "x");
    ok("read_script", path_arg(dir / n));
  }
  ok("write_script", write_args(dir / "3.sql", "y", false, "lf"));
  const std::vector<std::string> want = {(dir / "3.sql").string(), (dir / "6.sql").string(), (dir / "5.sql").string(),
                                         (dir / "4.sql").string(), (dir / "2.sql").string()};
  EXPECT_EQ(recent(), want);

  // A new run: nothing chosen yet, the store opened afresh.
  auto reopened = store::Store::open(folder);
  ASSERT_TRUE(reopened);
  shell::ChosenFiles fresh;
  Dispatcher again{runtime};
  register_script_files(again, {&runtime, *reopened, &fresh});
  register_recent(again, {&runtime, *reopened, &fresh});
  auto run = [&](const std::string& cmd, const std::string& args) {
    std::promise<Answer> p;
    again.call(shell::CallContext{"main", cmd}, *parse_json(args), {}, [&](Answer a) { p.set_value(std::move(a)); });
    return p.get_future().get();
  };
  const std::string three = path_arg(dir / "3.sql", false);
  EXPECT_EQ(write_json(run("read_script", three).value), app_error("Refused", std::string(kNotChosen)));
  EXPECT_EQ(run("recent_scripts", "{}").kind, Answer::Kind::Ok);
  EXPECT_EQ(write_json(run("read_script", three).value), R"({"text":"y","bom":false,"endings":"lf"})");
}

TEST_F(ScriptFiles, TheScriptsBesideAreReadOrNamedAsUnreadable) {
  const fs::path own = dir / "own.sql";
  qvtest::write_file(own, "x");
  qvtest::write_file(dir / "B.sql", "b");
  qvtest::write_file(dir / "a.SQL", "a");
  qvtest::write_file(dir / "notes.txt", "n");
  qvtest::write_file(dir / ".sql", "hidden");
  fs::create_directories(dir / "sub");
  qvtest::write_file(dir / "sub" / "deep.sql", "d");
  qvtest::write_file(dir / "wide.sql", std::string("\xFF\xFEs\0", 4));
  ASSERT_EQ(::mkfifo((dir / "pipe.sql").c_str(), 0600), 0);
  fs::create_directories(dir / "folder.sql");
  EXPECT_EQ(ok("read_scripts_beside", path_arg(own)),
            R"({"documents":[{"name":"B.sql","text":"b"},{"name":"a.SQL","text":"a"}],)"
            R"("unreadable":["folder.sql","pipe.sql","wide.sql"]})");
}

TEST_F(ScriptFiles, TwoHundredScriptsBesideAreReadAndOneMoreIsRefused) {
  const fs::path own = dir / "own.sql";
  qvtest::write_file(own, "x");
  for (int i = 0; i < 200; ++i) qvtest::write_file(dir / ("s" + std::to_string(i) + ".sql"), "select 1;");
  Answer a = call("read_scripts_beside", path_arg(own));
  ASSERT_EQ(a.kind, Answer::Kind::Ok);
  EXPECT_EQ(a.value.find("documents")->as_array().size(), 200u);
  qvtest::write_file(dir / "one-more.sql", "select 1;");
  EXPECT_EQ(error("read_scripts_beside", path_arg(own)),
            app_error("Refused", "that folder holds 201 scripts and this looks in 200"));
}

}  // namespace
