#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "qv/diag/desktop_open.h"
#include "qv/diag/mail_link.h"
#include "qv/testing/test_support.h"

namespace qv::diag {
namespace {

namespace fs = std::filesystem;

TEST(MailLink, SubjectAndBodyAreEncodedWithUniformLineBreaks) {
  EXPECT_EQ(mail_link("bugs@example.org", "a\r\nb", "x\ry\nz\r\nw"),
            "mailto:bugs@example.org?subject=a%20%20b&body=x%0D%0Ay%0D%0Az%0D%0Aw");
  EXPECT_EQ(mail_link("bugs@example.org", "", ""), "mailto:bugs@example.org?subject=&body=");
  EXPECT_EQ(mail_link("a@b", "\t@+", "\xC3\xA9"), "mailto:a@b?subject=%09%40%2B&body=%C3%A9");
}

// Fake xdg-mime and xdg-open first on PATH: the first prints what the test
// says, the second writes its arguments to a file.
class Desktop : public ::testing::Test {
 protected:
  qvtest::TempDir dir{"desktop"};
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  fs::path opened = dir.path / "opened.txt";
  void SetUp() override {
    fs::create_directories(dir.path / "bin");
    write_tool("xdg-open", "printf '%s\\n' \"$@\" > '" + opened.string() + ".part' && mv '" + opened.string() +
                               ".part' '" + opened.string() + "'");
    answer_mail("thunderbird.desktop");
    ::setenv("PATH", ((dir.path / "bin").string() + ":" + saved_path).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path.c_str(), 1); }
  void write_tool(const std::string& name, const std::string& body) {
    qvtest::write_file(dir.path / "bin" / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(dir.path / "bin" / name, fs::perms::owner_all);
  }
  void answer_mail(const std::string& text) { write_tool("xdg-mime", "printf '%s' '" + text + "'"); }
  // The fake xdg-open is not waited for: wait for the file it writes.
  std::string wait_opened() {
    for (int i = 0; i < 6000 && !fs::exists(opened); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(opened) ? qvtest::read_file(opened) : "";
  }
};

TEST_F(Desktop, AReportOpensInTheRegisteredMailProgram) {
  auto link = mail_link("bugs@example.org", "a\r\nb", "body");
  ASSERT_TRUE(open_mail_link(link).ok());
  EXPECT_EQ(wait_opened(), link + "\n");
}

TEST_F(Desktop, NoMailProgramOrATooLongLinkStartsNothing) {
  answer_mail("");
  auto r = open_mail_link(mail_link("a@b", "s", "b"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ENOENT);

  answer_mail("thunderbird.desktop");
  std::string base = mail_link("a@b", "s", "");
  std::string exact = mail_link("a@b", "s", std::string(kMailtoLimit - base.size(), 'x'));
  ASSERT_EQ(exact.size(), kMailtoLimit);
  std::string over = exact + "x";
  r = open_mail_link(over);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), EINVAL);
  r = open_mail_link("mailto:a b");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), EINVAL);
  EXPECT_FALSE(fs::exists(opened));  // nothing was started for either

  ASSERT_TRUE(open_mail_link(exact).ok());
  EXPECT_EQ(wait_opened(), exact + "\n");
}

TEST_F(Desktop, AFolderIsHandedToTheFileManager) {
  ASSERT_TRUE(desktop_open(dir.path.string()).ok());
  EXPECT_EQ(wait_opened(), dir.path.string() + "\n");
  fs::remove(opened);
  auto r = desktop_open("");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ENOENT);
  // A target xdg-open would read as its own option.
  for (const char* option : {"--help", "-x", "--"}) {
    r = desktop_open(option);
    ASSERT_FALSE(r.ok()) << option;
    EXPECT_EQ(r.error(), EINVAL) << option;
  }
}

}  // namespace
}  // namespace qv::diag
