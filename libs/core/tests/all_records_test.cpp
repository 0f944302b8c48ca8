#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "qv/core/describe.h"

// Every record listed in a header of libs/core is in the program-wide
// registry; a header added without running tools/gen-record-list fails here.
TEST(AllRecords, EveryListingIsRegistered) {
  const std::filesystem::path inc = std::filesystem::path(QV_SOURCE_DIR) / "libs/core/include/qv/core";
  const std::regex listing(R"(^\s*QV_(?:RECORD|RECORD_OPTS|ENUM|ENUM_OPTS|TAGGED|NEWTYPE)\(\s*qv::([\w:]+))");
  std::size_t seen = 0;
  for (const auto& e : std::filesystem::directory_iterator(inc)) {
    std::ifstream in(e.path());
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, listing)) continue;
      ++seen;
      std::string name = m[1].str();
      auto p = name.rfind("::");
      if (p != std::string::npos) name = name.substr(p + 2);
      EXPECT_NE(qv::desc::global_registry().find_by_name(name), nullptr)
          << name << " in " << e.path().filename() << ": run tools/gen-record-list";
    }
  }
  EXPECT_GT(seen, 100u);
}
