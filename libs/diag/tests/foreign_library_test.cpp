#include <gtest/gtest.h>

#include "qv/diag/foreign_library.h"
#include "qv/testing/test_support.h"

namespace qv::diag {
namespace {

namespace fs = std::filesystem;

TEST(ForeignLibrary, NamesThatCountAsTheOracleClient) {
  struct Case {
    const char* name;
    bool counts;
  } cases[] = {{"libclntsh.so", true},  {"libclntsh.so.21.1", true}, {"libclntsh.so.", true}, {"libclntsh.so2", false},
               {"LIBCLNTSH.SO", false}, {"libclntsh.a", false},      {"xlibclntsh.so", false}};
  for (const auto& c : cases) EXPECT_EQ(names_oracle_client(c.name), c.counts) << c.name;
}

TEST(ForeignLibrary, TheFirstAbsoluteLibraryPathFolderHoldingItAnswersTheBareName) {
  qvtest::TempDir dir("foreign");
  for (auto f : {"empty", "one", "two", "conf.d", "confed"}) fs::create_directories(dir.path / f);
  qvtest::write_file(dir.path / "one/libclntsh.so.21.1", "");
  qvtest::write_file(dir.path / "two/libclntsh.so", "");
  qvtest::write_file(dir.path / "confed/libclntsh.so.19.1", "");
  qvtest::write_file(dir.path / "ld.so.conf", "include " + (dir.path / "conf.d/*.conf").string() + "\n");
  qvtest::write_file(dir.path / "conf.d/oracle.conf", "# Oracle\n" + (dir.path / "confed").string() + "\n");

  LibrarySearch s;
  s.ld_so_conf = dir.path / "ld.so.conf";
  s.ld_library_path = "relative:" + (dir.path / "missing").string() + "::" + (dir.path / "empty").string() + ":" +
                      (dir.path / "one").string() + ":" + (dir.path / "two").string();
  EXPECT_EQ(find_foreign_library(s), std::optional<std::string>("libclntsh.so.21.1"));

  s.ld_library_path = "one";  // relative entries are not searched
  EXPECT_EQ(find_foreign_library(s), std::optional<std::string>("libclntsh.so.19.1"));

  s.ld_so_conf = dir.path / "no-such.conf";
  EXPECT_EQ(find_foreign_library(s), std::nullopt);
  s.system_folders = {dir.path / "two"};
  EXPECT_EQ(find_foreign_library(s), std::optional<std::string>("libclntsh.so"));
}

TEST(ForeignLibrary, ANameThatIsNotUtf8IsPassedOver) {
  qvtest::TempDir dir("foreign-bytes");
  fs::create_directories(dir.path / "odd");
  fs::create_directories(dir.path / "plain");
  qvtest::write_file(dir.path / "odd" / "libclntsh.so.\xff\xfe", "");
  qvtest::write_file(dir.path / "plain/libclntsh.so.1", "");
  LibrarySearch s;
  s.ld_so_conf = dir.path / "no-such.conf";
  s.ld_library_path = (dir.path / "odd").string() + ":" + (dir.path / "plain").string();
  EXPECT_EQ(find_foreign_library(s), std::optional<std::string>("libclntsh.so.1"));
}

}  // namespace
}  // namespace qv::diag
