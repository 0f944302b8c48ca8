// A temporary folder of this test process, so that runs side by side never
// share a file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

inline std::string tds_temp_dir() {
  std::string dir = ::testing::TempDir() + "/qv-tds-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  return dir;
}
